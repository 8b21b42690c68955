/*
 * Plays generated audio through the gate plug-in, loaded as a host loads it, and checks what comes
 * out. One test measures the settled gain on a probe tone against fixed figures; the other two run
 * the same input through GateModel and compare sample by sample. The plug-in works in place on a
 * copy of the input while the model works on a second copy, so the untouched input stays available
 * for measuring gain. The comparison holds only if both sides get the same settings before the
 * same block, and if the model's default settings equal the plug-in's. All random input comes from
 * fixed seeds, so a failure repeats.
 */
#include "GateModel.h"
#include "HostedGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A 1 kHz sine, identical in each channel and starting at phase zero, whose peak is gainDb: -6 dB
// gives about 0.5. At 48 kHz one cycle is 48 samples and sample 12 lands on the peak, so a
// magnitude taken over whole cycles reads the amplitude itself.
juce::AudioBuffer<float> makeSine (int channels, int length, double sampleRate, float gainDb)
{
    juce::AudioBuffer<float> buffer (channels, length);
    const auto amplitude = juce::Decibels::decibelsToGain (gainDb);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, amplitude * float (std::sin (twoPi * 1000.0 * i / sampleRate)));
    return buffer;
}

// Bursts of tone and noise at levels around the threshold and far above it, over a quiet
// noise bed; channels take turns at being the louder one. Fixed for a given seed.
juce::AudioBuffer<float> makeProgramme (int channels, double sampleRate, double seconds, juce::int64 seed)
{
    // The order of the draws below is part of the signal. The bed is drawn first, channel by
    // channel, so another channel count, length or extra draw changes every burst that follows,
    // even with the same seed.
    juce::Random random (seed);
    const int length = int (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, length);

    constexpr float bedLevel = 0.0005f; // about -66 dBFS
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, bedLevel * (2.0f * random.nextFloat() - 1.0f));

    // The first burst is loud and ends early, so the gate's hold and release at their
    // defaults play out before anything is automated.
    int start = int (0.1 * sampleRate);
    int burstLength = int (0.3 * sampleRate);
    float level = 0.5f;

    while (start < length)
    {
        const double frequency = 100.0 + 1900.0 * random.nextDouble();
        // Each channel draws its scale on its own, so in stereo the two may also come out equal,
        // both at 1 or both at 0.6.
        std::vector<float> channelScale;
        for (int ch = 0; ch < channels; ++ch)
            channelScale.push_back (random.nextBool() ? 1.0f : 0.6f);

        // The upper limit cuts off a burst that would run past the end of the buffer.
        for (int i = start; i < std::min (start + burstLength, length); ++i)
        {
            const auto tone = float (std::sin (twoPi * frequency * (i - start) / sampleRate));
            // Drawn once per sample and shared by the channels, so within a burst they differ only
            // in scale and in the bed beneath.
            const auto noise = 2.0f * random.nextFloat() - 1.0f;
            // Added to the bed, not written over it. The weights 0.7 and 0.3 sum to 1, so the
            // burst itself stays within level times the channel's scale.
            for (int ch = 0; ch < channels; ++ch)
                buffer.addSample (ch, i, level * channelScale[size_t (ch)] * (0.7f * tone + 0.3f * noise));
        }

        // Move on by the burst just written before drawing the next length. The gap is 0.05 to 0.6
        // s, the next burst 0.02 to 0.4 s, and its level -55 to -3 dB. The gap is at least 0.05 s,
        // so start grows on each pass and the loop ends.
        start += burstLength + int ((0.05 + 0.55 * random.nextDouble()) * sampleRate);
        burstLength = int ((0.02 + 0.38 * random.nextDouble()) * sampleRate);
        level = juce::Decibels::decibelsToGain (-55.0f + 52.0f * random.nextFloat());
    }

    return buffer;
}

// Audio as the model takes it, one vector per channel.
std::vector<std::vector<float>> channelsOf (const juce::AudioBuffer<float>& buffer)
{
    // Each vector is built from a begin and an end pointer, which copies the samples; the model
    // can then write to them without touching the buffer.
    std::vector<std::vector<float>> channels;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        channels.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
    return channels;
}

// The model on a block, unless the gate is bypassed; it flushes denormals as the plug-in does.
void runModel (kov::test::GateModel& model, std::vector<std::vector<float>>& audio, int start, int length,
               const kov::test::GateSettings& settings, bool bypassed = false)
{
    // The model isn't run at all here: the audio stays equal to the input and the model's state
    // stands still, to go on from the same point once bypass ends. The comparison therefore also
    // expects the plug-in to hold its state through a bypass.
    if (bypassed)
        return;
    // Needed for an exact match: a tiny value kept on one side and flushed to zero on the other
    // would count as a difference. The previous floating-point mode returns at the end of the
    // scope.
    const juce::ScopedNoDenormals flushDenormals;
    model.process (audio, start, length, settings);
}

// What a host's normalised value becomes inside the plug-in, from the parameter table.
struct FloatRange
{
    const char* id;
    // A pointer to member, so that a row of the table can name the field it sets and one line of
    // code can serve all the float parameters.
    float kov::test::GateSettings::*setting;
    juce::NormalisableRange<float> range;
};
} // namespace

TEST (HostAudio, SilenceClosesTheGateAndWhatOpensItPasses)
{
    struct Case
    {
        const char* name;
        int channels;
        const char* parameterId; // set through the host before playing; empty for none
        float position;
        bool hostBypass;
        float probeDb;        // level of the 1 kHz probe after two seconds of silence
        float expectedGainDb; // what the plug-in does to the probe once settled
    };
    // Positions are normalised, 0 to 1. Range runs from 6 to 90 dB, so 24/84 gives 6 + 24 = 30 dB;
    // threshold runs from -80 to 0 dB, so 20/80 gives -60 dB, which is under the -50 dB probe and
    // lets it open the gate.
    const Case cases[] = {
        { "defaults: probe below the threshold falls to the floor", 2, "", 0.0f, false, -50.0f, -60.0f },
        { "mono layout, same", 1, "", 0.0f, false, -50.0f, -60.0f },
        { "range 30 dB", 2, "range", 24.0f / 84.0f, false, -50.0f, -30.0f },
        { "threshold -60 dB lets the probe through", 2, "threshold", 20.0f / 80.0f, false, -50.0f, 0.0f },
        { "loud sine opens the gate and passes at unity", 2, "", 0.0f, false, -6.0f, 0.0f },
        { "mono loud sine", 1, "", 0.0f, false, -6.0f, 0.0f },
        { "our bypass just below half way stays off", 2, "bypass", 0.49f, false, -50.0f, -60.0f },
        { "our bypass at half way leaves the audio alone", 2, "bypass", 0.5f, false, -50.0f, 0.0f },
        { "the host's bypass leaves the audio alone", 2, "", 0.0f, true, -50.0f, 0.0f },
    };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const int silenceLength = int (2.0 * sampleRate);
    const int probeLength = int (0.5 * sampleRate);
    // Only the second half of the probe is measured, which leaves the gate 250 ms to finish
    // moving. At 48 kHz that half is 12000 samples, or 250 whole cycles.
    const int settledFrom = probeLength / 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = kov::test::loadGate (sampleRate, blockSize);
        ASSERT_NE (plugin, nullptr);

        const auto channels = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (kov::host::setMainLayout (*plugin, channels, channels));

        if (*c.parameterId != 0)
        {
            auto* parameter = kov::host::findParameter (*plugin, c.parameterId);
            ASSERT_NE (parameter, nullptr);
            parameter->setValue (c.position);
        }
        if (c.hostBypass)
        {
            ASSERT_NE (plugin->getBypassParameter(), nullptr);
            plugin->getBypassParameter()->setValue (1.0f);
        }

        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> silence (c.channels, silenceLength);
        silence.clear();
        kov::host::processInBlocks (*plugin, silence, blockSize);

        const auto input = makeSine (c.channels, probeLength, sampleRate, c.probeDb);
        auto output = input;
        kov::host::processInBlocks (*plugin, output, blockSize);

        const int settledLength = probeLength - settledFrom;
        // Ratio of output peak to input peak over the same stretch. The -200 dB floor keeps an
        // output of pure zeros far from the -60 dB expected of a closed gate, so muting can't pass
        // for it.
        const auto gainDb = juce::Decibels::gainToDecibels (output.getMagnitude (settledFrom, settledLength)
                                                                / input.getMagnitude (settledFrom, settledLength),
                                                            -200.0f);
        EXPECT_NEAR (gainDb, c.expectedGainDb, 0.01f);

        plugin->releaseResources();
    }
}

// The shipped binary, hosted, against the model: every sample bit for bit, at three
// sample rates, with block sizes that change from block to block and parameters automated
// through the host between blocks.
TEST (HostAudio, OutputMatchesTheModelBitForBit)
{
    struct Case
    {
        double sampleRate;
        int channels;
        std::vector<int> blockSizes; // used in turn
    };
    // The sizes include single-sample and empty blocks. An empty block leaves start where it is
    // while blockIndex still moves on, so a list needs at least one size above zero for the loop
    // to end.
    const Case cases[] = {
        { 44100.0, 2, { 512 } },
        { 48000.0, 2, { 64, 1, 333, 512, 0, 100 } },
        { 96000.0, 1, { 480, 17 } },
    };

    using kov::test::GateSettings;
    // Minimum, maximum, step and skew of each parameter. These must agree with the plug-in's own
    // ranges, or the same host position would give the model another value.
    const FloatRange floatRanges[] = {
        { "threshold", &GateSettings::thresholdDb, { -80.0f, 0.0f, 0.1f, 1.0f } },
        { "range", &GateSettings::rangeDb, { 6.0f, 90.0f, 0.1f, 1.0f } },
        { "attack", &GateSettings::attackMs, { 0.1f, 100.0f, 0.1f, 0.4f } },
        { "hold", &GateSettings::holdMs, { 0.0f, 500.0f, 1.0f, 0.5f } },
        { "release", &GateSettings::releaseMs, { 5.0f, 2000.0f, 1.0f, 0.4f } },
    };
    constexpr int numAutomated = int (std::size (floatRanges)) + 1; // and "bypass"

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz");
        // The plug-in is prepared for the largest block in the list, as no later block may exceed
        // what prepareToPlay was told.
        const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());

        const auto plugin = kov::test::loadGate (c.sampleRate, maxBlock);
        ASSERT_NE (plugin, nullptr);
        const auto channels = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (kov::host::setMainLayout (*plugin, channels, channels));
        plugin->prepareToPlay (c.sampleRate, maxBlock);

        const auto input = makeProgramme (c.channels, c.sampleRate, 4.0, 20240611);
        auto hosted = input;
        auto expected = channelsOf (input);

        kov::test::GateModel model;
        model.sampleRate = c.sampleRate;
        // Left at its defaults for the first second, so that stretch also checks the model's
        // defaults against the plug-in's.
        GateSettings settings;
        bool bypassed = false;
        juce::Random automation (7);
        const int automationStart = int (1.0 * c.sampleRate);
        const int automationEvery = int (0.05 * c.sampleRate);
        int nextAutomation = automationStart;
        int automated = 0;
        juce::MidiBuffer midi;

        for (int start = 0, blockIndex = 0; start < input.getNumSamples(); ++blockIndex)
        {
            if (start >= nextAutomation)
            {
                const float position = automation.nextFloat();
                // Takes the parameters in turn: 0 to 4 index the table and 5 is the bypass. From 1
                // s to the end of the 4 s there are about sixty changes, roughly ten for each.
                const int which = automated++ % numAutomated;
                const char* id = which < int (std::size (floatRanges)) ? floatRanges[which].id : "bypass";

                auto* parameter = kov::host::findParameter (*plugin, id);
                ASSERT_NE (parameter, nullptr) << id;
                parameter->setValue (position);

                if (which < int (std::size (floatRanges)))
                {
                    const auto& range = floatRanges[which].range;
                    // Repeats the conversion from host position to plain value, snapping included.
                    // For hold at 0.5 the skew of 0.5 gives 0.5^2 = 0.25, and 0.25 of 500 is 125
                    // ms.
                    settings.*floatRanges[which].setting = range.snapToLegalValue (range.convertFrom0to1 (position));
                }
                else
                {
                    bypassed = position >= 0.5f;
                }

                nextAutomation += automationEvery;
            }

            const int length = std::min (c.blockSizes[size_t (blockIndex) % c.blockSizes.size()],
                                         input.getNumSamples() - start);

            // Refers to a stretch of hosted without copying, so the plug-in writes its output
            // straight into that buffer.
            juce::AudioBuffer<float> block (hosted.getArrayOfWritePointers(), c.channels, start, length);
            plugin->processBlock (block, midi);
            runModel (model, expected, start, length, settings, bypassed);

            start += length;
        }

        ASSERT_GT (automated, 20) << "automation did not run";

        int mismatches = 0;
        int attenuatedSamples = 0;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float got = hosted.getSample (ch, i);
                const float want = expected[(size_t) ch][(size_t) i];
                if (juce::exactlyEqual (got, want))
                {
                    // Counts matching samples at less than half the input's size, that is more
                    // than 6 dB down. Bypassed audio and zero input don't count.
                    if (std::fabs (got) < 0.5f * std::fabs (input.getSample (ch, i)))
                        ++attenuatedSamples;
                }
                else if (mismatches++ == 0)
                {
                    ADD_FAILURE() << "first difference at channel " << ch << ", sample " << i << ": plug-in "
                                  << got << ", model " << want << " (input " << input.getSample (ch, i) << ")";
                }
            }
        }
        EXPECT_EQ (mismatches, 0);

        // The comparison means something only if the gate really worked on a good part of it.
        EXPECT_GT (attenuatedSamples, input.getNumSamples() * c.channels / 20);

        plugin->releaseResources();
    }
}

TEST (HostAudio, NonFiniteBurstsMatchTheModelAndTheGateComesToRest)
{
    // Through the built bundle at the block sizes hosts use: a lone infinity and a run of NaNs
    // and infinities inside a loud passage, then two seconds of a bed below the threshold. The
    // output follows the model to the bit, the gate is closing a second on and is on its
    // floor by the end.
    struct Case
    {
        double sampleRate;
        int channels, blockSize;
    };
    const Case cases[] = { { 48000.0, 2, 64 }, { 48000.0, 1, 512 }, { 44100.0, 2, 67 } };

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, blocks of " + juce::String (c.blockSize));
        const auto plugin = kov::test::loadGate (c.sampleRate, c.blockSize);
        ASSERT_NE (plugin, nullptr);
        const auto channels = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (kov::host::setMainLayout (*plugin, channels, channels));
        plugin->prepareToPlay (c.sampleRate, c.blockSize);

        const int quietFrom = int (0.4 * c.sampleRate);
        const int total = quietFrom + int (2.0 * c.sampleRate);
        juce::AudioBuffer<float> input (c.channels, total);
        // Its length is computed just as quietFrom is, so the copy below fits exactly. The first
        // burst runs from 0.1 to 0.4 s, so both the lone infinity and the run fall inside loud
        // sound.
        const auto loud = makeProgramme (c.channels, c.sampleRate, 0.4, 5);
        juce::Random random (6);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            input.copyFrom (ch, 0, loud, ch, 0, quietFrom);
            for (int i = quietFrom; i < total; ++i)
                input.setSample (ch, i, 0.0005f * (2.0f * random.nextFloat() - 1.0f));
        }
        // The 3 moves the infinity off a block start: at 48 kHz, 0.2 s is sample 9600, exactly 150
        // blocks of 64, so 9603 lies inside a block. In stereo the run below alternates channels,
        // leaving the other channel finite at each sample.
        const int loneAt = int (0.2 * c.sampleRate) + 3, runAt = int (0.3 * c.sampleRate);
        input.setSample (c.channels - 1, loneAt, inf);
        for (int i = 0; i < 200; ++i)
            input.setSample (i % c.channels, runAt + i, i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf));

        auto hosted = input;
        kov::host::processInBlocks (*plugin, hosted, c.blockSize);
        auto expected = channelsOf (input);
        kov::test::GateModel model;
        model.sampleRate = c.sampleRate;
        for (int start = 0; start < total; start += c.blockSize)
            runModel (model, expected, start, std::min (c.blockSize, total - start), {});

        // Compares the bytes, because a NaN is unequal even to itself under ==, and == would also
        // take 0 and -0 as the same. All differences are counted but only the first is printed.
        int mismatches = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                if (std::memcmp (hosted.getReadPointer (ch, i), &expected[(size_t) ch][(size_t) i], sizeof (float)) != 0
                    && mismatches++ == 0)
                    ADD_FAILURE() << "first difference at channel " << ch << ", sample " << i << ": plug-in "
                                  << hosted.getSample (ch, i) << ", model " << expected[(size_t) ch][(size_t) i];
        EXPECT_EQ (mismatches, 0);

        // The gain on the bed: from the magnitudes of a 0.1 s stretch in and out.
        auto gainDbAt = [&] (int from) {
            const int length = int (0.1 * c.sampleRate);
            return juce::Decibels::gainToDecibels (hosted.getMagnitude (from, length) / input.getMagnitude (from, length), -200.0f);
        };
        // Measured from one second after the run's last sample, where the input holds only the
        // finite bed. A NaN or infinity stuck in the plug-in's level detection would show here or
        // in the last 0.1 s, checked next.
        EXPECT_LT (gainDbAt (runAt + 200 + int (c.sampleRate)), -20.0f);
        EXPECT_NEAR (gainDbAt (total - int (0.1 * c.sampleRate)), -60.0f, 0.05f);

        plugin->releaseResources();
    }
}
