#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace kov::bench
{
inline constexpr double programmeSampleRate = 48000.0;

// The 10 s of programme every gate is timed on, in stereo, or its left channel alone.
const juce::AudioBuffer<float>& programme (int numChannels);

// Runs `work` through `process` in place, block by block.
template <typename Process>
void processInBlocks (juce::AudioBuffer<float>& work, int blockSize, Process&& process)
{
    const int numFrames = work.getNumSamples();
    for (int start = 0; start < numFrames; start += blockSize)
    {
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), start,
                                        std::min (blockSize, numFrames - start));
        process (block);
    }
}

// Each iteration runs the whole programme through `process`, block by block, in place.
// Restoring the untouched programme before each pass is not timed.
template <typename Process>
void runOverProgramme (benchmark::State& state, int numChannels, int blockSize, Process&& process)
{
    const auto& source = programme (numChannels);
    const int numFrames = source.getNumSamples();
    juce::AudioBuffer<float> work (numChannels, numFrames);

    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (source, true);
        state.ResumeTiming();

        processInBlocks (work, blockSize, process);

        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * numFrames);
    // Seconds per frame (shown with an SI prefix: "3.4n" is 3.4 ns).
    state.counters["per_frame"] = benchmark::Counter (static_cast<double> (numFrames),
                                                      benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}
} // namespace kov::bench
