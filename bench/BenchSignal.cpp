/*
 * Synthesises the gates' test signal and keeps the copy the timed gate runs share. A noise bed is
 * laid over the full length first, then bursts separated by gaps are added on top of it. One
 * seeded generator feeds bed, timing, level and pitch in turn, so adding, removing or reordering a
 * draw changes what is drawn after it and makes figures incomparable with earlier ones.
 */
#include "BenchSignal.h"
#include "BenchProgramme.h"

#include <algorithm>
#include <cmath>

namespace kov::bench
{
namespace
{
constexpr int numChannels = 2;
constexpr float bedLevel = 0.0005f;         // about -66 dBFS, well below the default threshold
constexpr float quietestBurstDb = -50.0f;   // just under the default threshold of -40 dB
constexpr float loudestBurstDb = -3.0f;
constexpr double shortestBurstSeconds = 0.02;
constexpr double longestBurstSeconds = 0.8;
constexpr double shortestGapSeconds = 0.05;
constexpr double longestGapSeconds = 1.0;
constexpr double twoPi = 6.283185307179586;
} // namespace

juce::AudioBuffer<float> makeBurstsOverNoiseBed (double sampleRate, double seconds, juce::int64 seed)
{
    // juce::Random is its own generator, so the material does not depend on the standard library.
    juce::Random random (seed);
    const int length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, length);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, bedLevel * (2.0f * random.nextFloat() - 1.0f));

    const auto between = [&random] (double low, double high) { return low + (high - low) * random.nextDouble(); };

    // Opens with a gap, so the signal begins with at least 0.05 s of bed alone.
    int start = static_cast<int> (between (shortestGapSeconds, longestGapSeconds) * sampleRate);
    while (start < length)
    {
        const int end = std::min (length, start + static_cast<int> (between (shortestBurstSeconds, longestBurstSeconds) * sampleRate));
        const auto level = juce::Decibels::decibelsToGain (static_cast<float> (between (quietestBurstDb, loudestBurstDb)));
        const auto frequency = between (80.0, 4000.0);
        const float rightScale = static_cast<float> (between (0.5, 1.0)); // not quite centred

        for (int i = start; i < end; ++i)
        {
            const auto tone = static_cast<float> (std::sin (twoPi * frequency * (i - start) / sampleRate));
            // The weights sum to 1, so a burst peaks at no more than level; -3 dB is about 0.71,
            // which with the bed added stays below full scale.
            const auto sample = level * (0.7f * tone + 0.3f * (2.0f * random.nextFloat() - 1.0f));
            buffer.addSample (0, i, sample);
            buffer.addSample (1, i, rightScale * sample);
        }

        start = end + static_cast<int> (between (shortestGapSeconds, longestGapSeconds) * sampleRate);
    }

    return buffer;
}

const juce::AudioBuffer<float>& programme (int numChannels)
{
    // Built once, on the first call, and kept for the process, so returned references stay valid.
    // stereo must come first because mono copies its left channel.
    static const auto stereo = makeBurstsOverNoiseBed (programmeSampleRate, 10.0, 48000);
    static const auto mono = [] {
        juce::AudioBuffer<float> left (1, stereo.getNumSamples());
        left.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
        return left;
    }();
    return numChannels == 1 ? mono : stereo;
}
} // namespace kov::bench
