#include "BenchSignal.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double signalSeconds = 10.0;
constexpr juce::int64 signalSeed = 48000;
constexpr int blockSizes[] = { 64, 512 };

// juce::dsp::NoiseGate set as close to our defaults as it goes: threshold -40 dB,
// attack 1 ms, release 100 ms; a steep ratio stands in for the 60 dB range.
constexpr float juceThresholdDb = -40.0f;
constexpr float juceRatio = 10.0f;
constexpr float juceAttackMs = 1.0f;
constexpr float juceReleaseMs = 100.0f;

// The floor: one gain multiply over every sample, the least a gate can cost.
constexpr float floorGain = 0.5f;

const juce::AudioBuffer<float>& programme()
{
    static const auto signal = kov::bench::makeBurstsOverNoiseBed (sampleRate, signalSeconds, signalSeed);
    return signal;
}

// Each iteration runs the whole programme through `process`, block by block, in place.
// Restoring the untouched programme before each pass is not timed.
template <typename Process>
void runOverProgramme (benchmark::State& state, int blockSize, Process&& process)
{
    const auto& source = programme();
    const int numChannels = source.getNumChannels();
    const int numFrames = source.getNumSamples();
    juce::AudioBuffer<float> work (numChannels, numFrames);

    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (source, true);
        state.ResumeTiming();

        for (int start = 0; start < numFrames; start += blockSize)
        {
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, start,
                                            std::min (blockSize, numFrames - start));
            process (block);
        }

        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * numFrames);
    // Seconds per stereo frame (shown with an SI prefix: "5.4n" is 5.4 ns).
    state.counters["per_frame"] = benchmark::Counter (static_cast<double> (numFrames),
                                                      benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}

void kovGate (benchmark::State& state, int blockSize)
{
    GateProcessor gate;
    gate.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    runOverProgramme (state, blockSize, [&] (juce::AudioBuffer<float>& block) { gate.processBlock (block, midi); });
}

void juceNoiseGate (benchmark::State& state, int blockSize)
{
    juce::dsp::NoiseGate<float> gate;
    gate.setThreshold (juceThresholdDb);
    gate.setRatio (juceRatio);
    gate.setAttack (juceAttackMs);
    gate.setRelease (juceReleaseMs);
    gate.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });

    runOverProgramme (state, blockSize, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        gate.process (juce::dsp::ProcessContextReplacing<float> (audio));
    });
}

void gainFloor (benchmark::State& state, int blockSize)
{
    runOverProgramme (state, blockSize, [] (juce::AudioBuffer<float>& block) { block.applyGain (floorGain); });
}

// Registered block size by block size, so the three appear side by side.
const bool registered = [] {
    for (const int blockSize : blockSizes)
    {
        const auto name = [blockSize] (const char* what) { return (juce::String (what) + "/" + juce::String (blockSize)).toStdString(); };
        benchmark::RegisterBenchmark (name ("KovGate").c_str(), kovGate, blockSize)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (name ("JuceNoiseGate").c_str(), juceNoiseGate, blockSize)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (name ("GainFloor").c_str(), gainFloor, blockSize)->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
