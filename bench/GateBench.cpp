#include "BenchProgramme.h"
#include "BenchReport.h"
#include "LspGate.h"
#include "PluginProcessor.h"
#include "RecursionFloor.h"
#include "dsp/CorrectlyRounded.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using kov::bench::processInBlocks;
using kov::bench::programme;
using kov::bench::runOverProgramme;

constexpr double sampleRate = kov::bench::programmeSampleRate;
constexpr int blockSizes[] = { 64, 512 };
constexpr int channelCounts[] = { 1, 2 };

// KOV GATE's defaults, which every other gate is set as close to as it goes.
constexpr float thresholdDb = -40.0f;
constexpr float rangeDb = 60.0f;
constexpr float attackMs = 1.0f;
constexpr float releaseMs = 100.0f;
constexpr float juceNoiseGateRatio = 10.0f; // juce::dsp::NoiseGate has a ratio, not a range

std::unique_ptr<GateProcessor> makeKovGate (int numChannels, int blockSize, float holdMs)
{
    auto gate = std::make_unique<GateProcessor>();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    gate->setBusesLayout (layout);
    gate->apvts.getRawParameterValue ("hold")->store (holdMs);
    gate->prepareToPlay (sampleRate, blockSize);
    return gate;
}

void kovGate (benchmark::State& state, int numChannels, int blockSize)
{
    auto gate = makeKovGate (numChannels, blockSize, 50.0f);
    juce::MidiBuffer midi;
    runOverProgramme (state, numChannels, blockSize, [&] (juce::AudioBuffer<float>& block) { gate->processBlock (block, midi); });
}

// The floor is only honest if it does the gate's arithmetic: with hold at 0 both must give the
// same bits for the whole programme.
bool floorMatchesGate (int numChannels, int blockSize)
{
    const auto& source = programme (numChannels);
    juce::AudioBuffer<float> viaGate (source), viaFloor (source);

    auto gate = makeKovGate (numChannels, blockSize, 0.0f);
    juce::MidiBuffer midi;
    processInBlocks (viaGate, blockSize, [&] (juce::AudioBuffer<float>& block) { gate->processBlock (block, midi); });

    const juce::ScopedNoDenormals noDenormals;
    kov::bench::RecursionFloor floor (sampleRate, thresholdDb, rangeDb, attackMs, releaseMs);
    processInBlocks (viaFloor, blockSize, [&] (juce::AudioBuffer<float>& block) { floor.process (block); });

    for (int ch = 0; ch < numChannels; ++ch)
        if (std::memcmp (viaGate.getReadPointer (ch), viaFloor.getReadPointer (ch), sizeof (float) * static_cast<size_t> (source.getNumSamples())) != 0)
            return false;
    return true;
}

void runFloor (benchmark::State& state, int numChannels, int blockSize, bool arrives)
{
    // Flushing denormals for the whole run, not per block, spares the floor the guard's cost.
    const juce::ScopedNoDenormals noDenormals;
    kov::bench::RecursionFloor floor (sampleRate, thresholdDb, rangeDb, attackMs, releaseMs, arrives);
    runOverProgramme (state, numChannels, blockSize, [&] (juce::AudioBuffer<float>& block) { floor.process (block); });
}

void recursionFloor (benchmark::State& state, int numChannels, int blockSize)
{
    if (! floorMatchesGate (numChannels, blockSize))
    {
        state.SkipWithError ("the floor's output differs from KOV GATE's with hold 0");
        return;
    }
    runFloor (state, numChannels, blockSize, true);
}

// The floor as the gate was before a step that moves nothing reached its target: beside the
// floor, what that comparison costs.
void recursionFloorStalling (benchmark::State& state, int numChannels, int blockSize)
{
    runFloor (state, numChannels, blockSize, false);
}

void juceNoiseGate (benchmark::State& state, int numChannels, int blockSize)
{
    juce::dsp::NoiseGate<float> gate;
    gate.setThreshold (thresholdDb);
    gate.setRatio (juceNoiseGateRatio);
    gate.setAttack (attackMs);
    gate.setRelease (releaseMs);
    gate.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (numChannels) });

    runOverProgramme (state, numChannels, blockSize, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        gate.process (juce::dsp::ProcessContextReplacing<float> (audio));
    });
}

void lspGate (benchmark::State& state, int numChannels, int blockSize)
{
    juce::String error;
    auto gate = kov::bench::loadLspGate (numChannels, sampleRate, blockSize, error);
    if (gate == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    kov::bench::noteSetting ("LSP Gate " + juce::String (numChannels == 1 ? "Mono" : "Stereo") + ": " + kov::bench::describeLspSettings (*gate));

    juce::MidiBuffer midi;
    runOverProgramme (state, numChannels, blockSize, [&] (juce::AudioBuffer<float>& block) { gate->processBlock (block, midi); });
}

// The gate's own exponentials beside the C library's, per call, on what the gate meets when a
// knob moves: threshold and range gains (10^x, x in [-4.5, 0]) and coefficients (e^x, x the
// -1 / period of attacks from 0.1 to 100 ms at 48 kHz).
template <typename Function>
void exponentials (benchmark::State& state, Function function, bool ofTen)
{
    std::vector<float> arguments (1024);
    for (size_t i = 0; i < arguments.size(); ++i)
        arguments[i] = ofTen ? -4.5f * (float) i / 1024.0f : -1.0f / (0.0001f * (float) (i + 1) * 48.0f);
    for (auto _ : state)
        for (const float x : arguments)
            benchmark::DoNotOptimize (function (x));
    state.SetItemsProcessed (state.iterations() * (int64_t) arguments.size());
}
} // namespace

namespace kov::bench
{
// Registered layout by layout and block size by block size, so the gates appear side by side.
void registerGateBenchmarks()
{
    for (const int numChannels : channelCounts)
        for (const int blockSize : blockSizes)
        {
            const auto add = [&] (const char* gate, void (*run) (benchmark::State&, int, int)) {
                benchmark::RegisterBenchmark (gateBenchmarkName (gate, numChannels, blockSize).c_str(), run, numChannels, blockSize)
                    ->Unit (benchmark::kMillisecond);
            };
            add (kovGateName, kovGate);
            add (floorName, recursionFloor);
            add (stallingFloorName, recursionFloorStalling);
            add (noiseGateName, juceNoiseGate);
            add (lspName, lspGate);
        }

    benchmark::RegisterBenchmark ("Exp10/nearest", exponentials<float (*) (float) noexcept>, kov::dsp::correctlyRoundedExp10, true);
    benchmark::RegisterBenchmark ("Exp10/library", exponentials<float (*) (float)>, ::exp10f, true);
    benchmark::RegisterBenchmark ("Exp/nearest", exponentials<float (*) (float) noexcept>, kov::dsp::correctlyRoundedExp, false);
    benchmark::RegisterBenchmark ("Exp/library", exponentials<float (*) (float)>, ::expf, false);

    // Beside the hosted plug-in at its smallest block (HostedBench.cpp, ClapBench.cpp), which the
    // table above lacks: processBlock, and the floor the CLAP plug-in is held to there.
    benchmark::RegisterBenchmark (gateBenchmarkName (kovGateName, 2, 32).c_str(), kovGate, 2, 32)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark (gateBenchmarkName (floorName, 2, 32).c_str(), recursionFloor, 2, 32)->Unit (benchmark::kMillisecond);
}
} // namespace kov::bench
