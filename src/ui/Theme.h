#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kov::ui
{
// The editor's one colour and size record. Drawing code reads it through theme() at the point
// of use and never keeps a copy, so there is exactly one place the look is decided.
struct Theme
{
    juce::Colour background;
    juce::Colour panel;
    juce::Colour surface;
    juce::Colour track;
    juce::Colour outline;
    juce::Colour accent;
    juce::Colour accentBright;
    juce::Colour accentDim;
    juce::Colour accentDeep;
    juce::Colour secondary;
    juce::Colour secondaryBright;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour textFaint;
    juce::Colour danger;
    juce::Colour success;

    float cornerRadius = 0.0f;
    float knobArcRatio = 0.0f; // arc thickness as a fraction of the knob radius
    float spacing = 0.0f;
    float fontSizeXL = 0.0f; // font heights in JUCE height units, not points
    float fontSizeL = 0.0f;
    float fontSizeM = 0.0f;
    float fontSizeS = 0.0f;
    float fontSizeXS = 0.0f;
};

Theme obsidianTheme();

// The process-wide record, built from obsidianTheme() on first use.
Theme& mutableTheme();
const Theme& theme();

juce::Font monoFont (float size, bool bold);
juce::Font sansFont (float size, bool bold);
} // namespace kov::ui
