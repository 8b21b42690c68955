#include "RecursionFloor.h"

#include <cmath>

namespace kov::bench
{
namespace
{
float coefficient (float ms, double sampleRate)
{
    return expf (-1.0f / static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate));
}

template <int NumChannels>
void run (RecursionFloor& f, float* const* channels, int numSamples) noexcept
{
    const float threshold = f.threshold, floorGain = f.floorGain, attack = f.attack, release = f.release, envelopeCoeff = f.envelopeCoeff;
    float env = f.envelope;
    float g = f.gain;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = std::fabs (channels[0][i]);
        if constexpr (NumChannels == 2)
        {
            const float right = std::fabs (channels[1][i]);
            peak = right > peak ? right : peak;
        }

        env = peak > env ? peak : peak + (env - peak) * envelopeCoeff;
        const float target = env >= threshold ? 1.0f : floorGain;
        g = target + (g - target) * (target > g ? attack : release);

        for (int ch = 0; ch < NumChannels; ++ch)
            channels[ch][i] = g * channels[ch][i];
    }

    f.envelope = env;
    f.gain = g;
}
} // namespace

RecursionFloor::RecursionFloor (double sampleRate, float thresholdDb, float rangeDb, float attackMs, float releaseMs) noexcept
    : threshold (exp10f (thresholdDb / 20.0f)),
      floorGain (exp10f (std::fabs (rangeDb) / -20.0f)),
      attack (coefficient (attackMs, sampleRate)),
      release (coefficient (releaseMs, sampleRate)),
      envelopeCoeff (coefficient (5.0f, sampleRate))
{
}

void RecursionFloor::process (juce::AudioBuffer<float>& block) noexcept
{
    if (block.getNumChannels() == 1)
        run<1> (*this, block.getArrayOfWritePointers(), block.getNumSamples());
    else
        run<2> (*this, block.getArrayOfWritePointers(), block.getNumSamples());
}
} // namespace kov::bench
