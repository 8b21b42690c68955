/*
 * Checks a labelled knob against a real processor's parameter tree, from its child layout and
 * styling to its two-way link with a parameter. The tests reach the slider, caption and value box
 * through the component tree, so they depend on child order and types. Traffic runs both ways: a
 * parameter set from another thread must show up in the slider, and text typed into the box must
 * end up in the parameter. Both directions are awaited by pumping the message loop until the value
 * arrives. An unknown parameter ID must leave the processor's state untouched.
 */
#include "PluginProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// GoogleTest builds a new fixture for each test, so parameter changes made in one never leak into
// another. Knobs are locals of the test bodies and so are destroyed before the processor whose
// parameter tree they were given.
class UiKnob : public ::testing::Test
{
protected:
    static juce::Slider& sliderOf (kov::ui::LabeledKnob& knob)
    {
        // Relies on the slider being child 0 and the caption child 1. The check is an EXPECT
        // because ASSERT macros return void and cannot be used in a function that returns a
        // reference.
        auto* slider = dynamic_cast<juce::Slider*> (knob.getChildComponent (0));
        EXPECT_NE (slider, nullptr);
        return *slider;
    }

    static juce::Label& captionOf (kov::ui::LabeledKnob& knob)
    {
        auto* label = dynamic_cast<juce::Label*> (knob.getChildComponent (1));
        EXPECT_NE (label, nullptr);
        return *label;
    }

    // The slider's editable value box is the Label among its children.
    static juce::Label* valueBoxOf (juce::Slider& slider)
    {
        // Takes the first Label found, or null if there is none, which callers assert on before
        // using the box.
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    static void expectCaptionStyle (juce::Label& caption)
    {
        const auto font = caption.getFont();
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_EQ (font.getHeight(), 12.0f);
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), kov::ui::theme().textDim);
    }

    GateProcessor processor;
};
} // namespace

TEST_F (UiKnob, BuildsARotaryWithAnEditableBoxUnderACaption)
{
    kov::ui::LabeledKnob knob (processor.apvts, "threshold", "THRESH");
    // Pins the child count that the index-based lookups build on.
    ASSERT_EQ (knob.getNumChildComponents(), 2);

    auto& slider = sliderOf (knob);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (slider.getTextBoxWidth(), 72);
    EXPECT_EQ (slider.getTextBoxHeight(), 16);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_TRUE (slider.isVisible());

    const auto rotary = slider.getRotaryParameters();
    // JUCE measures these angles clockwise from the top: 1.2 pi is 216 degrees and 2.8 pi is 504,
    // a sweep of 288 degrees with a 72-degree gap centred at the bottom.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.2f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.8f * juce::MathConstants<float>::pi);

    auto& caption = captionOf (knob);
    EXPECT_EQ (caption.getText(), "THRESH");
    EXPECT_EQ (caption.getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (caption.isVisible());
    expectCaptionStyle (caption);
    EXPECT_FALSE (knob.isOpaque());
}

TEST_F (UiKnob, CaptionOnTopSliderBelow)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> caption, slider;
    };
    // The caption takes min(16, height) rows and the slider the rest: 290 gives 16 + 274, while 10
    // gives 10 + 0, with the empty slider starting at y 10.
    const Case cases[] = {
        { 111, 290, { 0, 0, 111, 16 }, { 0, 16, 111, 274 } },
        { 111, 16, { 0, 0, 111, 16 }, { 0, 16, 111, 0 } },
        { 111, 10, { 0, 0, 111, 10 }, { 0, 10, 111, 0 } },
        { 40, 0, { 0, 0, 40, 0 }, { 0, 0, 40, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        kov::ui::LabeledKnob knob (processor.apvts, "range", "RANGE");
        knob.setSize (c.width, c.height);
        EXPECT_EQ (captionOf (knob).getBounds(), c.caption);
        EXPECT_EQ (sliderOf (knob).getBounds(), c.slider);
    }

    // At the editor's size the 72 x 16 value box sits centred at the slider's bottom.
    kov::ui::LabeledKnob knob (processor.apvts, "range", "RANGE");
    knob.setSize (111, 290);
    auto* box = valueBoxOf (sliderOf (knob));
    ASSERT_NE (box, nullptr);
    // Bounds are relative to the slider, not the knob: x is (111 - 72) / 2 = 19.5, cut to 19, and
    // y is 274 - 16 = 258.
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (19, 258, 72, 16));
}

TEST_F (UiKnob, CaptionKeepsItsStyleAcrossLookAndFeelChanges)
{
    kov::ui::LabeledKnob knob (processor.apvts, "hold", "HOLD");
    auto& caption = captionOf (knob);
    kov::ui::KovLookAndFeel lookAndFeel;
    juce::Component editor;

    // A look-and-feel change travels from a component to its children, so the knob must be inside
    // the editor to be told of it.
    editor.addAndMakeVisible (knob);

    // Something restyled the caption; the next look-and-feel change must put the theme's style back,
    // both when the editor installs its look-and-feel and when it drops it on the way out.
    caption.setFont (juce::Font (juce::FontOptions (30.0f)));
    caption.setColour (juce::Label::textColourId, juce::Colours::red);
    editor.setLookAndFeel (&lookAndFeel);
    expectCaptionStyle (caption);

    caption.setFont (juce::Font (juce::FontOptions (30.0f)));
    caption.setColour (juce::Label::textColourId, juce::Colours::red);
    editor.setLookAndFeel (nullptr);
    expectCaptionStyle (caption);

    // The parent does not own the knob, so it is detached while both still exist.
    editor.removeChildComponent (&knob);
}

TEST_F (UiKnob, FollowsTheParameter)
{
    kov::ui::LabeledKnob knob (processor.apvts, "threshold", "THRESH");
    knob.setSize (111, 290);
    auto& slider = sliderOf (knob);
    auto* box = valueBoxOf (slider);
    ASSERT_NE (box, nullptr);

    // The parameter's range, value and text, from the moment of attachment.
    EXPECT_EQ (slider.getMinimum(), -80.0);
    EXPECT_EQ (slider.getMaximum(), 0.0);
    // The parameter's range is held in floats, and 0.1f widened to double is not exactly 0.1; the
    // limits -80 and 0 convert exactly.
    EXPECT_NEAR (slider.getInterval(), 0.1, 1.0e-6);
    EXPECT_NEAR (slider.getValue(), -40.0, 1.0e-4);
    EXPECT_EQ (box->getText(), "-40.0 dB");

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { "threshold", -20.0f, "-20.0 dB" },
        { "release", 500.0f, "500.0 ms" },
        { "attack", 0.1f, "0.1 ms" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        kov::ui::LabeledKnob bound (processor.apvts, c.id, "X");
        bound.setSize (111, 290);
        auto& boundSlider = sliderOf (bound);
        // setValueNotifyingHost expects a normalised 0 to 1 value, so the parameter is needed to
        // convert the plain value in the table.
        auto* param = processor.apvts.getParameter (c.id);
        ASSERT_NE (param, nullptr);

        // Hosts automate from threads of their own; the knob catches up on the message thread.
        std::thread automation ([param, &c] { param->setValueNotifyingHost (param->convertTo0to1 (c.value)); });
        // Joining first means the parameter is already set when the wait begins, leaving only
        // delivery to the slider, and the thread cannot outlive the locals it captured.
        automation.join();
        EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return std::abs (boundSlider.getValue() - c.value) < 1.0e-3; }));
        EXPECT_EQ (valueBoxOf (boundSlider)->getText(), c.text);
    }
}

TEST_F (UiKnob, TypingIntoTheValueBoxSetsTheParameter)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float value;
    };
    // Covers text with a unit, a bare number and a value past the limit: 200 dB must be stored as
    // 90.
    const Case cases[] = {
        { "threshold", "-20 dB", -20.0f },
        { "hold", "120", 120.0f },
        { "range", "200 dB", 90.0f }, // beyond the range: the parameter's limit
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        kov::ui::LabeledKnob knob (processor.apvts, c.id, "X");
        knob.setSize (111, 290);
        auto* box = valueBoxOf (sliderOf (knob));
        ASSERT_NE (box, nullptr);

        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // Selecting everything makes the insertion replace the text already shown instead of
        // adding to it.
        editor->selectAll();
        editor->insertTextAtCaret (c.typed);
        // Return commits the text and ends editing, which deletes the text editor, so its pointer
        // must not be used from here on.
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        // The raw value is in plain units, not normalised, so it compares directly with the table.
        auto* raw = processor.apvts.getRawParameterValue (c.id);
        EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return std::abs (raw->load() - c.value) < 1.0e-3f; }));
        EXPECT_FLOAT_EQ (raw->load(), c.value);
        EXPECT_FALSE (box->isBeingEdited());
    }
}

TEST_F (UiKnob, UnknownParameterGivesAWorkingUnboundSlider)
{
    // Taken before the knob exists, so the final comparison covers both constructing it and moving
    // its slider.
    const auto before = processor.apvts.copyState().toXmlString();

    kov::ui::LabeledKnob knob (processor.apvts, "no-such-parameter", "NONE");
    knob.setSize (111, 290);
    auto& slider = sliderOf (knob);
    EXPECT_EQ (captionOf (knob).getText(), "NONE");

    // JUCE's own default range, and a value the slider keeps to itself.
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 10.0);
    // Synchronous notification runs the listeners inside this call, so a write to the processor by
    // one of them would show in the state compared below.
    slider.setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (slider.getValue(), 7.0);
    EXPECT_EQ (valueBoxOf (slider)->getText(), slider.getTextFromValue (7.0));
    EXPECT_EQ (processor.apvts.copyState().toXmlString(), before);
}
