#include "LiveRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace kov::test;

// Thirty seconds of the program gating a signal on a server at 1024 frames: not one xrun while it
// plays, and the whole output still the model's to the bit. (A client's start and end change the
// server's graph, and the server may count an xrun then; that is not playing live.) CTest runs
// this test alone, so no other test competes for the two cores.
//
// Our virtual machines stall real-time threads now and then, whatever the clients do: traced on
// an idle machine, a kernel thread that cannot be preempted ran 10-16 ms every half second, and
// a virtual CPU resumed 18 ms after the program's audio thread was woken on it. Five of fourteen
// 30-second attempts had an xrun on an idle machine, in bursts; the server's own timer,
// which outranks every client, is often late in the same runs. A run in which that timer was late
// is the machine's. A run with only clients late cannot be told apart from a program that is late
// now and then, so it is made again too; a program that misses its period regularly (a lock, an
// allocation, too much work) has xruns in every attempt and fails.
TEST (StandaloneXruns, NoneInThirtySecondsAt1024Frames)
{
    LiveRig rig;
    const int seconds = 30;
    const int attempts = 5;
    const auto settings = settingsAfterRestoring (nullptr);
    const int silence = 2 * liveRate;
    ASSERT_GE (silence, framesToSettle (settings, rig.period));
    const auto signal = burstsOverNoise (2, seconds * liveRate - silence, liveRate, 30);

    std::string attemptsMade;
    bool onlyTheMachine = true;
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        const ScratchFolder home;
        const auto result = playLive (home, rig, afterSilence (signal, silence), seconds * liveRate + 4 * rig.period);
        ASSERT_TRUE (result.failure.empty()) << result.failure;
        EXPECT_EQ (result.exitStatus, 0) << result.programErrors;

        const auto line = "attempt " + std::to_string (attempt) + ": " + std::to_string (result.xruns) + " xruns, "
                        + std::to_string (result.gaps) + " gaps; the server's log of the cycles played: "
                        + result.serverXruns.describe()
                        + (result.xrunsStartingOrQuitting > 0
                               ? "; xruns as the program started or quit (not counted): " + std::to_string (result.xrunsStartingOrQuitting)
                               : "");
        std::cout << line << std::endl;
        attemptsMade += "\n" + line;

        if (result.disturbed())
        {
            onlyTheMachine = onlyTheMachine && result.serverXruns.driverLate > 0;
            continue;
        }

        EXPECT_TRUE (matchesAfterWholePeriods (result.recording, modelAfterSilence (settings, signal, silence), silence, rig.period));
        return;
    }
    FAIL() << "no attempt played " << seconds << " s without an xrun"
           << (onlyTheMachine ? " (in every one the machine held up the server's own timer)" : "") << attemptsMade;
}
