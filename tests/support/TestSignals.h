/*
 * Makes repeatable test input as channels[channel][sample], the layout GateModel processes in
 * place. Noise comes from a generator seeded by the caller, so the same arguments give the same
 * samples on every run.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace kov::test
{
// Bursts of a decaying tone over a quiet noise bed: it opens, holds, releases and closes the gate.
inline std::vector<std::vector<float>> burstsOverNoise (int numChannels, int numSamples, double sampleRate, juce::int64 seed = 1)
{
    juce::Random random (seed);
    std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    // At 48000 Hz a burst starts every 12000 samples and lasts 2880.
    const int burstPeriod = (int) (sampleRate * 0.25);
    const int burstLength = (int) (sampleRate * 0.06);

    for (int i = 0; i < numSamples; ++i)
    {
        const int inPeriod = i % burstPeriod;
        // The decay ends near 0.5 * e^-6 = 0.0012, below the noise peak of 0.002, so cutting the
        // burst off there leaves no audible step. The sine runs on i, not inPeriod.
        const float burst = inPeriod < burstLength
                                ? 0.5f * std::exp (-6.0f * (float) inPeriod / (float) burstLength)
                                      * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / (float) sampleRate)
                                : 0.0f;
        // Noise is drawn per channel within a sample, so channels differ and changing their number
        // changes the sequence.
        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch][(size_t) i] = burst * (ch == 0 ? 1.0f : 0.7f) + 0.002f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return channels;
}

// White noise in sections, each of its own length and peak level, one after another.
struct NoiseSection
{
    double seconds;
    float level;
};

inline std::vector<std::vector<float>> noiseSections (int numChannels, double sampleRate, const std::vector<NoiseSection>& sections,
                                                      juce::int64 seed = 1)
{
    juce::Random random (seed);
    std::vector<std::vector<float>> channels ((size_t) numChannels);
    // Section lengths are truncated to whole samples: 0.001 s at 44100 Hz gives 44.
    for (const auto& section : sections)
        for (int i = 0; i < (int) (section.seconds * sampleRate); ++i)
            for (auto& channel : channels)
                channel.push_back (section.level * (random.nextFloat() * 2.0f - 1.0f));
    return channels;
}

inline std::vector<std::vector<float>> constant (int numChannels, int numSamples, float value)
{
    return std::vector<std::vector<float>> ((size_t) numChannels, std::vector<float> ((size_t) numSamples, value));
}
} // namespace kov::test
