#pragma once

// The meters' peaks of a block, before and after the gate, found in the gate's own pass over it
// so the block is read and written once. They equal juce::AudioBuffer::getMagnitude to the bit,
// NaNs and signed zeros included, because each channel keeps what JUCE's vector search keeps on
// x86 for 8 samples or more: a min and a max for each of four lanes (a sample's position % 4),
// folded lane by lane at the end and then with the last n % 4 samples.

#include <limits>

namespace kov::dsp
{
// Whether the lanes reproduce JUCE's search on this platform; elsewhere the meters ask JUCE.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
inline constexpr bool peaksFollowTheGate = true;
#else
inline constexpr bool peaksFollowTheGate = false;
#endif

// The shortest block JUCE searches in lanes; below it, it takes the samples one by one.
inline constexpr int minimumLanedBlock = 8;

struct LaneExtremes
{
    // The first frames seed the lanes: min (+inf, v) and max (-inf, v) are v, NaN and -0 too.
    float low[4] = { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    float high[4] = { -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    // Four samples at positions 4k to 4k + 3. The comparisons are x86's minps and maxps: a NaN
    // sample takes the lane, and the next number replaces it.
    inline void include (const float* four) noexcept
    {
        for (int j = 0; j < 4; ++j)
        {
            low[j] = low[j] < four[j] ? low[j] : four[j];
            high[j] = high[j] > four[j] ? high[j] : four[j];
        }
    }
};

// AudioBuffer::getMagnitude (0, n) for channels with these lanes, each followed by its last
// n % 4 samples (`tails[ch]`, `tailLength` of them).
float blockMagnitude (const LaneExtremes* channels, const float* const* tails, int numChannels, int tailLength) noexcept;
} // namespace kov::dsp
