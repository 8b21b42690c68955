#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kov::bench
{
// Stereo programme material for a gate: bursts of tone and noise, from near the threshold to
// loud, over a quiet noise bed. The same samples for the same arguments on every machine.
juce::AudioBuffer<float> makeBurstsOverNoiseBed (double sampleRate, double seconds, juce::int64 seed);
} // namespace kov::bench
