#include "BenchProgramme.h"
#include "BenchMeasure.h"
#include "BenchReport.h"
#include "ClapHost.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>


// The built "KOV GATE.clap", loaded as a CLAP host loads it (dlopen, clap_entry, the plug-in
// factory, an instance with a host offering what Bitwig Studio and REAPER offer), timed per block
// through its process call on the same programme as the other formats, beside them in the
// summary ("Hosted/CLAP/...").
namespace
{
constexpr double sampleRate = kov::bench::programmeSampleRate;
constexpr int blockSizes[] = { 32, 64, 512 };
constexpr int extraInstances = 6;

const kov::host::ClapModule* module (std::string& error)
{
    static std::string openError;
    static const auto opened = kov::host::ClapModule::open (kov::host::builtClapFile(), openError);
    error = openError;
    return opened.get();
}

// Activated and processing at the block size, as a host has it while it plays.
std::unique_ptr<kov::host::ClapInstance> preparedInstance (std::uint32_t blockSize, std::string& error)
{
    const auto* clap = module (error);
    if (clap == nullptr)
        return nullptr;
    auto instance = kov::host::ClapInstance::create (*clap, kov::host::ClapHost::Offer::likeBitwigAndReaper(), error);
    if (instance == nullptr)
        return nullptr;
    if (! instance->activate (sampleRate, 1, blockSize))
    {
        error = "activate refused";
        return nullptr;
    }
    const kov::host::ClapHost::AudioThreadScope audioThread;
    instance->startProcessing();
    return instance;
}

void processBlock (kov::host::ClapInstance& instance, juce::AudioBuffer<float>& block) noexcept
{
    instance.process (block.getArrayOfReadPointers(), block.getArrayOfWritePointers(), 2,
                      static_cast<std::uint32_t> (block.getNumSamples()));
}

// The plug-in must do the bare processBlock's work: at its defaults both give the same bits over
// the whole programme.
bool matchesBare (kov::host::ClapInstance& instance, int blockSize)
{
    const auto& source = kov::bench::programme (2);
    juce::AudioBuffer<float> viaClap (source), viaBare (source);
    {
        const kov::host::ClapHost::AudioThreadScope audioThread;
        kov::bench::processInBlocks (viaClap, blockSize, [&] (juce::AudioBuffer<float>& block) { processBlock (instance, block); });
    }

    GateProcessor bare;
    bare.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    kov::bench::processInBlocks (viaBare, blockSize, [&] (juce::AudioBuffer<float>& block) { bare.processBlock (block, midi); });

    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (viaClap.getReadPointer (ch), viaBare.getReadPointer (ch), sizeof (float) * static_cast<size_t> (source.getNumSamples())) != 0)
            return false;
    return true;
}

void clapGate (benchmark::State& state, int blockSize)
{
    std::string error;
    auto instance = preparedInstance (static_cast<std::uint32_t> (blockSize), error);
    if (instance == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }
    if (! matchesBare (*instance, blockSize))
    {
        state.SkipWithError ("the CLAP plug-in's output differs from processBlock's");
        return;
    }
    const kov::host::ClapHost::AudioThreadScope audioThread;
    instance->reset(); // the check left the gate where the programme ended
    kov::bench::runOverProgramme (state, 2, blockSize, [&] (juce::AudioBuffer<float>& block) { processBlock (*instance, block); });
}

void furtherInstance (benchmark::State& state)
{
    std::string error;
    const auto inUse = preparedInstance (512, error);
    if (inUse == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }
    for (auto _ : state)
    {
        auto instance = kov::host::ClapInstance::create (*module (error), kov::host::ClapHost::Offer::likeBitwigAndReaper(), error);
        benchmark::DoNotOptimize (instance.get());

        state.PauseTiming();
        if (instance == nullptr)
            state.SkipWithError (error.c_str());
        instance.reset();
        state.ResumeTiming();
    }
}
} // namespace

namespace kov::bench
{
// As for the other formats: the module's loading and first instance once, then what further
// instances and their windows add to the resident memory (the first window is opened first, so
// what every window shares is not counted against one). It runs while the other formats'
// instances and editors are still open, so it reuses none of the memory they would free.
void measureClapLoading()
{
    auto start = std::chrono::steady_clock::now();
    std::string error;
    const auto* clap = module (error);
    recordFigure ("Hosted/CLAP/scan", "real_time_s", secondsSince (start));
    if (clap == nullptr)
    {
        noteSetting (juce::String ("CLAP: ") + error);
        return;
    }

    start = std::chrono::steady_clock::now();
    auto first = preparedInstance (512, error);
    recordFigure ("Hosted/CLAP/firstInstance", "real_time_s", secondsSince (start));
    if (first == nullptr)
    {
        noteSetting (juce::String ("CLAP: ") + error);
        return;
    }

    std::vector<std::unique_ptr<kov::host::ClapInstance>> instances;
    const auto before = residentBytes();
    for (int i = 0; i < extraInstances; ++i)
        if (auto instance = preparedInstance (512, error))
            instances.push_back (std::move (instance));
    if (instances.empty())
        return;
    const auto perInstance = static_cast<double> (instances.size());
    recordFigure ("Hosted/CLAP/memory", "instance_bytes", (residentBytes() - before) / perInstance);

    if (! first->openGui (0, 0))
        return;
    kov::host::ClapHost::runMainLoopFor (500);
    const auto beforeEditors = residentBytes();
    for (auto& instance : instances)
        instance->openGui (0, 0);
    kov::host::ClapHost::runMainLoopFor (500);
    recordFigure ("Hosted/CLAP/memory", "editor_bytes", (residentBytes() - beforeEditors) / perInstance);

    for (auto& instance : instances)
        instance->closeGui();
    first->closeGui();
    kov::host::ClapHost::runMainLoopFor (100);
}

void registerClapBenchmarks()
{
    for (const int blockSize : blockSizes)
        benchmark::RegisterBenchmark (("Hosted/CLAP/stereo/" + std::to_string (blockSize)).c_str(), clapGate, blockSize)
            ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Hosted/CLAP/furtherInstance", furtherInstance)->Unit (benchmark::kMillisecond);
}
} // namespace kov::bench
