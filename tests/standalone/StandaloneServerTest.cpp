// The program on the JACK server the tests run under (CTest runs this binary once on jackd and
// once on PipeWire's JACK, see serverUnderTest()): what it connects and saves across starts, and
// what it does when the server goes away while it plays.

#include "LiveRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
using namespace kov::test;
using Clock = std::chrono::steady_clock;

constexpr int period = 1024;
// The line JUCE's window frame and the program's bar take at the bottom.
constexpr int border = 1, noticeHeight = 30;

int roundUp (int frames) { return (frames + period - 1) / period * period; }

// The program connects the ports its settings name (our outputs are its inputs), and no others:
// it makes every connection of a start at once, so any it made besides would show half a second
// after the named ones.
::testing::AssertionResult connectsAsSaved (const JackTestClient& client, const std::string& channels)
{
    const int named = std::stoi (channels, nullptr, 2);
    const auto connected = [&client] (bool outputs) { return std::stoi (client.connectedPorts (outputs), nullptr, 2); };
    const auto failure = [&] {
        return ::testing::AssertionFailure() << "connected: the program's inputs " << client.connectedPorts (true)
                                             << ", its outputs " << client.connectedPorts (false) << "; the settings name "
                                             << channels << " for both";
    };

    const auto deadline = Clock::now() + std::chrono::seconds (30);
    while ((connected (true) & named) != named || (connected (false) & named) != named)
    {
        if (Clock::now() > deadline)
            return failure();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    return connected (true) == named && connected (false) == named ? ::testing::AssertionSuccess() : failure();
}

// Plays a signal after silence through the running program and compares what comes back with
// the model, bit for bit. As in the other live tests, a run that had an xrun or a gap and differs
// is recorded again, three times at most; PipeWire tells a client of no xrun but its own driver's,
// so the late cycles its log names count too.
::testing::AssertionResult playsLikeTheModel (const JackServer& server, JackTestClient& client, const GateSettings& settings,
                                              juce::int64 seed)
{
    const int silence = roundUp (framesToSettle (settings, period) + liveRate / 2);
    const auto signal = burstsOverNoise (2, liveRate, liveRate, seed);
    const auto expected = modelAfterSilence (settings, signal, silence);
    const auto played = afterSilence (signal, silence);
    const int frames = silence + (int) signal[0].size() + 4 * period;

    std::string disturbedRuns;
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const int xrunsBefore = client.xruns();
        const auto logBefore = server.logLength();
        client.play (played, frames);
        if (! client.waitUntilRecorded (double (frames) / liveRate + 20.0))
            return ::testing::AssertionFailure() << "the recording did not complete (" << client.cycles() << " cycles ran)";
        // The server tells its clients of an xrun after the cycle it happened in.
        std::this_thread::sleep_for (std::chrono::milliseconds (2 * 1000 * period / liveRate + 20));

        const int xruns = client.xruns() - xrunsBefore, gaps = client.gapsWhileRecording();
        const auto late = server.xrunLines (logBefore);
        auto matches = matchesAfterWholePeriods (client.recording(), expected, silence, period);
        if (matches || (xruns == 0 && gaps == 0 && late.driverLate == 0 && late.clientLines() == 0))
            return matches << disturbedRuns;
        disturbedRuns += "\n(attempt " + std::to_string (attempt) + " had " + std::to_string (xruns) + " xruns and "
                       + std::to_string (gaps) + " gaps; the server's log: " + late.describe() + "; " + matches.message() + ")";
    }
    return ::testing::AssertionFailure() << "every attempt had xruns and differed" << disturbedRuns;
}

// The settings file after a quit: whole, naming the device and the channels it was given, the
// gate's state and the unmuted input.
void expectSavedWhole (const juce::File& settingsFile, const std::string& channels, const GateSettings& settings)
{
    const auto saved = readSettings (settingsFile);
    ASSERT_NE (saved, nullptr) << "the settings file is not whole";
    const auto device = saved->getXmlValue ("audioSetup");
    ASSERT_NE (device, nullptr) << "no device set-up saved";
    EXPECT_EQ (device->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (device->getStringAttribute ("audioInputDeviceName"), "kovtest");
    EXPECT_EQ (device->getStringAttribute ("audioOutputDeviceName"), "kovtest");
    EXPECT_EQ (device->getStringAttribute ("audioDeviceInChans"), juce::String (channels));
    EXPECT_EQ (device->getStringAttribute ("audioDeviceOutChans"), juce::String (channels));
    EXPECT_FALSE (saved->getBoolValue ("shouldMuteInput", true));
    juce::MemoryBlock savedState;
    ASSERT_TRUE (savedState.fromBase64Encoding (saved->getValue ("filterState")));
    const auto restored = settingsAfterRestoring (&savedState);
    EXPECT_EQ (std::memcmp (&restored, &settings, sizeof (settings)), 0) << "the gate's saved settings are not the preset";
}

// Waits until the program has printed `text` on its error output.
bool waitForMessage (Program& program, const std::string& text, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double> (seconds);
    while (program.err().find (text) == std::string::npos)
    {
        if (Clock::now() > deadline || program.process().hasExited())
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

// Processor time (user and system) the process has used so far, in seconds.
double cpuSeconds (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    std::istringstream fields (text.substr (text.rfind (')') + 2)); // the name may hold spaces
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol (field);
    return double (ticks) / double (sysconf (_SC_CLK_TCK));
}

// The left half of the window's bottom strip, where the program's line appears (the meters, which
// move, are on the right).
juce::Image bottomStrip (DisplayConnection& display, const ProgramWindow& window)
{
    const auto image = display.grab (window);
    return image.getClippedImage ({ 0, image.getHeight() - border - noticeHeight, image.getWidth() / 2, noticeHeight });
}

int pixelsDiffering (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}

// Grabs until the strip has `differing` pixels at most (or, `atLeast`, at least) against `reference`,
// or 20 s have passed: the window repaints in its own time.
int stripSettles (DisplayConnection& display, const ProgramWindow& window, const juce::Image& reference, int differing,
                  bool atLeast)
{
    int found = -1;
    const auto deadline = Clock::now() + std::chrono::seconds (20);
    do
    {
        found = pixelsDiffering (bottomStrip (display, window), reference);
        if (atLeast ? found >= differing : found <= differing)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    } while (Clock::now() < deadline);
    return found;
}
} // namespace

// Start, quit and start again, on jackd and on PipeWire's JACK (which reports a link only once it
// has completed, after jack_connect has returned): the program connects the channels its settings
// name every time, plays bit for bit as the gate model does, and saves the same channels. When the
// server is killed while the program plays, it says so in its window and on its terminal, waits
// using hardly any processor time, connects again within seconds once the server is back and plays
// bit for bit again (with a fresh gate, after silence). SIGTERM ends it with status 0 and its
// settings whole whether it plays or waits.
TEST (StandaloneLive, KeepsItsChannelsAndComesBackWithTheServer)
{
    enum Then { quitAndStartAgain, serverKilledAndStartedAgain, quitWhileWaiting };
    struct Case
    {
        const char* name;
        const char* channels; // the program's inputs and outputs as its settings name them
        Then then;
    };
    const Case cases[] = {
        { "start, quit, start again", "11", quitAndStartAgain },
        { "the first channel turned off stays off", "10", quitAndStartAgain },
        { "server killed while playing, started again", "11", serverKilledAndStartedAgain },
        { "SIGTERM while waiting for the server", "11", quitWhileWaiting },
    };
    const std::string shutDownMessage = "The JACK server has shut down";

    // The run CTest starts with PipeWire's libjack on LD_LIBRARY_PATH must have it, or it would test
    // jackd a second time.
    const char* libraryPath = std::getenv ("LD_LIBRARY_PATH");
    ASSERT_EQ (libraryPath != nullptr && std::string (libraryPath).find ("pipewire") != std::string::npos,
               serverUnderTest() == ServerKind::pipewire)
        << "PipeWire's libjack is not where LD_LIBRARY_PATH says (is Debian's pipewire-jack installed?)";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (nameOf (serverUnderTest())) + ": " + c.name);
        const bool stereo = std::string (c.channels) == "11";
        const ScratchFolder home;
        const auto settingsFile = settingsFileIn (home.get().getChildFile (".config"));
        const auto state = stateWithPreset ("Drum Tight");
        const auto settings = settingsAfterRestoring (&state);

        auto server = std::make_unique<JackServer> (period, liveRate, home.path());
        ASSERT_EQ (server->failure(), "");
        auto client = std::make_unique<JackTestClient> (server->name(), "kovtest", 2, 2);
        ASSERT_EQ (client->failure(), "");
        ASSERT_EQ (client->periodFrames(), (jack_nframes_t) period);
        writeSettings (settingsFile, { "kovtest", 2, 2, false, state }, c.channels);

        DisplayConnection display;
        ASSERT_TRUE (display.isOpen()) << "no X display (run under xvfb-run)";
        ProgramOptions options;
        options.jackServer = server->name();
        auto program = std::make_unique<Program> (home, options);

        ASSERT_TRUE (connectsAsSaved (*client, c.channels)) << program->err();
        if (stereo)
        {
            EXPECT_TRUE (playsLikeTheModel (*server, *client, settings, 1));
        }

        if (c.then == quitAndStartAgain)
        {
            EXPECT_EQ (program->process().terminate (20.0), 0) << program->err();
            expectSavedWhole (settingsFile, c.channels, settings);

            program = std::make_unique<Program> (home, options); // from what the first start saved
            ASSERT_TRUE (connectsAsSaved (*client, c.channels)) << program->err();
            if (stereo)
            {
                EXPECT_TRUE (playsLikeTheModel (*server, *client, settings, 2));
            }
        }
        else
        {
            const auto window = display.waitForWindowOf (program->process().id(), 30.0);
            ASSERT_TRUE (window.has_value()) << "no window appeared";
            const auto playing = bottomStrip (display, *window);

            // Killed while the signal plays: the recording has started and runs.
            const auto cyclesBefore = client->cycles();
            client->play (burstsOverNoise (2, 10 * liveRate, liveRate, 3), 10 * liveRate);
            const auto deadline = Clock::now() + std::chrono::seconds (20);
            while (client->cycles() < cyclesBefore + 20 && Clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            server->kill();
            client = nullptr;

            ASSERT_TRUE (waitForMessage (*program, shutDownMessage, 20.0)) << "it said:\n" << program->err();
            const int stripPixels = playing.getWidth() * playing.getHeight();
            EXPECT_GE (stripSettles (display, *window, playing, stripPixels * 3 / 4, true), stripPixels * 3 / 4)
                << "no line across the bottom of the window";

            // Retrying once a second costs next to nothing: a generous bound, far below a busy loop.
            const double before = cpuSeconds (program->process().id());
            std::this_thread::sleep_for (std::chrono::seconds (5));
            const double used = cpuSeconds (program->process().id()) - before;
            std::cout << nameOf (serverUnderTest()) << ": processor time while waiting: " << used << " s in 5 s" << std::endl;
            EXPECT_LT (used, 0.05 * 5) << "seconds of processor time in 5 s";

            if (c.then == serverKilledAndStartedAgain)
            {
                server = std::make_unique<JackServer> (period, liveRate, home.path(), server->name());
                ASSERT_EQ (server->failure(), "");
                client = std::make_unique<JackTestClient> (server->name(), "kovtest", 2, 2);
                ASSERT_EQ (client->failure(), "");
                const auto back = Clock::now();
                ASSERT_TRUE (connectsAsSaved (*client, c.channels)) << program->err();
                EXPECT_LT (Clock::now() - back, std::chrono::seconds (15)) << "it took long to connect again";
                EXPECT_TRUE (waitForMessage (*program, "the audio device plays again", 20.0)) << program->err();
                EXPECT_EQ (stripSettles (display, *window, playing, 0, false), 0) << "the line is still there";
                EXPECT_TRUE (playsLikeTheModel (*server, *client, settings, 4));
            }
        }

        EXPECT_EQ (program->process().terminate (20.0), 0) << program->err();
        expectSavedWhole (settingsFile, c.channels, settings);
    }
}
