#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
// The editor's look: stock widgets take the theme's colours, and rotary sliders draw as arc knobs.
class KovLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KovLookAndFeel();
    ~KovLookAndFeel() override;

    // Draws from the area and the theme only: slider state and colour IDs never change the knob.
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float startAngle, float endAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KovLookAndFeel)
};
} // namespace kov::ui
