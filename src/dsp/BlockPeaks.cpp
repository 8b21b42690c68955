#include "dsp/BlockPeaks.h"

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
    float magnitude = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& lanes = channels[ch];
        float start = jmin (lanes.low[0], jmin (lanes.low[1], jmin (lanes.low[2], lanes.low[3])));
        float end = jmax (lanes.high[0], jmax (lanes.high[1], jmax (lanes.high[2], lanes.high[3])));

        for (int i = 0; i < tailLength; ++i)
        {
            start = jmin (tails[ch][i], start);
            end = jmax (tails[ch][i], end);
        }

        const float channelMagnitude = jmax (start, jmax (-start, jmax (end, -end)));
        magnitude = jmax (magnitude, channelMagnitude);
    }

    return magnitude;
}
} // namespace kov::dsp
