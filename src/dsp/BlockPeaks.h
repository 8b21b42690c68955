#pragma once

// The meters' peaks of a block, before and after the gate, found in the gate's own pass over it
// so the block is read and written once. They equal juce::AudioBuffer::getMagnitude to the bit,
// NaNs and signed zeros included, because each channel keeps what JUCE's vector search keeps on
// x86 for 8 samples or more: a min and a max for each of four lanes (a sample's position % 4),
// folded lane by lane at the end and then with the last n % 4 samples.

#include "dsp/Float4.h"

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

// AudioBuffer::getMagnitude (0, n) for channels with these lanes, each followed by its last
// n % 4 samples (`tails[ch]`, `tailLength` of them).
float blockMagnitude (const LaneExtremes* channels, const float* const* tails, int numChannels, int tailLength) noexcept;
} // namespace kov::dsp
