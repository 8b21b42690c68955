#include "LiveRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace kov::test;

// Thirty seconds of the program gating a signal on a server at 1024 frames: not one xrun, and
// the whole output still the model's to the bit. CTest runs this test alone, so no other test
// competes for the two cores; it is never retried.
TEST (StandaloneXruns, NoneInThirtySecondsAt1024Frames)
{
    const ScratchFolder home;
    LiveRig rig;
    const int seconds = 30;
    const auto settings = settingsAfterRestoring (nullptr);
    const int silence = 2 * liveRate;
    ASSERT_GE (silence, framesToSettle (settings, rig.period));

    const auto signal = burstsOverNoise (2, seconds * liveRate - silence, liveRate, 30);
    const auto result = playLive (home, rig, afterSilence (signal, silence), seconds * liveRate + 4 * rig.period);
    ASSERT_TRUE (result.failure.empty()) << result.failure;
    EXPECT_EQ (result.exitStatus, 0) << result.programErrors;

    // The server's log tells a machine too busy to wake its timer in time from a client too slow.
    EXPECT_EQ (result.xruns, 0) << "the server's log: " << result.serverXruns.describe();
    EXPECT_EQ (result.gaps, 0);
    if (! result.disturbed())
    {
        EXPECT_TRUE (matchesAfterWholePeriods (result.recording, modelAfterSilence (settings, signal, silence), silence, rig.period));
    }
}
