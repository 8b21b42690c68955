// Xruns of a private JACK server with its dummy driver, alone and with kov-gate gating a signal
// through it, at a small period (make xruns). A measurement, not a test: at small periods the
// dummy driver misses deadlines by itself on a busy machine.
//   kov_jack_xruns [period frames, default 64] [seconds, default 10]

#include "LiveRun.h"
#include "TestSignals.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <thread>

using namespace kov::test;

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int period = argc > 1 ? std::atoi (argv[1]) : 64;
    const int seconds = argc > 2 ? std::atoi (argv[2]) : 10;
    const ScratchFolder home;

    JackServer alone (period, liveRate, home.path());
    if (! alone.failure().empty())
    {
        std::cerr << "the JACK server did not start: " << alone.failure() << std::endl;
        return 1;
    }
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto aloneXruns = alone.xrunLines();

    LiveRig rig;
    rig.period = period;
    const auto result = playLive (home, rig, burstsOverNoise (2, seconds * liveRate, liveRate, 6), seconds * liveRate);
    if (! result.failure.empty())
    {
        std::cerr << result.failure << std::endl;
        return 1;
    }

    std::cout << "jackd -d dummy, " << liveRate << " Hz, " << period << " frames, " << seconds << " s each\n"
              << "  server alone:           " << aloneXruns.describe() << "\n"
              << "  with kov-gate playing:  " << result.serverXruns.describe() << "; " << result.xruns
              << " xrun notices reached the test's client" << std::endl;
    return 0;
}
