#pragma once

// An independent, deliberately plain model of the gate, written from the design's rules:
// single precision, coefficient period formed in double then rounded, exponentials rounded to
// the nearest float (by MPFR), and a smoothing step that moves nothing reaching its target.
// The processor must match it to the bit.

#include "NearestFloat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kov::test
{
struct GateSettings
{
    float thresholdDb = -40.0f;
    float rangeDb = 60.0f;
    float attackMs = 1.0f;
    float holdMs = 50.0f;
    float releaseMs = 100.0f;
};

inline float modelCoefficient (float ms, double sampleRate)
{
    const double period = static_cast<double> (ms) * 0.001 * sampleRate;
    const float p = static_cast<float> (period);
    return nearestExp (-1.0f / p);
}

struct GateModel
{
    double sampleRate = 48000.0;
    float envelope = 0.0f;
    float gain = 1.0f;
    int holdCounter = 0;
    float lastGainReductionDb = 0.0f;

    // channels[ch][i], processed in place
    void process (std::vector<std::vector<float>>& channels, int start, int count, const GateSettings& s)
    {
        const float thresholdGain = nearestExp10 (s.thresholdDb / 20.0f);
        const float floorGain = nearestExp10 (std::fabs (s.rangeDb) / -20.0f);
        const float attackCoeff = modelCoefficient (s.attackMs > 0.1f ? s.attackMs : 0.1f, sampleRate);
        const float releaseCoeff = modelCoefficient (s.releaseMs > 1.0f ? s.releaseMs : 1.0f, sampleRate);
        const float envelopeCoeff = modelCoefficient (5.0f, sampleRate);
        const int holdSamples = static_cast<int> (static_cast<double> (s.holdMs) * 0.001 * sampleRate);

        for (int i = start; i < start + count; ++i)
        {
            float peak = 0.0f;
            for (auto& ch : channels)
            {
                const float a = std::fabs (ch[(size_t) i]);
                if (a > peak)
                    peak = a;
            }
            // An infinite peak counts as the largest finite level, so it decays like any other.
            peak = std::min (peak, std::numeric_limits<float>::max());

            if (peak > envelope)
                envelope = peak;
            else
                envelope = peak + (envelope - peak) * envelopeCoeff;

            float target = floorGain;
            if (envelope >= thresholdGain)
            {
                holdCounter = holdSamples;
                target = 1.0f;
            }
            else if (holdCounter > 0)
            {
                holdCounter -= 1;
                target = 1.0f;
            }

            const float k = target > gain ? attackCoeff : releaseCoeff;
            const float stepped = target + (gain - target) * k;
            gain = stepped == gain ? target : stepped;

            for (auto& ch : channels)
                ch[(size_t) i] = gain * ch[(size_t) i];
        }

        lastGainReductionDb = -20.0f * log10f (std::max (gain, 0.000001f));
    }
};
} // namespace kov::test
