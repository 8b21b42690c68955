#include "BenchProgramme.h"
#include "BenchMeasure.h"
#include "BenchReport.h"
#include "EditorWindow.h"
#include "Lv2Format.h"
#include "MessageLoop.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace
{
constexpr double sampleRate = kov::bench::programmeSampleRate;
constexpr int blockSizes[] = { 32, 64, 512 };
constexpr int extraInstances = 6; // how many further instances the memory figures average over

// A format the built plug-in is timed through, loaded the way a host of that format loads it.
struct HostedFormat
{
    const char* name;                                             // in the benchmark names: "VST3"
    juce::String fileOrIdentifier;                                // what the format's scan is given
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> createFormat;
};

// One line per format: another bundle of the same plug-in is timed beside these by adding its
// line here and its hosting switch in bench/CMakeLists.txt.
const std::vector<HostedFormat>& hostedFormats()
{
    static const std::vector<HostedFormat> formats {
        { "VST3", KOV_VST3_BUNDLE, [] { return std::unique_ptr<juce::AudioPluginFormat> (new juce::VST3PluginFormat()); } },
        { "LV2", KOV_LV2_BUNDLE, [] { return kov::host::makeLv2FormatIgnoringHome(); } },
    };
    return formats;
}

// A format object and the plug-in's description from its scan, kept for the whole run, as a host
// keeps its plug-in list.
struct Scanned
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    juce::String error;

    std::unique_ptr<juce::AudioPluginInstance> instantiate (int blockSize)
    {
        if (format == nullptr)
            return nullptr;
        return format->createInstanceFromDescription (description, sampleRate, blockSize, error);
    }
};

Scanned& scanned (const HostedFormat& hosted)
{
    static std::map<juce::String, Scanned> all;
    auto& entry = all[hosted.name];
    if (entry.format == nullptr && entry.error.isEmpty())
    {
        entry.format = hosted.createFormat();
        juce::OwnedArray<juce::PluginDescription> found;
        entry.format->findAllTypesForFile (found, hosted.fileOrIdentifier);
        if (found.isEmpty())
        {
            entry.error = juce::String ("no plug-in found in ") + hosted.fileOrIdentifier;
            entry.format.reset();
        }
        else
        {
            entry.description = *found.getFirst();
        }
    }
    return entry;
}

std::string hostedName (const HostedFormat& hosted, const std::string& what)
{
    return std::string ("Hosted/") + hosted.name + "/" + what;
}

std::unique_ptr<juce::AudioPluginInstance> preparedInstance (const HostedFormat& hosted, int blockSize, juce::String& error)
{
    auto& scan = scanned (hosted);
    auto instance = scan.instantiate (blockSize);
    if (instance == nullptr)
    {
        error = scan.error.isNotEmpty() ? scan.error : juce::String ("the plug-in did not load");
        return nullptr;
    }
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

// The hosted plug-in must do the bare processBlock's work: at the same (default) settings both
// give the same bits over the whole programme.
bool hostedMatchesBare (juce::AudioPluginInstance& hosted, int blockSize)
{
    const auto& source = kov::bench::programme (2);
    juce::AudioBuffer<float> viaHost (source), viaBare (source);
    juce::MidiBuffer midi;
    kov::bench::processInBlocks (viaHost, blockSize, [&] (juce::AudioBuffer<float>& block) { hosted.processBlock (block, midi); });

    GateProcessor bare;
    bare.prepareToPlay (sampleRate, blockSize);
    kov::bench::processInBlocks (viaBare, blockSize, [&] (juce::AudioBuffer<float>& block) { bare.processBlock (block, midi); });

    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (viaHost.getReadPointer (ch), viaBare.getReadPointer (ch), sizeof (float) * static_cast<size_t> (source.getNumSamples())) != 0)
            return false;
    return true;
}

// The built plug-in through the format's host, stereo, on the programme every gate is timed on.
void hostedGate (benchmark::State& state, const HostedFormat& hosted, int blockSize)
{
    juce::String error;
    auto instance = preparedInstance (hosted, blockSize, error);
    if (instance == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    if (! hostedMatchesBare (*instance, blockSize))
    {
        state.SkipWithError ("the hosted plug-in's output differs from processBlock's");
        return;
    }
    instance->prepareToPlay (sampleRate, blockSize); // the check left the gate where the programme ended

    juce::MidiBuffer midi;
    kov::bench::runOverProgramme (state, 2, blockSize, [&] (juce::AudioBuffer<float>& block) { instance->processBlock (block, midi); });
}

// Creating one more instance while another is in use: the module is loaded already.
void furtherInstance (benchmark::State& state, const HostedFormat& hosted)
{
    juce::String error;
    const auto inUse = preparedInstance (hosted, 512, error);
    if (inUse == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    for (auto _ : state)
    {
        auto instance = scanned (hosted).instantiate (512);
        benchmark::DoNotOptimize (instance.get());

        state.PauseTiming();
        if (instance == nullptr)
            state.SkipWithError ("the plug-in did not load");
        instance.reset();
        state.ResumeTiming();
    }
}
} // namespace

namespace kov::bench
{
// Loading happens once per process, so it is timed once, before any benchmark runs: the scan, the
// first instance (which loads the module), then what further instances add to the resident memory,
// without and with their editors open. The first instance's editor is opened before the editor
// figure is taken, so that fonts and caches every editor shares are not counted against one.
// `whileOpen` measures the formats JUCE does not host, before these instances go.
void measureHostedLoading (void (*whileOpen)())
{
    // Every format's instances and editors stay until the end: memory one format freed would
    // otherwise be reused by the next, whose instances would then seem to cost nothing.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<kov::host::EditorWindow>> editors;

    for (const auto& hosted : hostedFormats())
    {
        auto start = std::chrono::steady_clock::now();
        auto& scan = scanned (hosted);
        recordFigure (hostedName (hosted, "scan"), "real_time_s", secondsSince (start));

        start = std::chrono::steady_clock::now();
        auto first = scan.instantiate (512);
        recordFigure (hostedName (hosted, "firstInstance"), "real_time_s", secondsSince (start));
        if (first == nullptr)
        {
            noteSetting (juce::String (hosted.name) + ": " + (scan.error.isNotEmpty() ? scan.error : "the plug-in did not load"));
            continue;
        }
        first->prepareToPlay (sampleRate, 512);
        auto& firstInstance = *instances.emplace_back (std::move (first));

        const auto before = residentBytes();
        const auto firstFurther = instances.size();
        for (int i = 0; i < extraInstances; ++i)
            if (auto instance = scan.instantiate (512))
            {
                instance->prepareToPlay (sampleRate, 512);
                instances.push_back (std::move (instance));
            }
        const auto further = instances.size() - firstFurther;
        if (further == 0)
            continue;
        const auto perInstance = static_cast<double> (further);
        recordFigure (hostedName (hosted, "memory"), "instance_bytes", (residentBytes() - before) / perInstance);

        editors.push_back (std::make_unique<kov::host::EditorWindow> (firstInstance));
        kov::host::runMessagesFor (500);
        const auto beforeEditors = residentBytes();
        for (auto i = firstFurther; i < instances.size(); ++i)
            editors.push_back (std::make_unique<kov::host::EditorWindow> (*instances[i]));
        kov::host::runMessagesFor (500);
        recordFigure (hostedName (hosted, "memory"), "editor_bytes", (residentBytes() - beforeEditors) / perInstance);
    }

    whileOpen();
    editors.clear();
    kov::host::runMessagesFor (100);
}

void registerHostedBenchmarks()
{
    for (const auto& hosted : hostedFormats())
    {
        for (const int blockSize : blockSizes)
            benchmark::RegisterBenchmark (hostedName (hosted, "stereo/" + std::to_string (blockSize)).c_str(), hostedGate, hosted, blockSize)
                ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (hostedName (hosted, "furtherInstance").c_str(), furtherInstance, hosted)
            ->Unit (benchmark::kMillisecond);
    }
}

std::vector<std::string> hostedFormatNames()
{
    std::vector<std::string> names;
    for (const auto& hosted : hostedFormats())
        names.emplace_back (hosted.name);
    names.emplace_back ("CLAP"); // through a host of our own (ClapBench.cpp): JUCE hosts no CLAP
    return names;
}
} // namespace kov::bench
