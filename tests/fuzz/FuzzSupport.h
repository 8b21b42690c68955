#pragma once

#include "Lv2Gate.h"
#include "StateRules.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// What the format fuzzers check after every input.
namespace kov::fuzz
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A plain trap: the fuzzer reports it with a stack trace and keeps the input.
inline void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// The state a plug-in saved: bytes that read back as a tree which writes the same bytes, a tree
// of ours with nothing our state never holds (every value finite) and a child for every
// parameter. (A value may lie outside its parameter's range: the framework limits it when it
// applies it, and keeps it in the tree as it came when the limited value is the one the parameter
// already has. The processor's own fuzzer checks the parameters themselves.)
inline void requireOnlyWhatOurStateHolds (const juce::MemoryBlock& processorBytes)
{
    const auto tree = juce::ValueTree::readFromData (processorBytes.getData(), processorBytes.getSize());
    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    require (written.getMemoryBlock() == processorBytes);
    require (tree.hasType ("PARAMETERS"));
    require (! kov::test::holdsWhatOurStateNever (tree));

    for (const auto& row : kov::test::lv2::parameters)
        require (tree.getChildWithProperty ("id", row.id).isValid());
}

// A loud decaying burst, then a quiet tail: whatever threshold and times the state sets, the
// gate sees levels on both sides of it within the block.
inline juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (3);
    for (int i = 0; i < blockSize; ++i)
    {
        const float burst = i < blockSize / 2 ? 0.9f * std::exp (-8.0f * (float) i / (float) blockSize) : 0.0f;
        const float tone = std::sin (0.07f * (float) i);
        const float noise = 1.0e-5f * (2.0f * random.nextFloat() - 1.0f);
        buffer.setSample (0, i, burst * tone + noise);
        buffer.setSample (1, i, -0.5f * burst * tone + noise);
    }
    return buffer;
}

inline void requireFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            require (std::isfinite (buffer.getSample (ch, i)));
}

} // namespace kov::fuzz
