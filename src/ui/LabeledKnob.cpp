#include "ui/LabeledKnob.h"

#include "ui/Theme.h"

#include <algorithm>

namespace kov::ui
{
namespace
{
constexpr int valueBoxWidth = 72;
constexpr int valueBoxHeight = 16;
constexpr int captionHeight = 16;
} // namespace

LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state,
                          const juce::String& parameterID,
                          const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    styleCaption();
    addAndMakeVisible (label);

    // Last, so the slider is fully set up when it takes the parameter's range and value.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

// The attachment is declared last, so it detaches before the slider it refers to goes.
LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::styleCaption()
{
    const auto& th = theme();
    label.setFont (monoFont (th.fontSizeM, true));
    label.setColour (juce::Label::textColourId, th.textDim);
}

void LabeledKnob::lookAndFeelChanged()
{
    // A new look-and-feel must not restyle the caption: it keeps the theme's font and colour.
    styleCaption();
}

void LabeledKnob::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto top = std::min (captionHeight, h);

    label.setBounds (0, 0, w, top);
    slider.setBounds (0, top, w, h - top);
}
} // namespace kov::ui
