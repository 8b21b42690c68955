#include "dsp/Gate.h"

#include "dsp/CorrectlyRounded.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

namespace kov::dsp
{
namespace
{
constexpr float envelopeTimeMs = 5.0f;
constexpr float minimumAttackMs = 0.1f;
constexpr float minimumReleaseMs = 1.0f;
constexpr float minimumReportedGain = 0.000001f; // 120 dB

// One-pole coefficient for a time constant of ms milliseconds. The period is formed in double
// in this order and rounded once, and the exponential is the nearest float, so every build,
// host and C library gets the same bits.
inline float timeCoefficient (float ms, double sampleRate) noexcept
{
    const auto periodSamples = static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate);
    return correctlyRoundedExp (-1.0f / periodSamples);
}

// Truncates toward zero like a plain cast, but saturates instead of being undefined
// for out-of-range or NaN hold times.
inline int toSampleCount (double samples) noexcept
{
    if (! (samples > static_cast<double> (INT_MIN)))
        return std::isnan (samples) ? 0 : INT_MIN;
    if (samples >= static_cast<double> (INT_MAX))
        return INT_MAX;
    return static_cast<int> (samples);
}

// memcmp rather than std::bit_cast: the release toolchain's C++ library (GCC 10's) has no bit_cast.
inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

inline bool sameBits (double a, double b) noexcept
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// An infinite sample would pin the envelope at infinity and the gate open for good; the
// largest finite float decays like any other level. Finite input is unaffected.
inline float finite (float peak) noexcept
{
    return peak > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : peak;
}

// In a branch arm, keeps the compiler from turning the branch into a conditional move: g++ moves
// the gain through an integer register for one, which puts about 7 cycles on every step of the
// gain's chain, where a branch the predictor gets right nearly always costs nothing there.
inline void keepBranch() noexcept
{
#if defined(__GNUC__)
    asm volatile ("");
#endif
}

// The linked peak of frame i: the largest |x| over the channels, starting from 0, so a NaN
// never takes it.
inline float linkedPeak (const float* const* channels, int numChannels, int i) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float a = std::fabs (channels[ch][i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}
} // namespace

// The per-sample rule, on the state and coefficients held in locals for the length of a block,
// so nothing is re-read through `this` per sample.
struct Gate::Recursion
{
    float envelope, gain;
    int holdCounter;
    const float envelopeCoeff, threshold, floorGain, attack, release;
    const int holdSamples;

    explicit Recursion (const Gate& g) noexcept
        : envelope (g.envelope), gain (g.gain), holdCounter (g.holdCounter),
          envelopeCoeff (g.envelopeCoeff), threshold (g.thresholdGain), floorGain (g.floorGain),
          attack (g.attackCoeff), release (g.releaseCoeff), holdSamples (g.holdSamples) {}

    void storeInto (Gate& g) const noexcept
    {
        g.envelope = envelope;
        g.gain = gain;
        g.holdCounter = holdCounter;
    }

    // The gain for a frame whose linked peak, made finite(), is `peak`.
    inline float next (float peak) noexcept
    {
        if (peak > envelope)
            envelope = peak;
        else
            envelope = peak + (envelope - peak) * envelopeCoeff;

        float target;
        if (envelope >= threshold)
        {
            holdCounter = holdSamples;
            target = 1.0f;
        }
        else if (holdCounter > 0)
        {
            --holdCounter;
            target = 1.0f;
        }
        else
        {
            target = floorGain;
        }

        // Two arms, not a chosen coefficient: g++ then keeps a branch, which the predictor gets
        // right nearly always, where a compare-and-blend would lengthen every step of the chain.
        const float previous = gain;
        if (target > gain)
            gain = target + (gain - target) * attack;
        else
            gain = target + (gain - target) * release;

        // Near its target a step can round back to the gain it started from, which would then
        // stay short of the target for good (0.99985694 for a 100 ms attack at 48 kHz, not 1):
        // a step that moves nothing arrives. A gain already at its target stays there anyway.
        if (std::equal_to<float>() (gain, previous))
        {
            gain = target;
            keepBranch();
        }
        return gain;
    }

    // Frame i of `numChannels` channels: linked peak, then the rule, then the gain on each channel.
    inline void processFrame (float* const* channels, int numChannels, int i) noexcept
    {
        const float g = next (finite (linkedPeak (channels, numChannels, i)));
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] = g * channels[ch][i];
    }
};

void Gate::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    holdCounter = 0;
}

// Five exponentials per block would otherwise be a large part of a 64-sample block.
void Gate::setSettings (const GateSettings& s) noexcept
{
    const bool rateChanged = ! sourceValid || ! sameBits (sampleRate, sourceRate);

    if (! sourceValid || ! sameBits (s.thresholdDb, source.thresholdDb))
        thresholdGain = correctlyRoundedExp10 (s.thresholdDb / 20.0f);

    if (! sourceValid || ! sameBits (s.rangeDb, source.rangeDb))
        floorGain = correctlyRoundedExp10 (std::fabs (s.rangeDb) / -20.0f);

    if (rateChanged || ! sameBits (s.attackMs, source.attackMs))
        attackCoeff = timeCoefficient (s.attackMs > minimumAttackMs ? s.attackMs : minimumAttackMs, sampleRate);

    if (rateChanged || ! sameBits (s.releaseMs, source.releaseMs))
        releaseCoeff = timeCoefficient (s.releaseMs > minimumReleaseMs ? s.releaseMs : minimumReleaseMs, sampleRate);

    if (rateChanged)
        envelopeCoeff = timeCoefficient (envelopeTimeMs, sampleRate);

    if (rateChanged || ! sameBits (s.holdMs, source.holdMs))
        holdSamples = toSampleCount (static_cast<double> (s.holdMs) * 0.001 * sampleRate);

    source = s;
    sourceRate = sampleRate;
    sourceValid = true;
}

float Gate::gainReductionDb() noexcept
{
    if (! reportedValid || ! sameBits (gain, reportedGain))
    {
        reportedGainReductionDb = -20.0f * log10f (std::max (gain, minimumReportedGain));
        reportedGain = gain;
        reportedValid = true;
    }
    return reportedGainReductionDb;
}

void Gate::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    switch (numChannels)
    {
        case 1:  run<1> (channels, numChannels, numSamples); break;
        case 2:  run<2> (channels, numChannels, numSamples); break;
        default: run<0> (channels, numChannels, numSamples); break;
    }
}

Peaks Gate::processMeasuringPeaks (float* const* channels, int numChannels, int numSamples) noexcept
{
    return numChannels == 1 ? runMeasuringPeaks<1> (channels, numSamples)
                            : runMeasuringPeaks<2> (channels, numSamples);
}

// FixedChannels 1 and 2 unroll the channel loops; 0 takes numChannels.
template <int FixedChannels>
void Gate::run (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int chans = FixedChannels > 0 ? FixedChannels : numChannels;
    Recursion r (*this);

    for (int i = 0; i < numSamples; ++i)
        r.processFrame (channels, chans, i);

    r.storeInto (*this);
}

// Four frames at a time: their linked peaks are found side by side, the rule runs on them one
// by one, and the four gains are applied together, the lanes of both meters taking each
// group of four on the way in and out.
template <int NumChannels>
Peaks Gate::runMeasuringPeaks (float* const* channels, int numSamples) noexcept
{
    constexpr auto numChannels = static_cast<std::size_t> (NumChannels);
    Recursion r (*this);

    // Copied, so the compiler knows the pointers stay put while samples are written.
    float* x[numChannels];
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        x[ch] = channels[ch];

    const int lanedEnd = numSamples & ~3;
    const int tailLength = numSamples - lanedEnd;

    // The last n % 4 input samples, which the meters fold in after the lanes.
    float inputTail[numChannels][3] = {};
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        for (int j = 0; j < tailLength; ++j)
            inputTail[ch][j] = x[ch][lanedEnd + j];

    LaneExtremes in[numChannels], out[numChannels];
    const auto zero = Float4::fill (0.0f);
    const auto largestFinite = Float4::fill (std::numeric_limits<float>::max());

    for (int i = 0; i < lanedEnd; i += 4)
    {
        Float4 v[numChannels];
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            v[ch] = Float4::load (x[ch] + i);
            in[ch].include (v[ch]);
        }

        // finite (linkedPeak()) lane by lane: a magnitude replaces the peak only if it is
        // greater, so a NaN never does; then min gives the largest float for infinity.
        Float4 peak = max (abs (v[0]), zero);
        if constexpr (NumChannels == 2)
            peak = max (abs (v[1]), peak);
        peak = min (peak, largestFinite);

        const float g0 = r.next (peak.lane<0>());
        const float g1 = r.next (peak.lane<1>());
        const float g2 = r.next (peak.lane<2>());
        const float g3 = r.next (peak.lane<3>());
        const auto g = Float4::of (g0, g1, g2, g3);

        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            // g is never NaN, so a NaN sample keeps its own payload, as in the per-frame step.
            const auto y = v[ch] * g;
            y.store (x[ch] + i);
            out[ch].include (y);
        }
    }

    for (int i = lanedEnd; i < numSamples; ++i)
        r.processFrame (x, NumChannels, i);

    r.storeInto (*this);

    const float* inputTails[numChannels];
    const float* outputTails[numChannels];
    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        inputTails[ch] = inputTail[ch];
        outputTails[ch] = x[ch] + lanedEnd;
    }
    return { blockMagnitude (in, inputTails, NumChannels, tailLength),
             blockMagnitude (out, outputTails, NumChannels, tailLength) };
}
} // namespace kov::dsp
