#pragma once

#include "MeterValues.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
// A vertical bar that polls one published meter value about 30 times a second,
// rising at once and falling smoothly. It asks to be repainted only when, and only where, what
// it draws changes, so a settled bar costs a poll and nothing more.
class MeterComponent : public juce::Component,
                       public juce::Timer
{
public:
    enum class Kind
    {
        Input = 0,        // inputPeak, -60 dB to 0 dB
        Output = 1,       // outputPeak, -60 dB to 0 dB
        GainReduction = 2 // gainReductionDb, 0 dB to 18 dB
    };

    // values must outlive the meter: it is the processor's, and an editor never outlives its processor.
    MeterComponent (const MeterValues& values, Kind kind, juce::String labelText);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The level the bar shows, 0 to 1; for tests.
    float getDisplayLevel() const noexcept { return displayLevel; }

private:
    // What paint() draws for a level, apart from what the bounds alone fix.
    struct Bar
    {
        float top = 0.0f;
        juce::Colour colour;

        bool operator== (const Bar& other) const noexcept;
    };

    float readTarget() const noexcept;
    juce::Rectangle<int> wellBounds() const noexcept;
    Bar barFor (float level) const;
    juce::Rectangle<int> rowsThatDiffer (float topA, float topB) const noexcept;

    const MeterValues& values;
    const Kind kind;
    const juce::String labelText;
    float displayLevel = 0.0f;

    // The bar the window holds once the repaints already asked for are done. Kept here, not in
    // paint(): a snapshot also calls paint() but leaves the window as it was.
    Bar requestedBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace kov::ui
