#include "LiveRun.h"
#include "Presets.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

namespace
{
using namespace kov::test;

int roundUp (int frames, int period) { return (frames + period - 1) / period * period; }

int attenuatedSamples (const Channels& expected, const Channels& input)
{
    int count = 0;
    for (size_t ch = 0; ch < expected.size(); ++ch)
        for (size_t i = 0; i < expected[ch].size(); ++i)
            if (std::fabs (expected[ch][i]) < 0.5f * std::fabs (input[ch][i]))
                ++count;
    return count;
}
} // namespace

// The program on JACK against the model, every sample compared bit for bit: at the defaults,
// with a preset set through its saved settings, and with the port counts the device can have
// (mono, stereo, and one input feeding a stereo gate).
TEST (StandaloneAudio, MatchesTheModelBitForBitOnJack)
{
    struct Case
    {
        const char* name;
        int outputs, inputs; // the test client's, so the program's inputs and outputs
        const char* preset;
    };
    const Case cases[] = {
        { "stereo at the defaults", 2, 2, nullptr },
        { "stereo, Hard Gate from the saved settings", 2, 2, "Hard Gate" },
        { "mono", 1, 1, nullptr },
        { "one input into a stereo gate", 1, 2, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveRig rig;
        rig.outputs = c.outputs;
        rig.inputs = c.inputs;
        if (c.preset != nullptr)
            rig.pluginState = stateWithPreset (c.preset);

        const auto settings = settingsAfterRestoring (rig.pluginState ? &*rig.pluginState : nullptr);
        if (c.preset != nullptr)
        {
            // What the saved state holds must be the preset, or the test proves less than it says.
            const auto& presets = Presets::getFactoryPresets();
            const auto preset = std::find_if (presets.begin(), presets.end(), [&] (const auto& p) { return p.name == c.preset; });
            ASSERT_NE (preset, presets.end());
            const float restored[] = { settings.thresholdDb, settings.rangeDb, settings.attackMs, settings.holdMs, settings.releaseMs };
            for (size_t i = 0; i < preset->paramValues.size(); ++i)
                ASSERT_NEAR (restored[i], preset->paramValues[i].second, 1.0e-5f) << preset->paramValues[i].first;
        }

        const int silence = roundUp (framesToSettle (settings, rig.period) + liveRate / 2, rig.period);
        const auto signal = burstsOverNoise (c.outputs, 2 * liveRate, liveRate, 19);

        // One input reaches both channels of the gate.
        const Channels gateInput (c.inputs == c.outputs ? signal : Channels (2, signal[0]));
        const auto expected = modelAfterSilence (settings, gateInput, silence);
        const ScratchFolder home;
        std::optional<int> exitStatus;
        EXPECT_TRUE (playMatching (home, rig, signal, silence, expected, exitStatus));
        EXPECT_EQ (exitStatus, 0);
        EXPECT_GT (attenuatedSamples (expected, gateInput), liveRate / 10) << "the gate hardly worked on the signal";
    }
}

// JUCE mutes the input on a first start, against feedback from speakers into a microphone, and
// the settings keep the choice.
TEST (StandaloneAudio, TheFirstStartMutesTheInputAndRemembersIt)
{
    const ScratchFolder home;
    LiveRig rig;
    rig.muteInput = std::nullopt;
    const auto signal = burstsOverNoise (2, liveRate, liveRate, 5);
    const auto result = playLive (home, rig, signal, liveRate + 4 * rig.period);
    ASSERT_TRUE (result.failure.empty()) << result.failure;
    EXPECT_EQ (result.exitStatus, 0) << result.programErrors;

    int nonZero = 0;
    for (const auto& row : result.recording)
        for (const float sample : row)
            nonZero += sample != 0.0f ? 1 : 0;
    EXPECT_EQ (nonZero, 0);

    const auto settings = readSettings (settingsFileIn (home.get().getChildFile (".config")));
    ASSERT_NE (settings, nullptr);
    EXPECT_TRUE (settings->containsKey ("shouldMuteInput"));
    EXPECT_TRUE (settings->getBoolValue ("shouldMuteInput", false));
}

// The real-time rules on the program's own audio thread: the test build of the program counts
// allocations and locks inside our processBlock while the message thread turns the knobs.
TEST (StandaloneAudio, OurProcessBlockNeitherAllocatesNorLocksOnTheProgramsAudioThread)
{
    const ScratchFolder home;
    LiveRig rig;
    rig.executable = KOV_COUNTING_PROGRAM;
    rig.environment["KOV_REALTIME_COUNTS"] = home.path ("counts");
    const auto signal = burstsOverNoise (2, 3 * liveRate, liveRate, 8);
    const auto result = playLive (home, rig, signal, 3 * liveRate);
    ASSERT_TRUE (result.failure.empty()) << result.failure;
    ASSERT_EQ (result.exitStatus, 0) << result.programErrors;

    std::map<std::string, long> counted;
    std::ifstream in (home.path ("counts"));
    for (std::string key; in >> key;)
        in >> counted[key];
    ASSERT_EQ (counted.size(), 6u) << "the counting program wrote no counts";

    EXPECT_GE (counted["self-check-allocations"], 1) << "the allocation hook does not count in the program";
    EXPECT_GE (counted["self-check-locks"], 1) << "the lock hook does not count in the program";
    EXPECT_GE (counted["blocks"], 3 * liveRate / rig.period) << "processBlock hardly ran";
    EXPECT_GE (counted["automated"], 50) << "the knobs were hardly turned";
    EXPECT_EQ (counted["allocations"], 0);
    EXPECT_EQ (counted["locks"], 0);
}
