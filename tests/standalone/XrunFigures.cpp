// Xruns of a private JACK server with its dummy driver at a small period: alone, with only the
// tests' own client playing and recording, and with kov-gate gating that client's signal
// (make xruns). A measurement, not a test: at small periods the dummy driver misses deadlines by
// itself on a busy machine, and a client as trivial as the tests' own is late with it.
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
    const auto signal = burstsOverNoise (2, seconds * liveRate, liveRate, 6);

    JackServer::XrunLines alone, clientOnly;
    {
        JackServer server (period, liveRate, home.path());
        if (! server.failure().empty())
        {
            std::cerr << "the JACK server did not start: " << server.failure() << std::endl;
            return 1;
        }
        const auto started = server.logLength();
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        alone = server.xrunLines (started);
    }
    {
        JackServer server (period, liveRate, home.path());
        JackTestClient client (server.name(), "kovtest", 2, 2);
        if (! server.failure().empty() || ! client.failure().empty())
        {
            std::cerr << server.failure() << client.failure() << std::endl;
            return 1;
        }
        const auto connected = server.logLength();
        client.play (signal, seconds * liveRate);
        client.waitUntilRecorded (seconds + 10.0);
        clientOnly = server.xrunLines (connected);
    }

    LiveRig rig;
    rig.period = period;
    const auto result = playLive (home, rig, signal, seconds * liveRate);
    if (! result.failure.empty())
    {
        std::cerr << result.failure << std::endl;
        return 1;
    }

    std::cout << "jackd -d dummy, " << liveRate << " Hz, " << period << " frames, " << seconds << " s each\n"
              << "  server alone:               " << alone.describe() << "\n"
              << "  the tests' client only:     " << clientOnly.describe() << "\n"
              << "  kov-gate and that client:   " << result.serverXruns.describe() << std::endl;
    return 0;
}
