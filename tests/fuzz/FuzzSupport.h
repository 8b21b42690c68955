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
// of ours with nothing our state never holds, a child for every parameter and every value it
// holds within its parameter's range. (A child without a value is one whose parameter took its
// default from a state that named no value. The framework keeps a restored value as it came when
// the value it took, limited to the range, compares equal to it as a float: 90.000000002 for a
// range ending at 90, say.)
inline void requireOnlyWhatOurStateHolds (const juce::MemoryBlock& processorBytes)
{
    const auto tree = juce::ValueTree::readFromData (processorBytes.getData(), processorBytes.getSize());
    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    require (written.getMemoryBlock() == processorBytes);
    require (tree.hasType ("PARAMETERS"));
    require (! kov::test::holdsWhatOurStateNever (tree));

    for (const auto& row : kov::test::lv2::parameters)
    {
        const auto child = tree.getChildWithProperty ("id", row.id);
        require (child.isValid());
        if (child.hasProperty ("value"))
        {
            const auto value = static_cast<double> (child.getProperty ("value"));
            require (std::isfinite (value));
            const auto taken = static_cast<float> (value);
            require (juce::approximatelyEqual (taken, juce::jlimit (row.minimum, row.maximum, taken)));
        }
    }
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
