/*
 * Builds the window and ties its controls to the processor. The knobs and the bypass button reach
 * their parameters by ID through the parameter tree, while the preset box goes through the
 * processor's program calls, which set the parameters in turn. The constructor creates the
 * children and then sets the size, which runs resized() for the first time. paint() draws the
 * background and the title, in space that resized() keeps free.
 */
#include "PluginEditor.h"

#include "Params.h"
#include "Presets.h"
#include "ui/Theme.h"

GateEditor::GateEditor (GateProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      inMeter (p.meterValues, kov::ui::MeterComponent::Kind::Input, "IN"),
      grMeter (p.meterValues, kov::ui::MeterComponent::Kind::GainReduction, "GR"),
      outMeter (p.meterValues, kov::ui::MeterComponent::Kind::Output, "OUT")
{
    // Installed on the editor first, so every child added below inherits it.
    setLookAndFeel (&lookAndFeel);

    auto& state = processorRef.apvts;
    thresholdKnob = std::make_unique<kov::ui::LabeledKnob> (state, Params::ID::threshold, "THRESH");
    rangeKnob = std::make_unique<kov::ui::LabeledKnob> (state, Params::ID::range, "RANGE");
    attackKnob = std::make_unique<kov::ui::LabeledKnob> (state, Params::ID::attack, "ATTACK");
    holdKnob = std::make_unique<kov::ui::LabeledKnob> (state, Params::ID::hold, "HOLD");
    releaseKnob = std::make_unique<kov::ui::LabeledKnob> (state, Params::ID::release, "RELEASE");

    for (auto* knob : { thresholdKnob.get(), rangeKnob.get(), attackKnob.get(), holdKnob.get(), releaseKnob.get() })
        addAndMakeVisible (*knob);
    addAndMakeVisible (presetBox);

    presetBox.clear (juce::dontSendNotification);
    const auto& presets = Presets::getFactoryPresets();
    // A combo box keeps ID 0 for "nothing selected", so IDs run one ahead of program indices:
    // preset 0 gets ID 1, preset 1 gets ID 2.
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);

    // Opening the editor must never change the program or any parameter.
    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
    // Takes the one off again, so ID 3 applies program 2; ID 0, no selection, is ignored.
    presetBox.onChange = [this] {
        const int id = presetBox.getSelectedId();
        if (id >= 1)
            processorRef.setCurrentProgram (id - 1);
    };

    // The attachment passes on the button's toggle state, so a click must flip that state or
    // bypass would not change.
    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, Params::ID::bypass, bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (grMeter);
    addAndMakeVisible (outMeter);

    // JUCE does not notify a child that is added under a different look-and-feel, so the
    // sliders' value boxes were made with the default one: have every child take ours now.
    sendLookAndFeelChange();

    // Calls resized() at once, which dereferences the knob pointers, so it must stay after they
    // are made.
    setSize (editorWidth, editorHeight);
}

GateEditor::~GateEditor()
{
    // The look-and-feel is a member and is destroyed before the Component base, so the editor has
    // to let go of it first.
    setLookAndFeel (nullptr);
}

void GateEditor::paint (juce::Graphics& g)
{
    const auto& t = kov::ui::theme();
    const auto w = static_cast<float> (getWidth());

    g.fillAll (t.background);

    // A radial glow centred at y = 150 that fades out 170 pixels away (320 - 150). The casts pick
    // the 0 to 255 alpha overload: 0x1f is 31 of 255, about 12%.
    juce::ColourGradient glow (t.accentDim.withAlpha (static_cast<juce::uint8> (0x1f)), w * 0.5f, 150.0f,
                               t.background.withAlpha (static_cast<juce::uint8> (0)), w * 0.5f, 320.0f, true);
    g.setGradientFill (glow);
    g.fillRect (getLocalBounds());

    g.setColour (t.accent);
    g.setFont (kov::ui::monoFont (t.fontSizeXS + 1.0f, true));
    g.drawText ("KOV", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (t.text);
    g.setFont (kov::ui::sansFont (t.fontSizeXL, true));
    g.drawText ("GATE", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (t.textFaint);
    g.setFont (kov::ui::sansFont (t.fontSizeXS + 1.0f, false));
    g.drawText ("Noise gate - expander", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
}

void GateEditor::resized()
{
    auto area = getLocalBounds().reduced (18);

    auto header = area.removeFromTop (56);
    header.removeFromLeft (180); // the painted title
    bypassButton.setBounds (header.removeFromRight (92).reduced (4, 12));
    presetBox.setBounds (header.removeFromRight (140).reduced (4, 14));

    area.removeFromTop (6);

    // At 760 wide the strip is 88 pixels inside its margins: two meters get 88 / 3 = 29, and the
    // last takes the remaining 30.
    auto meters = area.removeFromRight (100).reduced (6);
    const int meterWidth = meters.getWidth() / 3;
    inMeter.setBounds (meters.removeFromLeft (meterWidth).reduced (4));
    grMeter.setBounds (meters.removeFromLeft (meterWidth).reduced (4));
    outMeter.setBounds (meters.reduced (4));

    area.removeFromRight (8);

    // 724 - 100 - 8 leaves 616 pixels, so each knob gets 123 and one pixel stays unused.
    const int knobWidth = area.getWidth() / 5;
    for (auto* knob : { thresholdKnob.get(), rangeKnob.get(), attackKnob.get(), holdKnob.get(), releaseKnob.get() })
        knob->setBounds (area.removeFromLeft (knobWidth).reduced (6));
}
