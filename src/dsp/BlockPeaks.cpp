#include "dsp/BlockPeaks.h"

#include <cmath>

namespace kov::dsp
{
namespace
{
// JUCE's jmin and jmax, whose operand order decides what a NaN does.
inline float jmin (float a, float b) noexcept { return b < a ? b : a; }
inline float jmax (float a, float b) noexcept { return a < b ? b : a; }
} // namespace

float blockMagnitude (const LaneExtremes* channels, const float* const* tails, int numChannels, int tailLength) noexcept
{
    // Without NaNs, by far the usual case, a channel's magnitude is its largest |x| whatever the
    // order of the search (the sign of a zero aside, which the fold from +0 below cannot see).
    auto largest = Float4::fill (0.0f);
    float largestInTails = 0.0f;
    bool nan = false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        nan = nan | anyNaN (channels[ch].low) | anyNaN (channels[ch].high);
        largest = max (largest, max (abs (channels[ch].low), abs (channels[ch].high)));
        for (int i = 0; i < tailLength; ++i)
        {
            const float a = std::fabs (tails[ch][i]);
            nan = nan | std::isnan (a);
            largestInTails = jmax (largestInTails, a);
        }
    }

    if (! nan)
    {
        // In JUCE's comparison order, so a lone denormal reads +0 under the denormal guard, as there.
        return jmax (jmax (jmax (jmax (jmax (0.0f, largest.lane<0>()), largest.lane<1>()), largest.lane<2>()),
                           largest.lane<3>()),
                     largestInTails);
    }

    // With a NaN the answer depends on where it fell: JUCE's fold, step by step.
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
