/*
 * Checks the factory presets both as a table and as the programs a host selects by index.
 * Selecting a program writes five parameter values into the processor and notifies its listeners,
 * while bypass stays under the user's control. The tests apply programs through setCurrentProgram
 * and then read the raw values back; a counting listener shows how many notifications went out.
 */
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

namespace
{
// Counts what the host would be told.
struct ParameterChangeCounter final : juce::AudioProcessorListener
{
    int changes = 0, gestures = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

float raw (GateProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
} // namespace

TEST (Presets, FactoryTable)
{
    struct Case
    {
        const char* name;
        float threshold, range, attack, hold, release;
    };
    const Case cases[] = {
        { "Vocal Clean", -42.0f, 45.0f, 1.0f, 60.0f, 150.0f },
        { "Drum Tight", -30.0f, 70.0f, 0.3f, 20.0f, 60.0f },
        { "Guitar Noise", -50.0f, 60.0f, 2.0f, 80.0f, 200.0f },
        { "Hard Gate", -36.0f, 90.0f, 0.5f, 10.0f, 40.0f },
        { "Gentle Expand", -45.0f, 12.0f, 5.0f, 100.0f, 300.0f },
    };
    const auto& presets = Presets::getFactoryPresets();
    // The same object comes back on a second call, so references to the list can be compared by
    // address.
    EXPECT_EQ (&presets, &Presets::getFactoryPresets());
    ASSERT_EQ (presets.size(), std::size (cases));

    GateProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (presets[i].name, c.name);
        EXPECT_EQ (processor.getProgramName ((int) i), c.name);
        const std::vector<std::pair<juce::String, float>> expected {
            { "threshold", c.threshold }, { "range", c.range }, { "attack", c.attack }, { "hold", c.hold }, { "release", c.release }
        };
        // Vector equality also fixes the order of the ids, not only the values stored under them.
        EXPECT_EQ (presets[i].paramValues, expected);

        // The programs are applied one after another to the same instance, so a value that a
        // preset failed to write would still show the previous preset's setting.
        processor.setCurrentProgram ((int) i);
        EXPECT_EQ (processor.getCurrentProgram(), (int) i);
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (raw (processor, id.toRawUTF8()), value, 1.0e-5f) << id;
    }
    // Valid indices run from 0 to 4; one past either end gives an empty name.
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
}

TEST (Presets, HardGateLeavesBypassAloneAndNotifiesEveryTime)
{
    GateProcessor processor;
    EXPECT_EQ (processor.getCurrentProgram(), 0) << "fresh instances report program 0";
    EXPECT_EQ (raw (processor, "threshold"), -40.0f) << "while holding the defaults, not preset 0";

    auto* bypass = processor.apvts.getParameter ("bypass");
    // Set before the listener is added, so this change is not counted below.
    bypass->setValueNotifyingHost (1.0f);

    ParameterChangeCounter counter;
    processor.addListener (&counter);
    processor.setCurrentProgram (3);
    // One notification for each of the preset's five values, and none for bypass.
    EXPECT_EQ (counter.changes, 5);
    EXPECT_EQ (raw (processor, "threshold"), -36.0f);
    EXPECT_EQ (raw (processor, "range"), 90.0f);
    EXPECT_NEAR (raw (processor, "attack"), 0.5f, 1.0e-6f);
    EXPECT_EQ (raw (processor, "hold"), 10.0f);
    EXPECT_EQ (raw (processor, "release"), 40.0f);
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);

    processor.setCurrentProgram (3); // again: applied again, told again
    // The count doubles although no value differs from the first time, so equal values are not
    // filtered out.
    EXPECT_EQ (counter.changes, 10);
    EXPECT_EQ (counter.gestures, 0);
    // The counter is declared after the processor and is destroyed first, so it must not stay
    // registered.
    processor.removeListener (&counter);
}

TEST (Presets, InvalidIndicesAndRenamesChangeNothing)
{
    GateProcessor processor;
    processor.setCurrentProgram (1);
    const float threshold = raw (processor, "threshold");

    // The first two lie just outside 0..4, the others far outside. None may change the program or
    // the threshold that program 1 set, and nothing is clamped to the nearest program.
    for (int index : { -1, 5, 1000, std::numeric_limits<int>::min() })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 1) << index;
        EXPECT_EQ (raw (processor, "threshold"), threshold) << index;
    }

    // The rename is accepted without error and has no effect, since the names come from the fixed
    // table.
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getProgramName (0), "Vocal Clean");
}
