/*
 * Runs the gate's recursion sample by sample, in place, as a lower bound for its cost. The
 * constructor turns decibels and milliseconds into gains and one-pole coefficients, and process
 * picks the loop built for the channel count and arrival rule. Envelope and gain carry over
 * between calls, so consecutive blocks continue one signal.
 */
#include "RecursionFloor.h"

#include "dsp/CorrectlyRounded.h"

#include <cmath>
#include <functional>

namespace kov::bench
{
namespace
{
// For 1 ms at 48 kHz this is exp(-1/48), about 0.97938: the share of the distance left after one
// sample.
float coefficient (float ms, double sampleRate)
{
    return kov::dsp::correctlyRoundedExp (-1.0f / static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate));
}

template <int NumChannels, bool Arrives>
void run (RecursionFloor& f, float* const* channels, int numSamples) noexcept
{
    // Local copies spare the loop reloading members that a write to the float channels might
    // alias; the state is stored back at the end.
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

        // Rises to a new peak at once and decays towards a lower one.
        env = peak > env ? peak : peak + (env - peak) * envelopeCoeff;
        const float target = env >= threshold ? 1.0f : floorGain;
        // Two arms and a branch where the step arrives, as in the gate: g++ would otherwise blend
        // in a coefficient or a gain, which lengthens every step of the gain's chain.
        float stepped;
        if (target > g)
            stepped = target + (g - target) * attack;
        else
            stepped = target + (g - target) * release;
        if constexpr (Arrives)
        {
            // Near the target a step can round away to nothing, which would leave the gain stuck
            // just short of it.
            if (std::equal_to<float>() (stepped, g))
            {
                g = target;
                asm volatile ("");
            }
            else
            {
                g = stepped;
            }
        }
        else
        {
            g = stepped;
        }

        for (int ch = 0; ch < NumChannels; ++ch)
            channels[ch][i] = g * channels[ch][i];
    }

    f.envelope = env;
    f.gain = g;
}
} // namespace

// The sign of rangeDb is ignored: 60 and -60 both give a floor gain of 0.001.
RecursionFloor::RecursionFloor (double sampleRate, float thresholdDb, float rangeDb, float attackMs, float releaseMs, bool arrivesAtTarget) noexcept
    : threshold (kov::dsp::correctlyRoundedExp10 (thresholdDb / 20.0f)),
      floorGain (kov::dsp::correctlyRoundedExp10 (std::fabs (rangeDb) / -20.0f)),
      attack (coefficient (attackMs, sampleRate)),
      release (coefficient (releaseMs, sampleRate)),
      envelopeCoeff (coefficient (5.0f, sampleRate)),
      arrives (arrivesAtTarget)
{
}

// Any count but 1 takes the stereo loop, which needs two channels and leaves further ones
// untouched.
void RecursionFloor::process (juce::AudioBuffer<float>& block) noexcept
{
    auto* const* channels = block.getArrayOfWritePointers();
    const int n = block.getNumSamples();
    if (block.getNumChannels() == 1)
        arrives ? run<1, true> (*this, channels, n) : run<1, false> (*this, channels, n);
    else
        arrives ? run<2, true> (*this, channels, n) : run<2, false> (*this, channels, n);
}
} // namespace kov::bench
