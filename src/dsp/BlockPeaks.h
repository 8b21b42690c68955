#pragma once

// The meters' peaks of a block, before and after the gate, found in the gate's own pass over it
// so the block is read and written once. They equal juce::AudioBuffer::getMagnitude to the bit,
// NaNs and signed zeros included, because each channel keeps what JUCE's vector search keeps on
// x86 for 8 samples or more: a min and a max for each of four lanes (a sample's position % 4),
// folded lane by lane at the end and then with the last n % 4 samples.

#include "dsp/Float4.h"

#include <cmath>
#include <limits>

namespace kov::dsp
{
// Whether the lanes reproduce JUCE's search on this platform (its x86 one); elsewhere the
// meters ask JUCE.
inline constexpr bool peaksFollowTheGate = KOV_DSP_HAS_SSE;

// The shortest block JUCE searches in lanes; below it, it takes the samples one by one.
inline constexpr int minimumLanedBlock = 8;

struct LaneExtremes
{
    // The first frames seed the lanes: min (+inf, v) and max (-inf, v) are v, NaN and -0 too.
    Float4 low = Float4::fill (std::numeric_limits<float>::infinity());
    Float4 high = Float4::fill (-std::numeric_limits<float>::infinity());

    // The samples at positions 4k to 4k + 3.
    void include (Float4 four) noexcept
    {
        low = min (low, four);
        high = max (high, four);
    }
};

namespace detail
{
// JUCE's jmin and jmax, whose operand order decides what a NaN does.
inline float jmin (float a, float b) noexcept { return b < a ? b : a; }
inline float jmax (float a, float b) noexcept { return a < b ? b : a; }
} // namespace detail

// AudioBuffer::getMagnitude (0, n) for channels with these lanes, each followed by its last
// n % 4 samples (`tails[ch]`, `tailLength` of them). Inline, so that the compiler may keep the
// gate's lanes in registers: passed to a call, all of them would live in memory and every
// include() would load and store them (stereo 64-sample blocks cost some 4 % more).
inline float blockMagnitude (const LaneExtremes* channels, const float* const* tails, int numChannels, int tailLength) noexcept
{
    // Without NaNs, by far the usual case, a channel's magnitude is its largest |x| whatever the
    // order of the search (the sign of a zero aside, which the fold from +0 below cannot see).
    auto largest = Float4::fill (0.0f);
    float largestInTails = 0.0f;
    // Gathered with |=, not ||: every test runs, so no branch waits on one.
    bool nan = false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        nan |= anyNaN (channels[ch].low);
        nan |= anyNaN (channels[ch].high);
        largest = max (largest, max (abs (channels[ch].low), abs (channels[ch].high)));
        for (int i = 0; i < tailLength; ++i)
        {
            const float a = std::fabs (tails[ch][i]);
            nan |= std::isnan (a);
            largestInTails = detail::jmax (largestInTails, a);
        }
    }

    if (! nan)
    {
        // In JUCE's comparison order, so a lone denormal reads +0 under the denormal guard, as there.
        using detail::jmax;
        return jmax (jmax (jmax (jmax (jmax (0.0f, largest.lane<0>()), largest.lane<1>()), largest.lane<2>()), largest.lane<3>()),
                     largestInTails);
    }

    // With a NaN the answer depends on where it fell: JUCE's fold, step by step.
    using detail::jmax, detail::jmin;
    float magnitude = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float low[4], high[4];
        channels[ch].low.store (low);
        channels[ch].high.store (high);
        float start = jmin (low[0], jmin (low[1], jmin (low[2], low[3])));
        float end = jmax (high[0], jmax (high[1], jmax (high[2], high[3])));

        for (int i = 0; i < tailLength; ++i)
        {
            start = jmin (tails[ch][i], start);
            end = jmax (tails[ch][i], end);
        }

        magnitude = jmax (magnitude, jmax (start, jmax (-start, jmax (end, -end))));
    }
    return magnitude;
}
} // namespace kov::dsp
