/*
 * Tests the plugin editor against a real processor, without a window on screen. Tests build a rig,
 * open the editor, then drive one side and check the other: a control is changed and the
 * parameters are read, or a parameter or meter value is changed and the control is read. Whatever
 * crosses by a message or timer needs dispatchMessagesUntil, because no message loop runs by
 * itself here. The painting test renders the editor to an image and samples its pixels.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "UiTestSupport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
// Counts parameter notifications, including those that leave the value as it was, which comparing
// values before and after would miss.
struct ParameterChangeCounter final : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Looks at direct children only, in child order, and matches derived classes too. Deeper
// components need one call per level, as the value box test does.
template <typename ComponentType>
std::vector<ComponentType*> childrenOfType (juce::Component& parent)
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.push_back (typed);
    return found;
}

// The values in a fixed order, in the parameters' own units, so two snapshots compare with ==.
std::vector<float> rawValues (GateProcessor& p)
{
    std::vector<float> values;
    for (auto* id : { "threshold", "range", "attack", "hold", "release", "bypass" })
        values.push_back (p.apvts.getRawParameterValue (id)->load());
    return values;
}

// The processor is declared before the editor so that it is destroyed after it; the editor must
// not outlive the processor it shows.
struct EditorRig
{
    GateProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    void open() { editor.reset (processor.createEditor()); }
    // at() throws if the editor has no such child, so a missing control fails the test instead of
    // reading past the end. The reference lasts only as long as the open editor.
    juce::ComboBox& presetBox() { return *childrenOfType<juce::ComboBox> (*editor).at (0); }
    juce::TextButton& bypassButton() { return *childrenOfType<juce::TextButton> (*editor).at (0); }
    float bypass() { return processor.apvts.getRawParameterValue ("bypass")->load(); }
};
} // namespace

TEST (Editor, FixedSizeAndChildLayout)
{
    EditorRig rig;
    rig.open();
    ASSERT_NE (dynamic_cast<GateEditor*> (rig.editor.get()), nullptr);
    EXPECT_EQ (rig.editor->getWidth(), 760);
    EXPECT_EQ (rig.editor->getHeight(), 400);
    EXPECT_FALSE (rig.editor->isResizable());

    // Children in order: five knobs, preset box, bypass button, three meters.
    const juce::Rectangle<int> expected[] = {
        { 24, 86, 111, 290 }, { 147, 86, 111, 290 }, { 270, 86, 111, 290 }, { 393, 86, 111, 290 }, { 516, 86, 111, 290 },
        { 514, 32, 132, 28 }, { 654, 30, 84, 32 }, { 652, 90, 21, 282 }, { 681, 90, 21, 282 }, { 710, 90, 22, 282 },
    };
    const auto& children = rig.editor->getChildren();
    // Stops the test on a mismatch, since the loop below indexes expected by child number.
    ASSERT_EQ (children.size(), (int) std::size (expected));
    for (int i = 0; i < children.size(); ++i)
    {
        EXPECT_EQ (children[i]->getBounds(), expected[i]) << "child " << i;
        EXPECT_TRUE (children[i]->isVisible()) << "child " << i;
    }
    EXPECT_EQ (childrenOfType<kov::ui::LabeledKnob> (*rig.editor).size(), 5u);
    EXPECT_EQ (childrenOfType<kov::ui::MeterComponent> (*rig.editor).size(), 3u);
    EXPECT_EQ (rig.bypassButton().getButtonText(), "BYPASS");
}

TEST (Editor, OpeningChangesNothingAndShowsTheCurrentProgram)
{
    EditorRig rig;
    // The program is chosen first and one parameter moved afterwards, so the values no longer
    // match the program. An editor that applied the selected program again on opening would undo
    // the move and be caught.
    rig.processor.setCurrentProgram (2);
    rig.processor.apvts.getParameter ("hold")->setValueNotifyingHost (0.9f); // moved since
    const auto before = rawValues (rig.processor);

    ParameterChangeCounter counter;
    // Listening starts before the editor is made, so changes made while it is being built count as
    // well.
    rig.processor.addListener (&counter);
    rig.open();
    const auto until = juce::Time::getMillisecondCounter() + 200;
    // The condition is time alone, so the loop runs for the full 200 ms, well inside the
    // two-second limit.
    kov::test::dispatchMessagesUntil ([until] { return juce::Time::getMillisecondCounter() > until; }); // let anything queued happen
    rig.processor.removeListener (&counter);

    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (rawValues (rig.processor), before);
    EXPECT_EQ (rig.processor.getCurrentProgram(), 2);
    // Item ids are the program index plus one, because a ComboBox uses id 0 for no selection:
    // program 2 is item 3.
    EXPECT_EQ (rig.presetBox().getSelectedId(), 3);
    EXPECT_EQ (rig.presetBox().getText(), "Guitar Noise");

    std::vector<juce::String> items;
    for (int i = 0; i < rig.presetBox().getNumItems(); ++i)
        items.push_back (rig.presetBox().getItemText (i) + "#" + juce::String (rig.presetBox().getItemId (i)));
    EXPECT_EQ (items, (std::vector<juce::String> { "Vocal Clean#1", "Drum Tight#2", "Guitar Noise#3", "Hard Gate#4", "Gentle Expand#5" }));
}

TEST (Editor, PresetBoxAppliesPrograms)
{
    EditorRig rig;
    rig.open();
    EXPECT_EQ (rig.presetBox().getText(), "Vocal Clean");

    // The synchronous notification runs the box's handler before returning, so the results can be
    // checked without dispatching messages. Item 4 is program 3.
    rig.presetBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getCurrentProgram(), 3);
    EXPECT_EQ (rig.processor.apvts.getRawParameterValue ("range")->load(), 90.0f);

    // Nothing selected: nothing happens.
    rig.processor.apvts.getParameter ("range")->setValueNotifyingHost (0.0f);
    // Range was just moved to its minimum, 6 dB. If clearing the selection applied program 3
    // again, range would jump back to 90.
    rig.presetBox().setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getCurrentProgram(), 3);
    EXPECT_EQ (rig.processor.apvts.getRawParameterValue ("range")->load(), 6.0f);
}

TEST (Editor, BypassButtonAndParameterFollowEachOther)
{
    EditorRig rig;
    rig.open();
    auto& button = rig.bypassButton();
    EXPECT_FALSE (button.getToggleState());

    // triggerClick only posts the click, so the parameter changes once messages are dispatched.
    button.triggerClick();
    EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return rig.bypass() == 1.0f; }));
    EXPECT_TRUE (button.getToggleState());
    button.triggerClick();
    EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return rig.bypass() == 0.0f; }));
    EXPECT_FALSE (button.getToggleState());

    // Host automation, from another thread as a host would send it.
    std::thread ([&] { rig.processor.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f); }).join();
    // The change was made off the message thread, so the button is given time to catch up rather
    // than checked at once.
    EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return button.getToggleState(); }));
}

TEST (Editor, MetersShowWhatTheProcessorPublishes)
{
    EditorRig rig;
    rig.open();
    // Values are stored straight into the processor's meter fields, with no audio run. The meters
    // come in the order input, gain reduction, output.
    rig.processor.meterValues.inputPeak.store (1.0f);
    rig.processor.meterValues.gainReductionDb.store (9.0f);
    rig.processor.meterValues.outputPeak.store (0.001f);
    const auto meters = childrenOfType<kov::ui::MeterComponent> (*rig.editor);
    ASSERT_EQ (meters.size(), 3u);
    EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return meters[0]->getDisplayLevel() == 1.0f; }));
    // A reduction of 9 dB fills half of the meter.
    EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return meters[1]->getDisplayLevel() == 0.5f; }));
    // An output peak of 0.001 is -60 dB, which must show as an empty meter.
    EXPECT_EQ (meters[2]->getDisplayLevel(), 0.0f);
}

TEST (Editor, PaintsHeaderTextsAndGlow)
{
    EditorRig rig;
    rig.open();
    const auto image = kov::test::renderComponent (*rig.editor);
    // Set KOV_TEST_IMAGES to an existing folder to keep the rendered picture for viewing; the
    // checks do not depend on it.
    if (auto dir = juce::SystemStats::getEnvironmentVariable ("KOV_TEST_IMAGES", {}); dir.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile ("editor.png"));
        // A FileOutputStream opens an existing file at its end, so rewind and truncate, or a
        // second run would append its picture to the first.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    const auto& t = kov::ui::theme();

    // Pixels within a few steps of the colour: antialiased glyph edges blend into the background,
    // but the cores of the strokes carry the text colour.
    auto countIn = [&image] (juce::Rectangle<int> area, juce::Colour colour) {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // The channel values are promoted to int before subtracting, so a negative
                // difference is handled by abs instead of wrapping round.
                if (std::abs (p.getRed() - colour.getRed()) <= 12 && std::abs (p.getGreen() - colour.getGreen()) <= 12
                    && std::abs (p.getBlue() - colour.getBlue()) <= 12)
                    ++count;
            }
        return count;
    };
    struct Case
    {
        const char* what;
        juce::Rectangle<int> area;
        juce::Colour colour;
    };
    const Case texts[] = {
        { "brand", { 20, 16, 60, 14 }, t.accent },
        { "title", { 20, 28, 360, 30 }, t.text },
        { "subtitle", { 20, 58, 360, 16 }, t.textFaint },
    };
    for (const auto& c : texts)
    {
        // More than five matching pixels are asked for, so a few stray blends cannot pass as text.
        EXPECT_GT (countIn (c.area, c.colour), 5) << c.what;
        // The text stays in its own rectangle: an empty stretch of header to its right has none.
        EXPECT_EQ (countIn ({ 400, c.area.getY(), 100, c.area.getHeight() }, c.colour), 0) << c.what;
    }

    // Glow around (380, 150): warmer than the background near the centre, background far off.
    const auto nearCentre = image.getPixelAt (380, 80);
    EXPECT_NE (nearCentre.getARGB(), t.background.getARGB());
    EXPECT_GT (nearCentre.getRed(), t.background.getRed());
    // About 282 pixels from the centre, in the gap between the first two knobs (x 135 to 147), so
    // no child covers it. The next point is about 448 away, in the bottom left corner.
    EXPECT_EQ (image.getPixelAt (141, 300).getARGB(), t.background.getARGB());
    EXPECT_EQ (image.getPixelAt (5, 395).getARGB(), t.background.getARGB());
}

TEST (Editor, KnobValueBoxesTakeTheTheme)
{
    // The value boxes are made before the knobs join the editor; they must still end up in its look.
    EditorRig rig;
    rig.open();
    // Counted because the loops below would pass without checking anything if no box were found.
    int boxes = 0;
    // The labels sit three levels down: editor, knob, slider, label.
    for (auto* knob : childrenOfType<kov::ui::LabeledKnob> (*rig.editor))
        for (auto* slider : childrenOfType<juce::Slider> (*knob))
            for (auto* box : childrenOfType<juce::Label> (*slider))
            {
                ++boxes;
                EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
                EXPECT_EQ (box->findColour (juce::Label::textColourId), kov::ui::theme().text);
            }
    EXPECT_EQ (boxes, 5);
}
