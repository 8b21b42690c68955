/*
 * Checks how a GateProcessor saves its parameters and what it does with the bytes it is given
 * back: whole states, foreign ones, odd values and states cut at each length. The helpers set
 * parameters in plain units, save, build state bytes by hand from a value tree and read the
 * settings back as a vector. The tests share one pattern: bring a processor to known settings,
 * hand it a block, then compare those vectors. Nothing carries over between tests, as each builds
 * its own processors.
 */
#include "PluginProcessor.h"
#include "StateRules.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{
// This order is the index for every value array here: defaults, start, saved and the expected
// vectors all put threshold first and bypass last. Reordering or adding an id means changing all
// of them.
const char* const ids[] = { "threshold", "range", "attack", "hold", "release", "bypass" };
const float defaults[] = { -40.0f, 60.0f, 1.0f, 50.0f, 100.0f, 0.0f };

// Reads the parameters in their own units, not 0..1, in the order of ids. The pointer is used
// unchecked, so every id must exist in the processor.
std::vector<float> rawValues (GateProcessor& p)
{
    std::vector<float> values;
    for (auto* id : ids)
        values.push_back (p.apvts.getRawParameterValue (id)->load());
    return values;
}

// Goes through 0..1 as a host would, so the stored value can differ from the one passed in by
// rounding or by the parameter's range. Tests that compare exactly therefore read the settings
// back with rawValues instead of using their literals.
void setValue (GateProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock save (GateProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

// Builds one parameter entry as the state holds it. A void value leaves the property out
// altogether, which gives a child that names a parameter but says nothing about it.
juce::ValueTree paramChild (const char* id, const juce::var& value)
{
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", id, nullptr);
    if (! value.isVoid())
        child.setProperty ("value", value, nullptr);
    return child;
}

// After any restore the gate must still turn finite audio into finite audio.
::testing::AssertionResult gatesFinitely (GateProcessor& p)
{
    // Prepared for blocks of 512 but then given 4096 samples in one call, so the check also relies
    // on the processor taking a block longer than announced.
    p.prepareToPlay (48000.0, 512);
    auto audio = kov::test::burstsOverNoise (2, 4096, 48000.0);
    // The buffer refers to the vectors' own memory, so processBlock works in place and the loop
    // below reads its output from audio.
    std::vector<float*> pointers { audio[0].data(), audio[1].data() };
    juce::AudioBuffer<float> buffer (pointers.data(), 2, 4096);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (auto& ch : audio)
        for (float s : ch)
            if (! std::isfinite (s))
                return ::testing::AssertionFailure() << "non-finite output";
    if (! std::isfinite (p.meterValues.gainReductionDb.load()))
        return ::testing::AssertionFailure() << "non-finite gain reduction";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (State, RoundTripRestoresEveryParameterButNotTheProgram)
{
    GateProcessor source;
    source.setCurrentProgram (2);
    const float values[] = { -12.3f, 77.7f, 0.4f, 321.0f, 1234.0f, 1.0f };
    for (size_t i = 0; i < std::size (ids); ++i)
        setValue (source, ids[i], values[i]);

    const auto block = save (source);
    EXPECT_EQ (block, treeBytes (source.apvts.copyState())) << "the plain value-tree stream, nothing of our own";

    GateProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (rawValues (restored), rawValues (source));
    // The source was on program 2, yet the restored instance stays on 0: the state carries
    // parameter values and not the program.
    EXPECT_EQ (restored.getCurrentProgram(), 0);

    // Restoring into an instance on another program leaves that program as it is.
    GateProcessor other;
    other.setCurrentProgram (4);
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.getCurrentProgram(), 4);
}

TEST (State, AFreshInstanceSavesExactlyItsDefaults)
{
    GateProcessor fresh;
    const auto block = save (fresh);
    EXPECT_EQ (kov::test::differencesFromFreshSettings (block.getData(), block.getSize()), "");

    // Restored into another instance, the state saves back the same.
    GateProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    // Comparing bytes rather than values means the order of children and properties must survive
    // the restore too.
    EXPECT_EQ (save (restored), block);
}

TEST (State, AFreshStateSavedBeforeRestoresAsItDid)
{
    // A fresh instance's state as 0.1.0 saved it, byte for byte: two of its defaults a round trip
    // through 0..1, off in the last bits. Whatever it is restored into, the gate gets the exact
    // defaults, as it did.
    const std::pair<const char*, double> saved[] = {
        { "attack", 0.9999998807907104 }, { "bypass", 0.0 }, { "hold", 49.999996185302734 },
        { "range", 60.0 }, { "release", 100.0 }, { "threshold", -40.0 },
    };
    juce::ValueTree tree ("PARAMETERS");
    for (const auto& [id, value] : saved)
        tree.appendChild (paramChild (id, value), nullptr);
    const auto block = treeBytes (tree);
    // Listed in the order of ids, while the saved children are alphabetical, so values must be
    // matched by id. The comparison is exact: attack saved as 0.9999998807907104 has to come back
    // as 1.0f, not two float steps below it.
    const std::vector<float> exactDefaults (std::begin (defaults), std::end (defaults));

    for (const bool setOtherwise : { false, true })
    {
        SCOPED_TRACE (setOtherwise ? "into an instance set otherwise" : "into a fresh instance");
        GateProcessor processor;
        // 10 is no parameter's default, and bypass gets 1 against its default of 0, so a restore
        // that skipped a parameter would show. Threshold is clamped to 0, which still differs from
        // -40.
        if (setOtherwise)
            for (const auto* id : ids)
                setValue (processor, id, std::string_view (id) == "bypass" ? 1.0f : 10.0f);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (rawValues (processor), exactDefaults);
    }
}

TEST (State, SavingReplacesWhatTheBlockHeld)
{
    GateProcessor processor;
    // Larger than a state and filled with non-zero bytes, so appending to the block or leaving its
    // old tail would fail the comparison.
    juce::MemoryBlock block (100000, true);
    block.fillWith (0xAB);
    processor.getStateInformation (block);
    EXPECT_EQ (block, treeBytes (processor.apvts.copyState()));
}

TEST (State, RestoreCases)
{
    // Each case starts from an instance with non-default values, so "unchanged" and "reset to
    // defaults" can be told apart.
    const float start[] = { -20.0f, 30.0f, 10.0f, 200.0f, 500.0f, 1.0f };
    const std::vector<float> unchanged (std::begin (start), std::end (start));
    const std::vector<float> allDefaults (std::begin (defaults), std::end (defaults));

    GateProcessor reference;
    setValue (reference, "threshold", -33.3f);
    setValue (reference, "bypass", 1.0f);
    const auto good = save (reference);
    const auto goodValues = rawValues (reference);

    // Takes juce::var so that a case can give a parameter a number, a text or no value at all.
    auto withValues = [] (std::initializer_list<std::pair<const char*, juce::var>> entries) {
        juce::ValueTree tree ("PARAMETERS");
        for (const auto& [id, value] : entries)
            tree.appendChild (paramChild (id, value), nullptr);
        return treeBytes (tree);
    };
    auto truncated = [&good] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    // The fixed seed gives the same 777 bytes on every run, so a failure can be repeated.
    auto randomBytes = [] {
        juce::Random random (1234);
        juce::MemoryBlock block (777);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) random.nextInt (256);
        return block;
    };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::vector<float> expected;
    };
    // Bytes that give no PARAMETERS tree leave the settings alone. Once the root is recognised, a
    // parameter that is missing or not finite takes its default, while its neighbours still apply:
    // hold 100 survives among NaNs. Finite numbers are clamped and snapped, so range 1 becomes 6,
    // attack 0.333 becomes 0.3 and hold 9999 becomes 500.
    const Case cases[] = {
        { "empty", {}, unchanged },
        { "one byte", truncated (1), unchanged },
        { "cut in the root's name", truncated (5), unchanged },
        { "random bytes", randomBytes(), unchanged },
        { "foreign root", [] {
              // A well-formed tree with a usable threshold child: if the root's type were not
              // checked, threshold would move from -20 to -70.
              juce::ValueTree tree ("OtherPluginState");
              tree.appendChild (paramChild ("threshold", -70.0), nullptr);
              return treeBytes (tree);
          }(),
          unchanged },
        { "whole", good, goodValues },
        { "no children", withValues ({}), allDefaults },
        { "only threshold", withValues ({ { "threshold", -10.0 } }), { -10.0f, 60.0f, 1.0f, 50.0f, 100.0f, 0.0f } },
        { "child without value", withValues ({ { "range", juce::var() } }), allDefaults },
        { "NaN and infinities", withValues ({ { "threshold", nan }, { "range", inf }, { "attack", -inf }, { "hold", 100.0 }, { "release", nan }, { "bypass", nan } }),
          { -40.0f, 60.0f, 1.0f, 100.0f, 100.0f, 0.0f } },
        { "out of range and off the grid", withValues ({ { "threshold", 12.0 }, { "range", 1.0 }, { "attack", 0.333 }, { "hold", 9999.0 }, { "release", 1.2 }, { "bypass", 5.0 } }),
          { 0.0f, 6.0f, 0.3f, 500.0f, 5.0f, 1.0f } },
        { "value as text", withValues ({ { "hold", "120" } }), { -40.0f, 60.0f, 1.0f, 120.0f, 100.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GateProcessor processor;
        for (size_t i = 0; i < std::size (ids); ++i)
            setValue (processor, ids[i], start[i]);

        processor.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        const auto values = rawValues (processor);
        ASSERT_EQ (values.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], c.expected[i], 1.0e-4f) << ids[i];

        // Holds for refused bytes as well: a foreign or unreadable tree must not replace the
        // processor's own.
        EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMETERS");
        EXPECT_TRUE (gatesFinitely (processor));
    }

    // A state cut short inside its fourth child: what could be read is applied, the rest takes
    // its defaults.
    {
        juce::ValueTree tree ("PARAMETERS");
        const double values[] = { -12.0, 33.0, 7.0, 222.0, 999.0, 1.0 };
        for (size_t i = 0; i < std::size (ids); ++i)
            tree.appendChild (paramChild (ids[i], values[i]), nullptr);
        const auto whole = treeBytes (tree);

        const juce::String marker ("PARAM");
        int offset = -1;
        // Each pass resumes one byte after the last match, so four passes end on the fourth child.
        // The terminating zero is part of the match, which keeps the root's name PARAMETERS from
        // counting. If a marker were missing, offset would run to the end and the assertion below
        // would fail.
        for (int found = 0; found < 4; ++found)
            for (offset = offset + 1; offset + 6 <= (int) whole.getSize(); ++offset)
                if (std::memcmp (static_cast<const char*> (whole.getData()) + offset, "PARAM\0", 6) == 0)
                    break;
        ASSERT_LT (offset + 9, (int) whole.getSize());

        GateProcessor processor;
        for (size_t i = 0; i < std::size (ids); ++i)
            setValue (processor, ids[i], start[i]);
        // Keeps the fourth child's name, six bytes with its zero, and three bytes more, too few to
        // hold its id. Threshold, range and attack are whole and apply; hold falls back to 50
        // instead of 222, and release and bypass to their defaults.
        processor.setStateInformation (whole.getData(), offset + 9);
        const std::vector<float> expected { -12.0f, 33.0f, 7.0f, 50.0f, 100.0f, 0.0f };
        EXPECT_EQ (rawValues (processor), expected);
    }

    // Every cut of a state: no crash, finite audio afterwards, and every setting either left as it
    // was (the cut refused) or as the state says, or its default where the state said nothing
    // before the cut: never a value the bytes do not hold, such as a number cut short read as 0.
    {
        GateProcessor source;
        // Apart from bypass, which is 1 in start too, each value differs from both its start value
        // and its default, so the three possible outcomes can be told apart.
        const float saved[] = { -33.3f, 33.0f, 7.0f, 222.0f, 999.0f, 1.0f };
        for (size_t i = 0; i < std::size (ids); ++i)
            setValue (source, ids[i], saved[i]);
        const auto state = save (source);
        const auto held = rawValues (source);
        for (size_t size = 0; size < state.getSize(); ++size)
        {
            GateProcessor processor;
            for (size_t i = 0; i < std::size (ids); ++i)
                setValue (processor, ids[i], start[i]);
            // Read back after setting, because the refusal check below compares exactly and start
            // holds values from before the trip through 0..1.
            const auto before = rawValues (processor);
            processor.setStateInformation (state.getData(), (int) size);
            EXPECT_TRUE (gatesFinitely (processor)) << "cut at " << size;

            const auto values = rawValues (processor);
            // A refused cut must leave all the settings alone. If even one changed, the state
            // counts as applied, and a parameter still at its start value, such as threshold at
            // -20, fails below. So does a threshold read as 0, being neither the saved -33.3 nor
            // the default -40.
            if (values == before)
                continue;
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_TRUE (juce::exactlyEqual (values[i], held[i]) || juce::exactlyEqual (values[i], defaults[i]))
                    << "cut at " << size << ": " << ids[i] << " is " << values[i];
        }
    }
}
