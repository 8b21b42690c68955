#include "DawRun.h"
#include "JackTransportRecorder.h"
#include "PrivateDisplay.h"
#include "QtractorSession.h"

#include "ChildProcess.h"
#include "GateModel.h"
#include "JackServer.h"
#include "ScratchFolder.h"
#include "TestSignals.h"

#include "ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

// Qtractor 0.9.31 (Debian 12's) as a user runs it: on an X server and a JACK server of the run's
// own (Xvfb, jackd's dummy driver), in a home of its own whose settings show it only the row's copy of the bundle. It opens
// a session the test wrote, follows the JACK transport the test rolls, and saves on SIGUSR1 (its
// LADISH level 1 support) and quits on SIGTERM. Its engine needs an ALSA sequencer, which our
// machines lack: the test preloads a stand-in (qtractor/AlsaSequencerStandIn.cpp).
namespace kov::test::daw
{
namespace
{
namespace q = qtractor;

constexpr int rate = 48000, period = 1024;
// Qtractor fades the first cycle after the transport starts in and the last 192 frames of a clip
// out, against clicks: the clip has silence there, as a recording would.
constexpr int silenceBefore = 4 * period, silenceAfter = 4 * period;
constexpr int frames = silenceBefore + rate * 5 / 2 + silenceAfter;
constexpr double startSeconds = 60.0, playSeconds = 30.0, saveSeconds = 30.0, quitSeconds = 20.0;

// The factory preset the played track chooses, as the design gives it, and the raw values the
// processor holds once it is chosen (or typed); BYPASS stays off.
constexpr float drumTight[] = { -30.0f, 70.0f, 0.3f, 20.0f, 60.0f };

std::map<std::string, float> heldSettings (bool bypass)
{
    std::map<std::string, float> values;
    for (size_t i = 0; i < std::size (drumTight); ++i)
        values[params::floatParameters[i].id] = params::heldValue (params::floatParameters[i], drumTight[i]);
    values[params::bypassId] = bypass ? 1.0f : 0.0f;
    return values;
}

GateSettings gateSettings (const std::map<std::string, float>& held)
{
    return { held.at ("threshold"), held.at ("range"), held.at ("attack"), held.at ("hold"), held.at ("release") };
}

std::string tail (const std::string& text, size_t length = 4000)
{
    return text.size() <= length ? text : "..." + text.substr (text.size() - length);
}

// Runs a program to its end, its output into `log`; nothing if it did not end within `seconds`.
std::optional<int> runToEnd (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                             const std::string& log, double seconds)
{
    ChildProcess process (command, environment, log, log, ChildProcess::Stop::kill);
    return process.waitForExit (seconds);
}

// Qtractor finds LV2 plug-ins through lilv in its own process (its scan helper takes LADSPA,
// DSSI, VST and CLAP only): what lilv reports on the path Qtractor is given, from Debian's lv2ls
// and lv2info.
std::vector<Found> scanLv2 (const std::string& lv2Folder, const juce::File& folder, std::string& whyNot)
{
    const auto lilv = [&] (const std::vector<std::string>& command, const char* logName) -> std::optional<std::string> {
        const auto log = folder.getChildFile (logName).getFullPathName().toStdString();
        const auto status = runToEnd (command, { { "LV2_PATH", lv2Folder } }, log, 60.0);
        if (status == 0)
            return readFile (log);
        whyNot = command[0] + (status ? " ended with status " + std::to_string (*status) : std::string (" did not end")) + ":\n"
                 + readFile (log);
        return std::nullopt;
    };
    const auto uris = lilv ({ "lv2ls" }, "lv2ls.log");
    if (! uris)
        return {};

    std::vector<Found> found;
    std::istringstream list (*uris);
    for (std::string uri; std::getline (list, uri);)
    {
        if (uri.empty())
            continue;
        const auto text = lilv ({ "lv2info", uri }, "lv2info.log");
        if (! text)
            return {};
        Found plugin;
        std::istringstream lines (*text);
        // A port's classes come in no fixed order: count it at the next port, or at the end.
        bool audio = false, input = false, output = false;
        const auto countPort = [&] {
            plugin.inputs += audio && input ? 1 : 0;
            plugin.outputs += audio && output ? 1 : 0;
            audio = input = output = false;
        };
        for (std::string line; std::getline (lines, line);)
        {
            const auto trimmed = juce::String (line).trim();
            const auto value = trimmed.fromFirstOccurrenceOf (":", false, false).trim().toStdString();
            if (trimmed.startsWith ("Name:") && plugin.name.empty())
                plugin.name = value;
            else if (trimmed.startsWith ("Class:") && plugin.category.empty())
                plugin.category = value;
            else if (trimmed.startsWith ("Author:"))
                plugin.maker = value;
            else if (trimmed.startsWith ("Port "))
                countPort();
            audio = audio || trimmed.endsWith ("lv2core#AudioPort");
            input = input || trimmed.endsWith ("lv2core#InputPort");
            output = output || trimmed.endsWith ("lv2core#OutputPort");
        }
        countPort();
        found.push_back (plugin);
    }
    return found;
}

// Qtractor's scan helper reads "CLAP:<file>" lines and answers, for each plug-in in the file,
// "CLAP|name|audio ins:outs|midi ins:outs|control ins:outs|flags|file|index|id".
std::vector<Found> scanClap (const std::string& clapFile, const juce::File& folder, std::string& whyNot)
{
    const auto request = folder.getChildFile ("scan-request.txt");
    const auto log = folder.getChildFile ("qtractor_plugin_scan.log").getFullPathName().toStdString();
    request.replaceWithText ("CLAP:" + juce::String (clapFile) + "\n");
    // The request file is the helper's standard input; the paths are arguments, never shell text.
    const auto status = runToEnd ({ "/bin/sh", "-c", "exec \"$0\" < \"$1\"", KOV_QTRACTOR_PLUGIN_SCAN, request.getFullPathName().toStdString() },
                                  {}, log, 60.0);
    const auto text = readFile (log);
    if (status != 0)
    {
        whyNot = "qtractor_plugin_scan " + (status ? "ended with status " + std::to_string (*status) : std::string ("did not end"))
                 + ":\n" + text;
        return {};
    }
    std::vector<Found> found;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
    {
        juce::StringArray fields;
        fields.addTokens (juce::String (line), "|", "");
        if (fields.size() < 7 || fields[0] != "CLAP")
            continue;
        Found plugin;
        plugin.name = fields[1].toStdString();
        plugin.inputs = fields[2].upToFirstOccurrenceOf (":", false, false).getIntValue();
        plugin.outputs = fields[2].fromFirstOccurrenceOf (":", false, false).getIntValue();
        found.push_back (plugin);
    }
    if (found.empty())
        whyNot = "qtractor_plugin_scan found nothing in " + clapFile + ":\n" + text;
    return found;
}

// The folders of one row's runs.
struct Folders
{
    const ScratchFolder& scratch;
    juce::File home, runtime, lv2, clap, empty, session;
    std::string messagesLog;

    explicit Folders (const ScratchFolder& s)
        : scratch (s),
          home (s.get().getChildFile ("home")),
          runtime (s.get().getChildFile ("runtime")),
          lv2 (s.get().getChildFile ("plugins/lv2")),
          clap (s.get().getChildFile ("plugins/clap")),
          empty (s.get().getChildFile ("plugins/none")),
          session (s.get().getChildFile ("session")),
          messagesLog (s.path ("qtractor-messages.log"))
    {
        for (const auto& folder : { home, runtime, lv2, clap, empty, session })
            folder.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }
};

// Qtractor with one session open: started, played, saved and quit, each wait bounded; anything
// it did not do goes into `failure` with its logs.
class Qtractor
{
public:
    Qtractor (const Folders& f, const PrivateDisplay& display, const JackServer& server, const std::string& sessionFile, int run)
        : folders (f), logPath (f.scratch.path ("qtractor-" + juce::String (run) + ".log"))
    {
        const EnvironmentChanges environment {
            { "HOME", f.home.getFullPathName().toStdString() },
            { "XDG_CONFIG_HOME", f.home.getChildFile (".config").getFullPathName().toStdString() },
            { "XDG_CACHE_HOME", f.home.getChildFile (".cache").getFullPathName().toStdString() },
            { "XDG_DATA_HOME", f.home.getChildFile (".local/share").getFullPathName().toStdString() },
            { "XDG_RUNTIME_DIR", f.runtime.getFullPathName().toStdString() },
            { "XDG_CONFIG_DIRS", f.empty.getFullPathName().toStdString() },
            { "DISPLAY", display.display() },
            { "XAUTHORITY", display.authority() },
            { "WAYLAND_DISPLAY", std::nullopt },
            { "JACK_DEFAULT_SERVER", server.name() },
            { "JACK_NO_START_SERVER", "1" },
            { "JACK_NO_AUDIO_RESERVATION", "1" },
            { "LD_PRELOAD", KOV_ALSA_SEQUENCER_STAND_IN },
            { "LV2_PATH", f.lv2.getFullPathName().toStdString() },
            { "CLAP_PATH", f.clap.getFullPathName().toStdString() },
            { "LADSPA_PATH", f.empty.getFullPathName().toStdString() },
            { "DSSI_PATH", f.empty.getFullPathName().toStdString() },
            { "VST_PATH", f.empty.getFullPathName().toStdString() },
            { "LXVST_PATH", f.empty.getFullPathName().toStdString() },
            { "NSM_URL", std::nullopt },
            { "LADISH_APP_NAME", std::nullopt },
            { "SESSION_MANAGER", std::nullopt },
        };
        messagesBefore = readFile (f.messagesLog).size();
        process = std::make_unique<ChildProcess> (std::vector<std::string> { "qtractor", sessionFile }, environment, logPath,
                                                  logPath, ChildProcess::Stop::kill);
    }

    // A Qtractor that has not quit by now is killed (the process was started to be).
    ~Qtractor() = default;

    const std::string& failure() const { return whyNot; }

    // Waits until Qtractor has opened the session and made each bus's ports.
    bool waitUntilOpen (const JackTransportRecorder& recorder, const std::vector<std::string>& buses)
    {
        return waitFor ("open the session and make its buses' ports", startSeconds, [&] {
            const auto messages = newMessages();
            if (messages.find ("engine could not be started") != std::string::npos)
            {
                fail ("could not start its engine");
                return true; // no use waiting
            }
            if (messages.find ("Open session") == std::string::npos)
                return false;
            for (const auto& bus : buses)
                for (int channel = 1; channel <= 2; ++channel)
                    if (! recorder.portExists (portName (bus, channel)))
                        return false;
            return true;
        });
    }

    static std::string portName (const std::string& bus, int channel) { return "Qtractor:" + bus + "/out_" + std::to_string (channel); }

    // Saves the session where it was opened from (LADISH level 1: SIGUSR1) and waits until it
    // says so in its messages.
    bool save()
    {
        const auto saves = count (newMessages(), "Save session");
        process->signal (SIGUSR1);
        if (! waitFor ("save the session", saveSeconds, [&] { return count (newMessages(), "Save session") > saves; }))
            return false;
        // It says "Save session" after a save that failed too.
        return newMessages().find ("could not be saved") == std::string::npos || fail ("could not save the session");
    }

    // SIGTERM: Qtractor closes the session and quits, as it does for a session manager.
    bool quit()
    {
        const auto status = process->terminate (quitSeconds);
        if (! status)
            return fail ("did not quit within " + std::to_string ((int) quitSeconds) + " s of SIGTERM");
        if (*status != 0)
            return fail ("ended with status " + std::to_string (*status) + " on SIGTERM");
        return true;
    }

    bool fail (const std::string& what)
    {
        if (whyNot.empty())
            whyNot = "Qtractor " + what + ".\nIts output:\n" + tail (readFile (logPath)) + "\nIts messages:\n" + tail (newMessages());
        return false;
    }

    bool running()
    {
        if (const auto status = process->waitForExit (0.0))
            return fail (*status == 127 ? "could not be run (is Debian's qtractor installed?)"
                                        : "ended with status " + std::to_string (*status));
        return true;
    }

private:
    template <typename Condition>
    bool waitFor (const std::string& what, double seconds, Condition done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (! done())
        {
            if (! running())
                return false;
            if (std::chrono::steady_clock::now() > deadline)
                return fail ("did not " + what + " within " + std::to_string ((int) seconds) + " s");
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return whyNot.empty();
    }

    std::string newMessages() const
    {
        const auto text = readFile (folders.messagesLog);
        return text.size() > messagesBefore ? text.substr (messagesBefore) : std::string();
    }

    static size_t count (const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
            ++n;
        return n;
    }

    const Folders& folders;
    std::string logPath, whyNot;
    size_t messagesBefore = 0;
    std::unique_ptr<ChildProcess> process;
};

// The three tracks every session holds: the gate as set, the gate with its BYPASS on, and the
// gate switched off by Qtractor itself; each into a bus of its own.
struct Tracks
{
    std::vector<q::Track> tracks;
    std::vector<std::string> buses() const
    {
        std::vector<std::string> names;
        for (const auto& t : tracks)
            names.push_back (t.bus);
        return names;
    }
};

// What one Qtractor run played into each bus; `disturbed` if the server had an xrun or the
// transport moved while it played.
struct Played
{
    std::string failure;
    std::map<std::string, Audio> buses;
    bool disturbed = false;
};

// Plays the session in a fresh Qtractor and records every bus; saves it first if asked.
Played playOnce (const Folders& folders, const PrivateDisplay& display, const JackServer& server, const std::string& sessionFile,
                 const std::vector<std::string>& buses, bool save, int run)
{
    Played played;
    JackTransportRecorder recorder (server.name(), "kov-recorder", (int) buses.size() * 2, frames, period);
    if (! recorder.failure().empty())
    {
        played.failure = recorder.failure();
        return played;
    }
    Qtractor qtractor (folders, display, server, sessionFile, run);
    if (! qtractor.waitUntilOpen (recorder, buses))
    {
        played.failure = qtractor.failure();
        return played;
    }
    for (size_t b = 0; b < buses.size(); ++b)
        for (int channel = 0; channel < 2; ++channel)
            if (! recorder.connect (Qtractor::portName (buses[b], channel + 1), (int) b * 2 + channel))
            {
                played.failure = "cannot connect " + Qtractor::portName (buses[b], channel + 1);
                return played;
            }

    if (! recorder.record (playSeconds))
    {
        qtractor.running();
        played.failure = qtractor.failure().empty()
                             ? "the transport did not roll through the session within " + std::to_string ((int) playSeconds) + " s"
                             : qtractor.failure();
        return played;
    }
    played.disturbed = recorder.xruns() > 0 || recorder.jumps() > 0;
    if ((save && ! qtractor.save()) || ! qtractor.quit())
    {
        played.failure = qtractor.failure();
        return played;
    }
    for (size_t b = 0; b < buses.size(); ++b)
        played.buses[buses[b]] = { recorder.recording()[b * 2], recorder.recording()[b * 2 + 1] };
    return played;
}

// jackd's dummy driver on a busy machine now and then runs a cycle late, and a cycle a client
// missed is heard as such: a run that had an xrun is made again, three times at most, and the
// last one counts. `session` is what the session file holds before each try (empty: as it is).
Played play (const Folders& folders, const PrivateDisplay& display, const JackServer& server, const juce::File& sessionFile,
             const std::string& session, const std::vector<std::string>& buses, bool save, int run)
{
    for (int attempt = 1;; ++attempt)
    {
        if (! session.empty() && ! sessionFile.replaceWithText (session))
            return { "cannot write " + sessionFile.getFullPathName().toStdString(), {}, false };
        auto played = playOnce (folders, display, server, sessionFile.getFullPathName().toStdString(), buses, save, run * 10 + attempt);
        if (! played.failure.empty() || ! played.disturbed || attempt == 3)
            return played;
    }
}
} // namespace

DawRun runQtractor (Format format)
{
    DawRun run;
#ifndef KOV_CLAP_BUNDLE
    if (format == Format::clap)
    {
        run.failure = "no CLAP bundle in this tree";
        return run;
    }
    const std::string bundle = KOV_LV2_BUNDLE;
#else
    const std::string bundle = format == Format::clap ? KOV_CLAP_BUNDLE : KOV_LV2_BUNDLE;
#endif
    if (format == Format::vst3)
    {
        run.failure = "Debian builds Qtractor 0.9.31 without VST3";
        return run;
    }
    ScratchFolder scratch;
    Folders folders (scratch);
    const juce::File source (bundle);
    const auto pluginFolder = format == Format::clap ? folders.clap : folders.lv2;
    const auto copy = pluginFolder.getChildFile (source.getFileName());
    if (! (source.isDirectory() ? source.copyDirectoryTo (copy) : source.copyFileTo (copy)))
    {
        run.failure = "cannot copy " + bundle + " into " + pluginFolder.getFullPathName().toStdString();
        return run;
    }

    run.found = format == Format::clap ? scanClap (copy.getFullPathName().toStdString(), scratch.get(), run.failure)
                                       : scanLv2 (folders.lv2.getFullPathName().toStdString(), scratch.get(), run.failure);
    if (! run.failure.empty())
        return run;

    if (! q::writeSettings (folders.home, folders.lv2.getFullPathName().toStdString(), folders.clap.getFullPathName().toStdString(),
                            folders.empty.getFullPathName().toStdString(), folders.messagesLog))
    {
        run.failure = "the run's folders hold characters Qtractor's settings file would misread: " + scratch.path();
        return run;
    }

    run.input = burstsOverNoise (2, frames - silenceBefore - silenceAfter, rate);
    for (auto& channel : run.input)
    {
        channel.insert (channel.begin(), (size_t) silenceBefore, 0.0f);
        channel.resize ((size_t) frames, 0.0f);
    }
    const auto clip = folders.session.getChildFile ("input.wav");
    if (! writeFloatWave (clip.getFullPathName().toStdString(), run.input, rate))
    {
        run.failure = "cannot write " + clip.getFullPathName().toStdString();
        return run;
    }

    // The played track's settings: the factory preset chosen (LV2: the state the bundle's preset
    // holds, as choosing it in Qtractor leaves it; CLAP has no presets Qtractor can choose, so the
    // same values typed, in the processor's state). Its BYPASS track: those values and BYPASS on.
    const auto setValues = heldSettings (false), bypassedValues = heldSettings (true);
    run.wanted = setValues;
    const auto stateOf = [&] (const std::map<std::string, float>& values) {
        const auto bytes = q::processorState (values);
        if (format == Format::clap)
            return q::compressedBase64 (bytes);
        const auto turtle = q::lv2StateHolding (bytes);
        return q::compressedBase64 ({ turtle.toRawUTF8(), turtle.getNumBytesAsUTF8() });
    };
    const auto presetState = [&] {
        if (format == Format::clap)
            return stateOf (setValues);
        const auto turtle = q::lv2StateChoosingProgram (1); // "Drum Tight"
        return q::compressedBase64 ({ turtle.toRawUTF8(), turtle.getNumBytesAsUTF8() });
    }();
    Tracks plan { { { "Gate", "Master", true, presetState },
                    { "Bypassed", "Bypassed", true, stateOf (bypassedValues) },
                    { "Deactivated", "Deactivated", false, presetState } } };

    const auto sessionFile = folders.session.getChildFile ("kov-gate.qtr");
    const auto plugin = format == Format::clap ? copy.getFullPathName().toStdString() : std::string ("urn:kovaudio:gate");
    const auto session = q::sessionXml (format, plugin, clip.getFullPathName().toStdString(), frames, rate, plan.tracks);

    const PrivateDisplay display (scratch.path());
    if (! display.failure().empty())
    {
        run.failure = display.failure();
        return run;
    }
    JackServer server (period, rate, scratch.path());
    if (! server.failure().empty())
    {
        run.failure = server.failure();
        return run;
    }

    auto first = play (folders, display, server, sessionFile, session, plan.buses(), true, 1);
    if (! first.failure.empty())
    {
        run.failure = first.failure;
        return run;
    }
    run.played = first.buses["Master"];
    run.bypassed = first.buses["Bypassed"];
    run.deactivated = first.buses["Deactivated"];

    // What Qtractor saved: each track's plug-in state as it stored it, read as the processor's
    // values, and its own switch.
    const auto saved = q::savedPlugins (sessionFile, run.failure);
    if (! run.failure.empty())
        return run;
    const auto valuesSaved = [&] (const std::string& track) -> std::map<std::string, float> {
        const auto found = saved.find (track);
        if (found == saved.end())
            return {};
        const auto bytes = q::fromCompressedBase64 (found->second.stateValue);
        if (! bytes)
            return {};
        if (format == Format::clap)
            return q::valuesIn (*bytes);
        const auto state = q::processorStateInLv2State (bytes->toString());
        return state ? q::valuesIn (*state) : std::map<std::string, float> {};
    };
    run.saved = valuesSaved ("Gate");
    run.wanted["Bypassed track: bypass"] = 1.0f;
    if (const auto values = valuesSaved ("Bypassed"); values.count (params::bypassId) > 0)
        run.saved["Bypassed track: bypass"] = values.at (params::bypassId);
    run.wanted["Deactivated track: activated"] = 0.0f;
    if (const auto found = saved.find ("Deactivated"); found != saved.end() && found->second.activated)
        run.saved["Deactivated track: activated"] = *found->second.activated ? 1.0f : 0.0f;

    // The label Qtractor saves for the plug-in it loaded is its name with spaces made underscores:
    // the plug-in the session played is the one found (and, as the test wrote no label, the file
    // is the one Qtractor saved).
    if (! run.found.empty())
        run.wanted["label " + juce::String (run.found[0].name).replaceCharacter (' ', '_').toStdString()] = 1.0f;
    if (const auto found = saved.find ("Gate"); found != saved.end())
        run.saved["label " + found->second.label] = 1.0f;

    auto second = play (folders, display, server, sessionFile, {}, plan.buses(), false, 2);
    if (! second.failure.empty())
    {
        run.failure = second.failure;
        return run;
    }
    run.reopened = second.buses["Master"];

    GateModel model;
    model.sampleRate = rate;
    run.model = run.input;
    const juce::ScopedNoDenormals noDenormals; // as the processor
    model.process (run.model, 0, frames, gateSettings (setValues));
    return run;
}
} // namespace kov::test::daw
