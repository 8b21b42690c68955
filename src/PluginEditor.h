/*
 * Declares the editor, which owns its controls and look-and-feel but only refers to the processor,
 * whose parameters and meter values they work with.
 */
#pragma once

#include "PluginProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's fixed 760 x 400 window. Member order matters: the look-and-feel outlives every
// component that uses it, and the bypass attachment goes before its button.
class GateEditor : public juce::AudioProcessorEditor
{
public:
    explicit GateEditor (GateProcessor&);
    ~GateEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int editorWidth = 760;
    static constexpr int editorHeight = 400;

private:
    GateProcessor& processorRef;
    kov::ui::KovLookAndFeel lookAndFeel;

    // Null until the constructor body creates them, once the look-and-feel is set; resized()
    // relies on all five existing.
    std::unique_ptr<kov::ui::LabeledKnob> thresholdKnob;
    std::unique_ptr<kov::ui::LabeledKnob> rangeKnob;
    std::unique_ptr<kov::ui::LabeledKnob> attackKnob;
    std::unique_ptr<kov::ui::LabeledKnob> holdKnob;
    std::unique_ptr<kov::ui::LabeledKnob> releaseKnob;

    juce::ComboBox presetBox;
    juce::TextButton bypassButton { "BYPASS" };
    // Declared after the button, so it is destroyed first and can still detach from it.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    kov::ui::MeterComponent inMeter;
    kov::ui::MeterComponent grMeter;
    kov::ui::MeterComponent outMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateEditor)
};
