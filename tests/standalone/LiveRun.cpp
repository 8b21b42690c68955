/*
 * Plays a signal through the running program over JACK and checks what comes back against the gate
 * model, bit for bit. playLive makes one run and reports its recording, xruns and exit status;
 * playMatching puts silence before the signal, calls playLive and hands the recording to
 * matchesAfterWholePeriods, repeating disturbed runs. The expected output comes from
 * modelAfterSilence, with settings read from a real GateProcessor, and holds if the silence is
 * long enough for the gate to settle, which framesToSettle measures. The same silence length has
 * to go to the model and to playMatching, or the two signals start from different gate states.
 */
#include "LiveRun.h"

#include "PluginProcessor.h"

#include <cstring>
#include <thread>

namespace kov::test
{
// The order of the locals matters: the client needs the server's name, the settings need the
// client's name, and the program starts last, when all of it is in place. They are destroyed in
// reverse, so the program goes before the client and the server. An early return sets failure and
// leaves exitStatus empty.
LiveResult playLive (const ScratchFolder& home, const LiveRig& rig, const Channels& signal, int recordFrames,
                     const std::function<void (JackServer&, Program&)>& whileRunning)
{
    LiveResult result;
    JackServer server (rig.period, liveRate, home.path());
    if (! server.failure().empty())
    {
        result.failure = "the JACK server did not start: " + server.failure();
        return result;
    }

    JackTestClient client (server.name(), "kovtest", rig.outputs, rig.inputs);
    if (! client.failure().empty())
    {
        result.failure = client.failure();
        return result;
    }

    // When this is skipped, the program starts with whatever an earlier run left in the same home
    // folder.
    if (rig.writeSettings)
        writeSettings (settingsFileIn (home.get().getChildFile (".config")),
                       { client.name(), rig.outputs, rig.inputs, rig.muteInput, rig.pluginState });

    ProgramOptions options;
    options.executable = rig.executable;
    options.jackServer = server.name();
    options.more = rig.environment;
    Program program (home, options);
    if (! client.waitUntilConnected (20.0))
    {
        result.failure = "the program did not connect to the test's JACK client; it said:\n" + program.err();
        return result;
    }

    // The device opened with its ports connected; let any late reconfiguration pass.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // Baselines taken just before playing keep the xruns of the program's start out of the run's
    // own count.
    const int xrunsBefore = client.xruns();
    const auto logBefore = server.logLength();
    client.play (signal, recordFrames);
    // The time allowed is the recording's length plus ten seconds: 96000 frames at 48 kHz give 12
    // s.
    const bool recorded = client.waitUntilRecorded (double (recordFrames) / liveRate + 10.0);
    // The server tells its clients of an xrun after the cycle it happened in.
    std::this_thread::sleep_for (std::chrono::milliseconds (2 * 1000 * rig.period / liveRate + 20));
    result.xruns = client.xruns() - xrunsBefore;
    result.serverXruns = server.xrunLines (logBefore);
    if (whileRunning)
        whileRunning (server, program);

    // The program is stopped before its errors are read, so that they include what it prints while
    // quitting.
    result.exitStatus = program.process().terminate (10.0);
    result.programErrors = program.err();
    // Everything outside the recording: with 2 xruns before it, 1 during it and 1 while quitting,
    // the total of 4 less 1 gives 3. Xruns during whileRunning land here too.
    result.xrunsStartingOrQuitting = client.xruns() - result.xruns;
    result.gaps = client.gapsWhileRecording();
    if (! recorded)
        result.failure = "the recording did not complete (" + std::to_string (client.cycles()) + " cycles ran)";
    else // the client's callback no longer writes it
        result.recording = client.recording();
    return result;
}

Channels afterSilence (const Channels& signal, int silence)
{
    Channels played;
    for (const auto& row : signal)
    {
        played.emplace_back ((size_t) silence, 0.0f);
        played.back().insert (played.back().end(), row.begin(), row.end());
    }
    return played;
}

::testing::AssertionResult playMatching (const ScratchFolder& home, const LiveRig& rig, const Channels& signal, int silence,
                                         const Channels& expected, std::optional<int>& exitStatus)
{
    const auto played = afterSilence (signal, silence);
    // The four extra periods are room for the longest delay matchesAfterWholePeriods accepts; with
    // less, a late but correct output would be cut off.
    const int recordFrames = silence + (int) signal[0].size() + 4 * rig.period;
    std::string disturbedRuns;
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const auto result = playLive (home, rig, played, recordFrames);
        exitStatus = result.exitStatus;
        if (! result.failure.empty())
            return ::testing::AssertionFailure() << result.failure;

        auto matches = matchesAfterWholePeriods (result.recording, expected, silence, rig.period);
        // A match counts even in a disturbed run, while a mismatch without xruns or gaps is final.
        // The notes on earlier attempts are added to either result.
        if (matches || ! result.disturbed())
            return matches << disturbedRuns;

        disturbedRuns += "\n(attempt " + std::to_string (attempt) + " had " + std::to_string (result.xruns) + " xruns and "
                       + std::to_string (result.gaps) + " gaps in its cycles: " + matches.message() + ")";
    }
    return ::testing::AssertionFailure() << "every attempt had xruns and differed" << disturbedRuns;
}

int framesToSettle (const GateSettings& settings, int period)
{
    const juce::ScopedNoDenormals noDenormals; // as the processor
    GateModel model;
    model.sampleRate = liveRate;
    Channels silence (1, std::vector<float> ((size_t) period, 0.0f));
    float before = -1.0f;
    int frames = 0;
    // Stops once a whole period leaves the gain exactly as it was. That last period is counted, so
    // if the gain last changes in the second period of 1024, the result is 3072.
    while (model.gain != before)
    {
        before = model.gain;
        model.process (silence, 0, period, settings);
        frames += period;
    }
    return frames;
}

Channels modelAfterSilence (const GateSettings& settings, const Channels& signal, int silence)
{
    // Denormals are flushed here as in framesToSettle, since tiny values kept on one side alone
    // would break a comparison to the bit.
    const juce::ScopedNoDenormals noDenormals;
    GateModel model;
    model.sampleRate = liveRate;
    Channels quiet (signal.size(), std::vector<float> ((size_t) silence, 0.0f));
    // The output of the silence is thrown away; what counts is the state it leaves in the model
    // for the signal that follows.
    model.process (quiet, 0, silence, settings);
    Channels out = signal;
    model.process (out, 0, (int) out[0].size(), settings);
    return out;
}

juce::MemoryBlock stateWithPreset (const juce::String& name)
{
    GateProcessor processor;
    // A name that matches no program leaves the processor as constructed and reports nothing, so
    // callers have to check the values they get.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            processor.setCurrentProgram (i);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

GateSettings settingsAfterRestoring (const juce::MemoryBlock* state)
{
    GateProcessor processor;
    if (state != nullptr)
        processor.setStateInformation (state->getData(), (int) state->getSize());
    const auto raw = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
    // Filled by position, so the ids must keep the order of GateSettings' fields.
    return { raw ("threshold"), raw ("range"), raw ("attack"), raw ("hold"), raw ("release") };
}

::testing::AssertionResult matchesAfterWholePeriods (const Channels& recording, const Channels& expected, int signalStart,
                                                     int period)
{
    if (recording.size() != expected.size())
        return ::testing::AssertionFailure() << recording.size() << " channels recorded, " << expected.size() << " expected";

    const auto firstNonZero = [] (const std::vector<float>& row, size_t from) {
        for (size_t i = from; i < row.size(); ++i)
            if (row[i] != 0.0f)
                return (long) i;
        return -1L;
    };
    // The first channel alone sets the delay, and the others are then compared at the same offset.
    // It must therefore carry sound, or the check fails as if nothing came back.
    const long heard = firstNonZero (recording[0], 0);
    const long sent = firstNonZero (expected[0], 0);
    if (heard < 0 || sent < 0)
        return ::testing::AssertionFailure() << "nothing came back";
    if (heard < signalStart)
        return ::testing::AssertionFailure() << "sound came back at frame " << heard << ", before the signal started at "
                                             << signalStart;

    // Leading zeros in the expected output are taken off: with the signal at 48000, expected sound
    // at frame 5 and sound heard at 50053, the delay is 2048, two periods of 1024.
    const long delay = heard - signalStart - sent;
    if (delay % period != 0 || delay / period > 4)
        return ::testing::AssertionFailure() << "the output starts " << delay << " frames after the signal, not a whole "
                                             << "number of periods (at most 4) of " << period;

    const size_t offset = (size_t) (signalStart + delay);
    int differences = 0;
    std::string first;
    for (size_t ch = 0; ch < expected.size(); ++ch)
    {
        // Checked before the loop, which would otherwise read past the end of the recorded row.
        if (offset + expected[ch].size() > recording[ch].size())
            return ::testing::AssertionFailure() << "the recording ends before the output does";
        for (size_t i = 0; i < expected[ch].size(); ++i)
        {
            const float got = recording[ch][offset + i], want = expected[ch][i];
            // The count goes up only for samples that differ, and its old value of 0 picks the
            // first one for the message. to_string prints six decimals, so two values that differ
            // in their last bits can look the same there.
            if (std::memcmp (&got, &want, sizeof (float)) != 0 && differences++ == 0)
                first = "channel " + std::to_string (ch) + ", frame " + std::to_string (i) + ": " + std::to_string (got)
                      + " where the model has " + std::to_string (want);
        }
    }
    if (differences > 0)
        return ::testing::AssertionFailure() << differences << " samples differ from the model (delay " << delay / period
                                             << " periods); first at " << first;
    return ::testing::AssertionSuccess() << "delay " << delay / period << " periods";
}
} // namespace kov::test
