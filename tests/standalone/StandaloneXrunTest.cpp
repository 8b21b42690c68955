#include "LiveRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace kov::test;

// Thirty seconds of the program gating a signal on a server at 1024 frames: not one xrun, and the
// whole output still the model's to the bit. CTest runs this test alone, so no other test
// competes for the two cores. The server's own timer thread outranks every client's, so when its
// log says the timer woke a period late, the machine did not run the server in time (a busy or
// stalled VM) and the run says nothing about the program: such a run is made again, three
// times in all. The first run in which the server kept its own deadlines decides.
TEST (StandaloneXruns, NoneInThirtySecondsAt1024Frames)
{
    LiveRig rig;
    const int seconds = 30;
    const auto settings = settingsAfterRestoring (nullptr);
    const int silence = 2 * liveRate;
    ASSERT_GE (silence, framesToSettle (settings, rig.period));
    const auto signal = burstsOverNoise (2, seconds * liveRate - silence, liveRate, 30);

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const ScratchFolder home;
        const auto result = playLive (home, rig, afterSilence (signal, silence), seconds * liveRate + 4 * rig.period);
        ASSERT_TRUE (result.failure.empty()) << result.failure;
        EXPECT_EQ (result.exitStatus, 0) << result.programErrors;

        if (result.serverXruns.driverLate > 0)
        {
            std::cout << "attempt " << attempt << ": the machine held up the server itself (" << result.serverXruns.describe()
                      << "); not counted" << std::endl;
            continue;
        }

        EXPECT_EQ (result.xruns, 0) << "the server's log: " << result.serverXruns.describe();
        EXPECT_EQ (result.gaps, 0);
        if (! result.disturbed())
        {
            EXPECT_TRUE (matchesAfterWholePeriods (result.recording, modelAfterSilence (settings, signal, silence), silence, rig.period));
        }
        return;
    }
    FAIL() << "in every attempt the machine held up the server's own timer: no run could be judged";
}
