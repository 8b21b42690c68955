#include "DawRun.h"

#include "ChildProcess.h"
#include "GateModel.h"
#include "ParameterTable.h"
#include "ScratchFolder.h"
#include "TestSignals.h"
#include "Vst3ComponentState.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

// Ardour 7.3 as Debian ships it, headless: every step is a run of its Lua session tool
// ardour7-lua on the "None (Dummy)" backend, in a home of the row's own with only the row's
// bundle in it. The steps: Ardour's scan and a new session with a stereo track; the test's file
// on that track; the plug-in added from the scan, a factory preset from Ardour's list and
// settings through Ardour's controls, bounces with processing, save and close; the session
// opened again and bounced once more.
namespace kov::test::daw
{
namespace
{
constexpr int sampleRate = 48000;
constexpr int frames = 2 * sampleRate;
constexpr const char* trackName = "Gate";
constexpr const char* sessionName = "session";
constexpr const char* ardourLua = "/usr/bin/ardour7-lua";
constexpr const char* ardourLibraries = "/usr/lib/ardour7";
constexpr const char* vst3Scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
constexpr double stepTimeoutSeconds = 120.0;

// What the row sets: a factory preset from Ardour's list, then two knobs through Ardour's
// controls. The preset's values are written out here, not taken from the product's table, so a
// wrong value there shows.
constexpr const char* presetName = "Drum Tight";
const std::pair<const kov::params::FloatParameter*, float> presetValues[] = {
    { &kov::params::threshold, -30.0f }, { &kov::params::range, 70.0f }, { &kov::params::attack, 0.3f },
    { &kov::params::hold, 20.0f },       { &kov::params::release, 60.0f },
};
const std::pair<const kov::params::FloatParameter*, float> typedValues[] = {
    { &kov::params::threshold, -27.5f },
    { &kov::params::release, 85.0f },
};

std::string quoted (const std::string& text)
{
    std::string lua = "\"";
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            lua += '\\', lua += (char) c;
        else if (c < 0x20 || c == 0x7f)
            lua += '\\', lua += std::to_string ((int) c);
        else
            lua += (char) c;
    }
    return lua + "\"";
}

// A float exactly, as Lua reads a number.
std::string exactly (float value)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", (double) value);
    return text;
}

std::string tail (const std::string& text, size_t length = 6000)
{
    return text.size() <= length ? text : "..." + text.substr (text.size() - length);
}

struct Settings
{
    std::map<std::string, float> held; // what the processor holds, by parameter ID
    GateSettings gate;
};

// What the plug-in holds after the preset and the typed values: JUCE's range arithmetic on the
// values set, as the processor takes them.
Settings wantedSettings()
{
    std::map<std::string, float> values;
    for (const auto& [parameter, value] : presetValues)
        values[parameter->id] = value;
    for (const auto& [parameter, value] : typedValues)
        values[parameter->id] = value;

    Settings s;
    for (const auto& parameter : kov::params::floatParameters)
        s.held[parameter.id] = kov::params::heldValue (parameter, values.at (parameter.id));
    s.held[kov::params::bypassId] = 0.0f;
    s.gate = { s.held.at ("threshold"), s.held.at ("range"), s.held.at ("attack"), s.held.at ("hold"), s.held.at ("release") };
    return s;
}

// The model on the input, from a fresh gate, or from one that silence has left fully closed.
Audio modelOutput (const Audio& input, const GateSettings& settings, bool startClosed)
{
    const juce::ScopedNoDenormals flushDenormals; // as the plug-in runs
    GateModel model;
    model.sampleRate = sampleRate;
    if (startClosed)
        model.gain = nearestExp10 (std::fabs (settings.rangeDb) / -20.0f);
    auto output = input;
    model.process (output, 0, frames, settings);
    return output;
}

// Frames of silence after which a fresh gate has closed for good: gain at the floor, no hold
// left, the detector at zero. Ardour's idle cycles are given more than that between steps.
int framesToClose (const GateSettings& settings)
{
    const juce::ScopedNoDenormals flushDenormals;
    GateModel model;
    model.sampleRate = sampleRate;
    const float floorGain = nearestExp10 (std::fabs (settings.rangeDb) / -20.0f);
    constexpr int block = 256;
    Audio silence (2, std::vector<float> (block, 0.0f));
    int n = 0;
    while (! (juce::exactlyEqual (model.gain, floorGain) && model.holdCounter == 0 && model.envelope == 0.0f) && n < 60 * sampleRate)
        model.process (silence, 0, block, settings), n += block;
    return n;
}

// A bounce: one mono file per channel, in floats as Ardour writes them.
std::optional<Audio> readBounce (const std::vector<std::string>& paths, std::string& error)
{
    Audio audio;
    for (const auto& path : paths)
    {
        SF_INFO info {};
        SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
        if (file == nullptr)
        {
            error = "cannot read " + path;
            return std::nullopt;
        }
        if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT || info.channels != 1 || info.samplerate != sampleRate)
        {
            sf_close (file);
            error = path + " is not mono float audio at the session's rate";
            return std::nullopt;
        }
        std::vector<float> samples ((size_t) info.frames);
        samples.resize ((size_t) sf_readf_float (file, samples.data(), info.frames));
        sf_close (file);
        audio.push_back (std::move (samples));
    }
    return audio;
}

// The track's file as Ardour's import embeds one: both channels' sources are the file itself,
// a whole-file region lists it and a region of it sits at the start of the track's playlist.
// ardour7-lua has no import of its own (that is the editor's), so the test writes what the
// import would into the saved session, and Ardour reads the file from there.
std::string embedInput (const juce::File& session, const std::string& input, int numFrames)
{
    auto root = juce::XmlDocument::parse (session);
    if (root == nullptr || ! root->hasTagName ("Session"))
        return "cannot read " + session.getFullPathName().toStdString();
    auto* sources = root->getChildByName ("Sources");
    auto* regions = root->getChildByName ("Regions");
    auto* playlists = root->getChildByName ("Playlists");
    auto* playlist = playlists != nullptr ? playlists->getChildByAttribute ("name", trackName) : nullptr;
    if (sources == nullptr || regions == nullptr || playlist == nullptr)
        return "the new session has no sources, regions or track playlist";

    auto lastId = root->getStringAttribute ("id-counter").getLargeIntValue();
    const auto nextId = [&lastId] { return juce::String (++lastId); };

    juce::StringArray sourceIds;
    for (int channel = 0; channel < 2; ++channel)
    {
        auto* source = sources->createNewChildElement ("Source");
        source->setAttribute ("name", juce::String (input));
        source->setAttribute ("type", "audio");
        source->setAttribute ("flags", "");
        sourceIds.add (nextId());
        source->setAttribute ("id", sourceIds[channel]);
        source->setAttribute ("natural-position", "a0");
        source->setAttribute ("channel", channel);
        source->setAttribute ("origin", "");
        source->setAttribute ("gain", "1");
    }

    // Positions and lengths in Ardour's superclock (282240000 per second), fades off, unity gain.
    const auto superclocks = juce::String ((juce::int64) numFrames * (282240000 / sampleRate));
    const auto describe = [&] (juce::XmlElement& region, bool wholeFile)
    {
        const std::pair<const char*, juce::String> attributes[] = {
            { "name", "input" }, { "type", "audio" }, { "channels", "2" }, { "whole-file", wholeFile ? "1" : "0" },
            { "import", "1" }, { "external", "1" }, { "start", "a0" }, { "length", "a" + superclocks + "@a0" },
            { "sync-position", "a0" }, { "muted", "0" }, { "opaque", "1" }, { "locked", "0" },
            { "envelope-active", "0" }, { "default-fade-in", "0" }, { "default-fade-out", "0" },
            { "fade-in-active", "0" }, { "fade-out-active", "0" }, { "scale-amplitude", "1" }, { "stretch", "1" },
            { "shift", "1" }, { "layering-index", "0" }, { "id", nextId() },
        };
        for (const auto& [name, value] : attributes)
            region.setAttribute (name, value);
        for (int channel = 0; channel < 2; ++channel)
        {
            region.setAttribute ("source-" + juce::String (channel), sourceIds[channel]);
            region.setAttribute ("master-source-" + juce::String (channel), sourceIds[channel]);
        }
    };
    describe (*regions->createNewChildElement ("Region"), true);
    describe (*playlist->createNewChildElement ("Region"), false);
    root->setAttribute ("id-counter", juce::String (lastId));

    return root->writeTo (session) ? std::string() : "cannot write " + session.getFullPathName().toStdString();
}

// The component's state inside Ardour's VST3 chunk, which has Steinberg's preset layout: "VST3",
// a version, the class ID (32 characters) and the offset of a list ("List", a count, then an
// ID, offset and size for each part); the component's part is "Comp".
std::optional<juce::MemoryBlock> componentStateIn (const juce::MemoryBlock& chunk)
{
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto size = chunk.getSize();
    const auto integer = [bytes] (size_t at)
    {
        std::int64_t v;
        std::memcpy (&v, bytes + at, sizeof (v));
        return (size_t) juce::ByteOrder::swapIfBigEndian (v);
    };
    constexpr size_t listOffsetAt = 4 + 4 + 32, entrySize = 4 + 8 + 8;
    if (size < listOffsetAt + 8 || std::memcmp (bytes, "VST3", 4) != 0)
        return std::nullopt;
    const auto list = integer (listOffsetAt);
    if (list > size - 8 || std::memcmp (bytes + list, "List", 4) != 0)
        return std::nullopt;
    std::int32_t entries;
    std::memcpy (&entries, bytes + list + 4, sizeof (entries));
    for (size_t e = 0; e < (size_t) std::max (entries, 0) && list + 8 + (e + 1) * entrySize <= size; ++e)
    {
        const auto entry = list + 8 + e * entrySize;
        const auto offset = integer (entry + 4), length = integer (entry + 12);
        if (std::memcmp (bytes + entry, "Comp", 4) == 0 && offset <= size && length <= size - offset)
            return juce::MemoryBlock (bytes + offset, length);
    }
    return std::nullopt;
}

// The processor's bytes as the saved session holds them: in the VST3 insert's chunk, or in the
// LV2 state file of the insert's state folder.
std::optional<juce::MemoryBlock> savedProcessorBytes (const juce::File& folder, Format format, std::string& error)
{
    const auto session = juce::XmlDocument::parse (folder.getChildFile (juce::String (sessionName) + ".ardour"));
    juce::XmlElement* insert = nullptr;
    if (session != nullptr)
        if (auto* routes = session->getChildByName ("Routes"))
            for (auto* route : routes->getChildIterator())
                for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
                    if (processor->getStringAttribute ("type") == (format == Format::vst3 ? "vst3" : "lv2"))
                        insert = processor;
    if (insert == nullptr)
    {
        error = "the saved session has no insert of the plug-in";
        return std::nullopt;
    }

    if (format == Format::vst3)
    {
        const auto* vst3 = insert->getChildByName ("vst3");
        const auto* chunk = vst3 != nullptr ? vst3->getChildByName ("chunk") : nullptr;
        juce::MemoryOutputStream decoded;
        if (chunk == nullptr || ! juce::Base64::convertFromBase64 (decoded, chunk->getAllSubText().trim()))
        {
            error = "the saved VST3 insert has no chunk";
            return std::nullopt;
        }
        if (const auto component = componentStateIn (decoded.getMemoryBlock()))
            return kov::host::processorBytesOf (*component);
        error = "the saved VST3 chunk holds no component state";
        return std::nullopt;
    }

    const auto* lv2 = insert->getChildByName ("lv2");
    const auto stateFile = folder.getChildFile ("plugins")
                               .getChildFile (insert->getStringAttribute ("id"))
                               .getChildFile (lv2 != nullptr ? lv2->getStringAttribute ("state-dir") : juce::String())
                               .getChildFile ("state.ttl");
    const auto text = stateFile.loadFileAsString();
    const auto property = text.indexOf ("<urn:kovaudio:gate:StateString>");
    const auto open = text.indexOfChar (property, '"'), close = text.indexOfChar (open + 1, '"');
    juce::MemoryBlock bytes;
    if (property < 0 || open < 0 || close < 0 || ! bytes.fromBase64Encoding (text.substring (open + 1, close)))
    {
        error = "no state text in " + stateFile.getFullPathName().toStdString();
        return std::nullopt;
    }
    return bytes;
}

std::map<std::string, float> parameterValues (const juce::MemoryBlock& bytes)
{
    std::map<std::string, float> values;
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    for (const auto& child : tree)
        if (child.hasType ("PARAM"))
            values[child.getProperty ("id").toString().toStdString()] = (float) (double) child.getProperty ("value");
    return values;
}

std::vector<std::string> fields (const std::string& line)
{
    std::vector<std::string> result;
    std::stringstream stream (line);
    for (std::string field; std::getline (stream, field, '\t');)
        result.push_back (field);
    return result;
}

class ArdourRun
{
public:
    explicit ArdourRun (Format f) : format (f)
    {
        for (const auto* folder : { "home/.config", "home/.cache", "home/.local/share", "home/.lv2", "home/.vst3",
                                    "home/.ladspa", "home/.vst", "home/.dssi", "runtime", "tmp", "logs" })
            scratch.get().getChildFile (folder).createDirectory();
        ::chmod (scratch.path ("runtime").c_str(), 0700);

        const auto home = scratch.path ("home");
        environment = {
            { "HOME", home },
            { "XDG_CONFIG_HOME", home + "/.config" },
            { "XDG_CACHE_HOME", home + "/.cache" },
            { "XDG_DATA_HOME", home + "/.local/share" },
            { "XDG_RUNTIME_DIR", scratch.path ("runtime") },
            { "TMPDIR", scratch.path ("tmp") },
            // Only the row's bundle: lilv reads LV2_PATH alone, and Ardour lists a VST3 only
            // once its scanner has written the bundle's entry into this home's cache.
            { "LV2_PATH", home + "/.lv2" },
            { "LADSPA_PATH", home + "/.ladspa" },
            { "VST_PATH", home + "/.vst" },
            { "LXVST_PATH", home + "/.vst" },
            { "DSSI_PATH", home + "/.dssi" },
            { "DISPLAY", std::nullopt },
            { "WAYLAND_DISPLAY", std::nullopt },
            { "JACK_DEFAULT_SERVER", std::nullopt },
        };
    }

    DawRun run()
    {
        DawRun result;
        result.failure = steps (result);
        return result;
    }

private:
    std::string steps (DawRun& result)
    {
        if (! juce::File (ardourLua).existsAsFile())
            return std::string ("no ") + ardourLua + ": the DAW tests need Debian's ardour package (make test installs it)";
        const auto wanted = wantedSettings();
        const auto settle = framesToClose (wanted.gate) + sampleRate / 2;

        // The row's bundle where a user puts it, and for VST3 Ardour's scanner run on it as
        // Ardour runs it on a new bundle: it writes the plug-in's entry into Ardour's cache.
        const auto bundle = juce::File (format == Format::vst3 ? KOV_VST3_BUNDLE : KOV_LV2_BUNDLE);
        const auto installed = scratch.get()
                                   .getChildFile (format == Format::vst3 ? "home/.vst3" : "home/.lv2")
                                   .getChildFile (bundle.getFileName());
        if (! bundle.copyDirectoryTo (installed))
            return "cannot copy " + bundle.getFullPathName().toStdString();
        // Ardour takes its cache entry for stale unless it is newer than the module, and its
        // scanner stamps the entry in whole seconds: the bundle is dated a little before the
        // scan, as one installed before Ardour looks at it.
        const juce::Time installedAt ((juce::Time::currentTimeMillis() / 1000 - 2) * 1000);
        for (const auto& file : installed.findChildFiles (juce::File::findFilesAndDirectories, true))
            file.setLastModificationTime (installedAt);
        installed.setLastModificationTime (installedAt);
        if (format == Format::vst3)
            if (auto error = runProgram ("scan", { vst3Scanner, installed.getFullPathName().toStdString() }); ! error.empty())
                return error;

        result.input = burstsOverNoise (2, frames, sampleRate, 20270102);
        const auto input = scratch.path ("input.wav");
        if (! writeFloatWave (input, result.input, sampleRate))
            return "cannot write " + input;

        std::string output;
        if (auto error = runStep ("create", settle, output); ! error.empty())
            return error;
        for (const auto& line : lines (output, "FOUND"))
        {
            if (line.size() != 9)
                return "cannot read Ardour's plug-in list: " + output;
            // Ardour reads the system's LADSPA folders whatever LADSPA_PATH says; KOV GATE has no
            // LADSPA plug-in, and none of those is the row's.
            if (line[2] == "LADSPA")
                continue;
            result.found.push_back ({ line[3], line[4], line[5], std::atoi (line[6].c_str()), std::atoi (line[7].c_str()) });
            if (line[2] != (format == Format::vst3 ? "VST3" : "LV2"))
                return "Ardour lists " + line[3] + " as " + line[2] + " in a home with only the row's bundle";
            // Ardour names a VST3 by its module (an LV2 only by its URI, from LV2_PATH alone).
            if (format == Format::vst3 && ! juce::File (line[8]).isAChildOf (installed))
                return "Ardour's " + line[3] + " is " + line[8] + ", not the row's bundle";
        }

        const auto sessionFile = sessionFolder().getChildFile (juce::String (sessionName) + ".ardour");
        if (auto error = embedInput (sessionFile, input, frames); ! error.empty())
            return error;

        if (auto error = runStep ("play", settle, output); ! error.empty())
            return error;
        std::map<std::string, std::vector<std::string>> bounces;
        for (const auto& line : lines (output, "BOUNCE"))
            if (line.size() > 2)
                bounces[line[2]] = std::vector<std::string> (line.begin() + 3, line.end());

        std::string error;
        const auto saved = savedProcessorBytes (sessionFolder(), format, error);
        if (! saved)
            return error;
        result.saved = parameterValues (*saved);
        result.wanted = wanted.held;

        if (error = runStep ("reopen", settle, output); ! error.empty())
            return error;
        for (const auto& line : lines (output, "BOUNCE"))
            if (line.size() > 2)
                bounces[line[2]] = std::vector<std::string> (line.begin() + 3, line.end());

        const std::pair<const char*, Audio*> outputs[] = {
            { "played", &result.played },           { "bypassed", &result.bypassed },       { "switchedOff", &result.switchedOff },
            { "deactivated", &result.deactivated }, { "reactivated", &result.reactivated }, { "reopened", &result.reopened },
        };
        for (const auto& [label, audio] : outputs)
        {
            const auto paths = bounces.find (label);
            if (paths == bounces.end())
                return std::string ("Ardour made no bounce \"") + label + "\"";
            auto read = readBounce (paths->second, error);
            if (! read)
                return error;
            *audio = std::move (*read);
        }

        result.model = modelOutput (result.input, wanted.gate, false);
        if (format == Format::lv2)
        {
            // Ardour's bounce hands an LV2 plug-in its new block length and nothing else, and
            // JUCE's LV2 activate does nothing either, so the gate meets the bounce as the silence
            // of Ardour's idle cycles left it: closed. From where a fresh gate and a closed one
            // agree for good, the fresh model must hold; before it, the closed one does.
            result.modelAsStarted = modelOutput (result.input, wanted.gate, true);
            result.exactFrom = 0;
            for (size_t ch = 0; ch < result.model.size(); ++ch)
                for (int i = frames - 1; i >= 0; --i)
                    if (std::memcmp (&result.model[ch][(size_t) i], &result.modelAsStarted[ch][(size_t) i], sizeof (float)) != 0)
                    {
                        result.exactFrom = std::max (result.exactFrom, i + 1);
                        break;
                    }
            result.notExact = "Ardour's bounce starts an LV2 plug-in where its last audio left it (it only sets the new block "
                              "length; JUCE's LV2 activate does nothing): the gate starts closed by Ardour's idle silence, the "
                              "model fresh and open, until the first burst opens both fully at frame "
                              + std::to_string (result.exactFrom);
        }
        return {};
    }

    juce::File sessionFolder() const { return scratch.get().getChildFile ("session"); }

    std::string runProgram (const std::string& label, const std::vector<std::string>& command)
    {
        auto changes = environment;
        changes["LD_LIBRARY_PATH"] = ardourLibraries;
        const auto log = scratch.path ("logs/" + juce::String (label));
        ChildProcess child (command, changes, log, log, ChildProcess::Stop::kill);
        const auto status = child.waitForExit (stepTimeoutSeconds);
        if (status == 0)
            return {};
        return label + ": " + (status ? "ended with status " + std::to_string (*status) : "did not end in time")
               + "; its log:\n" + tail (readFile (log));
    }

    // One run of ardour7-lua on the script with this step's `row` in front of it.
    std::string runStep (const std::string& step, int settle, std::string& output)
    {
        const bool vst3 = format == Format::vst3;
        std::ostringstream row;
        row << "row = {\n"
            << "  step = " << quoted (step) << ",\n"
            << "  folder = " << quoted (sessionFolder().getFullPathName().toStdString()) << ",\n"
            << "  name = " << quoted (sessionName) << ",\n"
            << "  track = " << quoted (trackName) << ",\n"
            << "  rate = " << sampleRate << ",\n"
            << "  frames = " << frames << ",\n"
            << "  settle = " << settle << ",\n"
            << "  arrive = " << 8 * 1024 << ",\n" // eight of the Dummy backend's cycles
            << "  plugin = \"KOV GATE\",\n"
            << "  type = ARDOUR.PluginType." << (vst3 ? "VST3" : "LV2") << ",\n"
            << "  preset = " << quoted (presetName) << ",\n"
            << "  settings = {\n";
        // VST3 controls run 0..1 along the plug-in's own scale; LV2 properties take plain values.
        for (const auto& [parameter, value] : typedValues)
            row << "    { id = " << quoted (parameter->id) << ", value = "
                << exactly (vst3 ? kov::params::convertTo0to1 (*parameter, value) : value) << " },\n";
        row << "  },\n}\n\n";

        const auto script = scratch.get().getChildFile ("logs/" + juce::String (step) + ".lua");
        const auto text = juce::File (KOV_ARDOUR_SESSION_SCRIPT).loadFileAsString();
        if (text.isEmpty() || ! script.replaceWithText (juce::String (row.str()) + text))
            return "cannot write the script for " + step;

        const auto log = scratch.path ("logs/" + juce::String (step) + ".out");
        ChildProcess child ({ ardourLua, script.getFullPathName().toStdString() }, environment, log, log, ChildProcess::Stop::kill);
        const auto status = child.waitForExit (stepTimeoutSeconds);
        output = readFile (log);
        if (status == 0 && ! lines (output, "DONE").empty())
            return {};
        const auto how = status ? "ended with status " + std::to_string (*status)
                                : "did not end in " + std::to_string ((int) stepTimeoutSeconds) + " s";
        return "ardour7-lua, step \"" + step + "\": " + how + "; its log:\n" + tail (output);
    }

    static std::vector<std::vector<std::string>> lines (const std::string& output, const std::string& word)
    {
        std::vector<std::vector<std::string>> result;
        std::stringstream stream (output);
        for (std::string line; std::getline (stream, line);)
            if (auto f = fields (line); f.size() >= 2 && f[0] == "KOV" && f[1] == word)
                result.push_back (std::move (f));
        return result;
    }

    Format format;
    ScratchFolder scratch;
    EnvironmentChanges environment;
};
} // namespace

DawRun runArdour (Format format)
{
    if (format == Format::vst3 || format == Format::lv2)
        return ArdourRun (format).run();
    DawRun unsupported;
    unsupported.failure = "Ardour 7.3 hosts VST3 and LV2, not this format";
    return unsupported;
}
} // namespace kov::test::daw
