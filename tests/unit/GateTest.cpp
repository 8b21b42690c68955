#include "GateModel.h"
#include "NearestFloat.h"
#include "PluginProcessor.h"
#include "TestSignals.h"
#include "dsp/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

using kov::test::GateModel;
using kov::test::GateSettings;
using Channels = std::vector<std::vector<float>>;

namespace
{
// A processor prepared at a sample rate, fed from plain vectors in blocks of chosen sizes.
struct GateRig
{
    GateProcessor processor;
    int numChannels;

    explicit GateRig (double sampleRate = 48000.0, int channels = 2) : numChannels (channels)
    {
        if (channels == 1)
        {
            const auto mono = juce::AudioChannelSet::mono();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (mono);
            layout.outputBuses.add (mono);
            EXPECT_TRUE (processor.setBusesLayout (layout));
        }
        processor.prepareToPlay (sampleRate, 512);
    }

    // Sets the parameters as a host would (snapped to their grids).
    void set (const GateSettings& s)
    {
        for (const auto& [id, value] : byId (s))
            setParameter (id, value);
    }

    void setParameter (const char* id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Values outside the ranges only arrive as raw values.
    void setRaw (const char* id, float value) { processor.apvts.getRawParameterValue (id)->store (value); }

    void setRaw (const GateSettings& s)
    {
        for (const auto& [id, value] : byId (s))
            setRaw (id, value);
    }

    static std::array<std::pair<const char*, float>, 5> byId (const GateSettings& s)
    {
        return { { { "threshold", s.thresholdDb }, { "range", s.rangeDb }, { "attack", s.attackMs },
                   { "hold", s.holdMs }, { "release", s.releaseMs } } };
    }

    // What the gate will read: the model must see the same bits.
    GateSettings settingsInForce()
    {
        auto raw = [this] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
        return { raw ("threshold"), raw ("range"), raw ("attack"), raw ("hold"), raw ("release") };
    }

    void processBlock (Channels& audio, int start, int count)
    {
        std::vector<float*> pointers;
        for (auto& ch : audio)
            pointers.push_back (ch.data() + start);
        juce::AudioBuffer<float> buffer (pointers.data(), (int) pointers.size(), count);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void process (Channels& audio, int blockSize)
    {
        const int total = (int) audio[0].size();
        for (int start = 0; start < total; start += blockSize)
            processBlock (audio, start, std::min (blockSize, total - start));
    }

    float gainReductionDb() const { return processor.meterValues.gainReductionDb.load(); }
};

Channels runModel (Channels audio, double sampleRate, const GateSettings& s, int blockSize)
{
    const juce::ScopedNoDenormals noDenormals; // the processor flushes denormals too
    GateModel model;
    model.sampleRate = sampleRate;
    const int total = (int) audio[0].size();
    for (int start = 0; start < total; start += blockSize)
        model.process (audio, start, std::min (blockSize, total - start), s);
    return audio;
}

// Bit-for-bit comparison, so that NaNs and signed zeros count too.
::testing::AssertionResult sameBits (const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "channel counts differ";
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            if (std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": " << a[ch][i] << " vs " << b[ch][i];
    return ::testing::AssertionSuccess();
}

// The first sample the gate changed, or -1.
int firstChangedSample (const Channels& in, const Channels& out)
{
    for (size_t i = 0; i < in[0].size(); ++i)
        if (in[0][i] != out[0][i])
            return (int) i;
    return -1;
}
} // namespace

TEST (Gate, WorkedCoefficientsOfTheModel)
{
    // The model is what the processor is held to, so check it against the worked figures first.
    EXPECT_NEAR (kov::test::modelCoefficient (1.0f, 48000.0), 0.979382f, 1.0e-6f);
    EXPECT_NEAR (kov::test::modelCoefficient (5.0f, 48000.0), 0.995842f, 1.0e-6f);
    EXPECT_NEAR (kov::test::modelCoefficient (100.0f, 48000.0), 0.999792f, 1.0e-6f);
    EXPECT_NEAR (kov::test::modelCoefficient (0.1f, 48000.0), 0.811936f, 1.0e-6f);
}

TEST (Gate, MatchesTheModelToTheBit)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int channels;
        GateSettings settings;
        int blockSize;
        bool raw = false; // stored as raw values, past the parameters' ranges and grids
    };
    const Case cases[] = {
        { "defaults 48k stereo", 48000.0, 2, {}, 512 },
        { "defaults 44.1k stereo", 44100.0, 2, {}, 441 },
        { "defaults 96k mono", 96000.0, 1, {}, 64 },
        { "hard gate 48k", 48000.0, 2, { -36.0f, 90.0f, 0.5f, 10.0f, 40.0f }, 128 },
        { "drum tight 44.1k mono", 44100.0, 1, { -30.0f, 70.0f, 0.3f, 20.0f, 60.0f }, 1 },
        { "gentle expand 96k", 96000.0, 2, { -45.0f, 12.0f, 5.0f, 100.0f, 300.0f }, 1000 },
        { "no hold, fastest", 48000.0, 2, { -50.0f, 90.0f, 0.1f, 0.0f, 5.0f }, 33 },
        // Below the floors of 1 ms release and 0.1 ms attack, which only raw values reach.
        { "raw release below its floor", 48000.0, 2, { -40.0f, 60.0f, 1.0f, 0.0f, 0.4f }, 64, true },
        { "raw attack below its floor", 44100.0, 1, { -40.0f, 60.0f, 0.03f, 50.0f, 100.0f }, 67, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GateRig rig (c.sampleRate, c.channels);
        if (c.raw)
            rig.setRaw (c.settings);
        else
            rig.set (c.settings);
        const auto input = kov::test::burstsOverNoise (c.channels, (int) (c.sampleRate * 1.2), c.sampleRate);
        auto output = input;
        rig.process (output, c.blockSize);

        const auto expected = runModel (input, c.sampleRate, rig.settingsInForce(), c.blockSize);
        EXPECT_TRUE (sameBits (output, expected));
        EXPECT_NE (firstChangedSample (input, output), -1) << "the gate did nothing";
    }
}

TEST (Gate, BothLoopsOfTheDspMatchTheModelWithoutAProcessor)
{
    // kov::dsp::Gate alone, block by block: the plain loop, and the four-frame loop that also
    // measures the meters' peaks, which must be the blocks' magnitudes as JUCE finds them.
    struct Case
    {
        double sampleRate;
        int channels, blockSize;
        GateSettings settings;
    };
    const Case cases[] = {
        { 48000.0, 2, 512, {} },
        { 44100.0, 1, 37, { -30.0f, 70.0f, 0.3f, 20.0f, 60.0f } },
        { 96000.0, 2, 8, { -50.0f, 90.0f, 0.1f, 0.0f, 5.0f } },
        { 8000.0, 2, 1001, { -45.0f, 12.0f, 5.0f, 100.0f, 300.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        const auto input = kov::test::burstsOverNoise (c.channels, (int) (c.sampleRate * 0.7), c.sampleRate, 9);
        const auto expected = runModel (input, c.sampleRate, c.settings, c.blockSize);
        const kov::dsp::GateSettings settings { c.settings.thresholdDb, c.settings.rangeDb, c.settings.attackMs,
                                                c.settings.holdMs, c.settings.releaseMs };

        for (const bool measuring : { false, true })
        {
            SCOPED_TRACE (measuring ? "measuring peaks" : "plain");
            const juce::ScopedNoDenormals noDenormals;
            kov::dsp::Gate gate;
            gate.prepare (c.sampleRate);
            auto audio = input;
            const int total = (int) audio[0].size();

            for (int start = 0; start < total; start += c.blockSize)
            {
                const int count = std::min (c.blockSize, total - start);
                std::vector<float*> pointers;
                for (auto& ch : audio)
                    pointers.push_back (ch.data() + start);
                juce::AudioBuffer<float> block (pointers.data(), c.channels, count);

                gate.setSettings (settings);
                if (! measuring || count < kov::dsp::minimumLanedBlock)
                {
                    gate.process (pointers.data(), c.channels, count);
                    continue;
                }
                const float before = block.getMagnitude (0, count);
                const auto peaks = gate.processMeasuringPeaks (pointers.data(), c.channels, count);
                ASSERT_EQ (peaks.input, before) << "block at " << start;
                ASSERT_EQ (peaks.output, block.getMagnitude (0, count)) << "block at " << start;
            }
            EXPECT_TRUE (sameBits (audio, expected));
        }
    }
}

TEST (Gate, SplitBlocksGiveTheSameOutputAsOneBlock)
{
    const auto input = kov::test::burstsOverNoise (2, 48000, 48000.0, 7);
    auto whole = input;
    GateRig one;
    one.processBlock (whole, 0, (int) whole[0].size());

    auto split = input;
    GateRig many;
    juce::Random random (3);
    for (int start = 0; start < (int) split[0].size();)
    {
        const int size = std::min (random.nextInt (700), (int) split[0].size() - start); // zero-length blocks included
        many.processBlock (split, start, size);
        start += size;
    }
    EXPECT_TRUE (sameBits (whole, split));
}

TEST (Gate, HoldLastsExactlyItsLengthInSamples)
{
    struct Case
    {
        double sampleRate;
        float holdMs;
        int holdSamples;
    };
    // A fresh instance's 50 ms must be exactly 2400 samples at 48 kHz.
    const Case cases[] = { { 48000.0, 50.0f, 2400 }, { 44100.0, 50.0f, 2205 }, { 96000.0, 50.0f, 4800 }, { 48000.0, 0.0f, 0 }, { 48000.0, 7.0f, 336 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        SCOPED_TRACE (c.holdMs);
        GateRig rig (c.sampleRate);
        if (c.holdMs != 50.0f)
            rig.setParameter ("hold", c.holdMs);

        // One full-scale sample, then a bed below the threshold (-40 dB).
        auto audio = kov::test::constant (2, (int) c.sampleRate, 0.001f);
        audio[0][0] = audio[1][0] = 1.0f;
        const auto input = audio;
        rig.process (audio, 512);

        // The envelope decays from 1 by the 5 ms coefficient; find where it first drops below the threshold.
        const float coeff = kov::test::modelCoefficient (5.0f, c.sampleRate);
        const float threshold = kov::test::nearestExp10 (-40.0f / 20.0f);
        float env = 1.0f;
        int firstBelow = 1;
        for (;; ++firstBelow)
        {
            env = 0.001f + (env - 0.001f) * coeff;
            if (env < threshold)
                break;
        }
        // The gain stays exactly 1 (output == input) while the target is 1.
        EXPECT_EQ (firstChangedSample (input, audio) - firstBelow, c.holdSamples);
    }
}

TEST (Gate, ThresholdEqualityOpens)
{
    const float threshold = kov::test::nearestExp10 (-40.0f / 20.0f);
    struct Case
    {
        float level;
        bool open;
    };
    const Case cases[] = { { threshold, true }, { std::nextafter (threshold, 0.0f), false }, { std::nextafter (threshold, 1.0f), true } };

    for (const auto& c : cases)
    {
        GateRig rig;
        rig.setParameter ("hold", 0.0f);
        auto audio = kov::test::constant (2, 4800, c.level);
        const auto input = audio;
        rig.process (audio, 256);
        if (c.open)
            EXPECT_EQ (firstChangedSample (input, audio), -1) << c.level;
        else
            EXPECT_EQ (firstChangedSample (input, audio), 0) << c.level << ": no hold, so the first sample already falls";
    }
}

TEST (Gate, QuietInputSettlesOnExactlyTheFloorAndLoudInputOnExactlyUnity)
{
    // Quiet noise under the threshold, then loud noise over it; each long enough to settle.
    GateRig rig;
    auto quiet = kov::test::noiseSections (2, 48000.0, { { 2.0, 0.001f } });
    const auto quietIn = quiet;
    rig.process (quiet, 512);
    const float floorGain = kov::test::nearestExp10 (-60.0f / 20.0f);
    for (size_t i = quiet[0].size() - 4800; i < quiet[0].size(); ++i)
        ASSERT_EQ (quiet[0][i], quietIn[0][i] * floorGain) << "sample " << i;
    EXPECT_NEAR (rig.gainReductionDb(), 60.0f, 1.0e-4f);

    auto loud = kov::test::noiseSections (2, 48000.0, { { 1.0, 0.5f } }, 2);
    const auto loudIn = loud;
    rig.process (loud, 512);
    EXPECT_NE (loud[0][0], loudIn[0][0]) << "the gate opened from its floor";
    EXPECT_TRUE (sameBits (Channels { { loud[0].end() - 4800, loud[0].end() }, { loud[1].end() - 4800, loud[1].end() } },
                           Channels { { loudIn[0].end() - 4800, loudIn[0].end() }, { loudIn[1].end() - 4800, loudIn[1].end() } }));
    EXPECT_EQ (rig.gainReductionDb(), 0.0f);
    EXPECT_EQ (rig.processor.meterValues.outputPeak.load(), rig.processor.meterValues.inputPeak.load());
}

TEST (Gate, BypassFreezesTheStateAndLeavesAudioUntouched)
{
    const auto before = kov::test::burstsOverNoise (2, 30000, 48000.0, 11);
    const auto during = kov::test::burstsOverNoise (2, 9000, 48000.0, 12);
    const auto after = kov::test::burstsOverNoise (2, 20000, 48000.0, 13);

    GateRig bypassed, reference;
    auto a = before, r = before;
    bypassed.process (a, 512);
    reference.process (r, 512);
    const float grBefore = bypassed.gainReductionDb();
    ASSERT_GT (grBefore, 1.0f);

    bypassed.setParameter ("bypass", 1.0f);
    auto b = during;
    bypassed.process (b, 500);
    EXPECT_TRUE (sameBits (b, during));
    EXPECT_EQ (bypassed.gainReductionDb(), 0.0f);
    EXPECT_EQ (bypassed.processor.meterValues.outputPeak.load(), bypassed.processor.meterValues.inputPeak.load());

    // Released, it carries on from where it stopped, as if the bypassed audio had never come.
    bypassed.setParameter ("bypass", 0.0f);
    auto a2 = after, r2 = after;
    bypassed.process (a2, 512);
    reference.process (r2, 512);
    EXPECT_TRUE (sameBits (a2, r2));
}

TEST (Gate, EmptyAndClearBuffers)
{
    GateRig rig;
    auto silence = kov::test::constant (2, 48000, 0.0f);
    rig.process (silence, 512);
    const float gr = rig.gainReductionDb();
    ASSERT_GT (gr, 50.0f);

    // No samples: peaks are 0 and the reduction still comes from the current gain.
    rig.processor.meterValues.gainReductionDb.store (-1.0f);
    auto empty = kov::test::constant (2, 1, 0.3f);
    rig.processBlock (empty, 0, 0);
    EXPECT_EQ (rig.gainReductionDb(), gr);
    EXPECT_EQ (rig.processor.meterValues.inputPeak.load(), 0.0f);
    EXPECT_EQ (rig.processor.meterValues.outputPeak.load(), 0.0f);

    // A buffer flagged clear gates like explicit zeros: same state afterwards.
    GateRig flagged, zeros;
    auto loud = kov::test::constant (2, 4800, 0.5f);
    auto loud2 = loud;
    flagged.process (loud, 512);
    zeros.process (loud2, 512);
    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> clearBuffer (2, 512);
        clearBuffer.clear();
        juce::MidiBuffer midi;
        flagged.processor.processBlock (clearBuffer, midi);
        EXPECT_EQ (flagged.processor.meterValues.inputPeak.load(), 0.0f);

        auto z = kov::test::constant (2, 512, 0.0f);
        zeros.processBlock (z, 0, 512);
        EXPECT_EQ (flagged.gainReductionDb(), zeros.gainReductionDb());
    }
    EXPECT_GT (flagged.gainReductionDb(), 10.0f);
}

TEST (Gate, OutOfRangeRawValuesFollowTheRules)
{
    // Each pair must gate identically: range sign is ignored, attack below 0.1 ms and release
    // below 1 ms count as those minimums.
    struct Case
    {
        const char* id;
        float value, equivalent;
    };
    const Case cases[] = {
        { "range", -60.0f, 60.0f },
        { "attack", 0.05f, 0.1f },
        { "attack", -3.0f, 0.1f },
        { "release", 0.5f, 1.0f },
        { "release", -100.0f, 1.0f },
        { "hold", -5.0f, 0.0f },
    };
    const auto input = kov::test::burstsOverNoise (2, 24000, 48000.0, 5);

    for (const auto& c : cases)
    {
        GateRig a, b;
        a.setRaw (c.id, c.value);
        b.setRaw (c.id, c.equivalent);
        auto outA = input, outB = input;
        a.process (outA, 512);
        b.process (outB, 512);
        EXPECT_TRUE (sameBits (outA, outB)) << c.id << " " << c.value;
    }
}

TEST (Gate, ExtremeRawValuesStayFiniteAndBounded)
{
    struct Case
    {
        const char* id;
        float value;
        float expectedGrAfterSilence;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "range", 150.0f, 120.0f }, // a floor below one millionth reports the 120 dB bound
        { "hold", 1.0e12f, 0.0f },   // the hold never runs out
        { "hold", inf, 0.0f },
        { "hold", nan, 60.0f },      // treated as no hold
        { "attack", nan, 60.0f },
        // A coefficient of exactly 1: no step can move the gain, so each one arrives at once.
        { "release", inf, 60.0f },
    };

    for (const auto& c : cases)
    {
        GateRig rig;
        rig.setRaw (c.id, c.value);
        auto audio = kov::test::constant (2, 2400, 0.5f);
        rig.process (audio, 512);
        auto silence = kov::test::constant (2, 480000, 0.0f);
        rig.process (silence, 4096);
        EXPECT_NEAR (rig.gainReductionDb(), c.expectedGrAfterSilence, 0.01f) << c.id << " " << c.value;
    }
}

TEST (Gate, NonFiniteBurstsFollowTheModelAndTheGateComesToRest)
{
    // An infinite peak counts as the largest finite level, so it decays like any other: after
    // infinities or NaNs, in any lane of the four-frame loop or its tail, the gate closes within
    // a second and settles on its floor. Without that rule one infinity holds it open for good
    // and a run of them leaves a NaN envelope that holds it shut.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    enum class Burst { OneInfinity, InfiniteRun, NaNsAndInfinities };
    struct Case
    {
        const char* name;
        double sampleRate;
        int channels, blockSize;
        Burst burst;
    };
    const Case cases[] = {
        { "one infinity, stereo 64", 48000.0, 2, 64, Burst::OneInfinity },
        { "one infinity, mono 512", 48000.0, 1, 512, Burst::OneInfinity },
        { "one infinity, stereo 67", 44100.0, 2, 67, Burst::OneInfinity },
        { "one infinity in a tail, stereo 67", 22050.0, 2, 67, Burst::OneInfinity },
        { "one infinity, mono blocks of 5", 48000.0, 1, 5, Burst::OneInfinity },
        { "infinite run, stereo 512", 48000.0, 2, 512, Burst::InfiniteRun },
        { "infinite run, mono 67", 8000.0, 1, 67, Burst::InfiniteRun },
        { "NaNs and infinities, stereo 64", 384000.0, 2, 64, Burst::NaNsAndInfinities },
        { "NaNs and infinities, mono 512", 48000.0, 1, 512, Burst::NaNsAndInfinities },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A burst that opens the gate, the non-finite samples, then 2 s of a bed below the threshold.
        // Lane 3 of a four-frame group at 48 and 384 kHz, lane 2 at 44.1 kHz in blocks of 67, and
        // a block's tail at 8 and 22.05 kHz in blocks of 67; blocks of 5 take the plain loop alone.
        // The lone infinity comes while the gate holds after the first burst, so where it is not
        // counted as the largest level the gate closes too soon.
        const int burstAt = (int) (c.sampleRate * 0.1) + 3;
        const int quietFrom = (int) (c.sampleRate * 0.25);
        const int total = quietFrom + (int) (c.sampleRate * 2.0);
        auto input = kov::test::burstsOverNoise (c.channels, total, c.sampleRate, 11);
        juce::Random random (12);
        for (auto& ch : input)
            for (int i = quietFrom; i < total; ++i)
                ch[(size_t) i] = 0.002f * (random.nextFloat() * 2.0f - 1.0f);

        auto& last = input.back();
        switch (c.burst)
        {
            case Burst::OneInfinity:
                last[(size_t) burstAt] = inf;
                break;
            case Burst::InfiniteRun:
                for (auto& ch : input)
                    std::fill_n (ch.begin() + burstAt, 300, -inf);
                break;
            case Burst::NaNsAndInfinities:
                for (int i = 0; i < 200; ++i)
                    input[(size_t) (i % c.channels)][(size_t) (burstAt + i)] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
                break;
        }

        GateRig rig (c.sampleRate, c.channels);
        auto output = input;
        const int oneSecondOn = burstAt + 300 + (int) c.sampleRate;
        for (int start = 0; start < total; start += c.blockSize)
        {
            rig.processBlock (output, start, std::min (c.blockSize, total - start));
            if (start < oneSecondOn && start + c.blockSize >= oneSecondOn)
            {
                EXPECT_GT (rig.gainReductionDb(), 20.0f) << "still open a second after the burst";
            }
        }

        EXPECT_TRUE (sameBits (output, runModel (input, c.sampleRate, rig.settingsInForce(), c.blockSize)));
        for (auto& ch : output)
            for (int i = quietFrom; i < total; ++i)
                ASSERT_TRUE (std::isfinite (ch[(size_t) i])) << i;
        // Single-precision smoothing settles within 0.05 dB of the floor even at 384 kHz.
        EXPECT_NEAR (rig.gainReductionDb(), 60.0f, 0.05f);
    }
}

TEST (Gate, AnyRateAndBlockSizeMatchesOneContinuousBlock)
{
    struct Case
    {
        double sampleRate;
        int fixedBlock; // 0: sizes that change every block
    };
    const Case cases[] = { { 8000.0, 1 }, { 22050.0, 0 }, { 44100.0, 8192 }, { 88200.0, 0 }, { 192000.0, 4096 }, { 384000.0, 0 }, { 384000.0, 7 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        SCOPED_TRACE (c.fixedBlock);
        const int total = (int) (c.sampleRate * 0.6);
        const auto input = kov::test::burstsOverNoise (2, total, c.sampleRate, 21);

        auto whole = input;
        GateRig one (c.sampleRate);
        one.processBlock (whole, 0, total);

        auto blocks = input;
        GateRig many (c.sampleRate);
        juce::Random random (c.fixedBlock + 1);
        for (int start = 0; start < total;)
        {
            const int size = std::min (c.fixedBlock > 0 ? c.fixedBlock : 1 + random.nextInt (8192), total - start);
            many.processBlock (blocks, start, size);
            start += size;
        }
        EXPECT_TRUE (sameBits (whole, blocks));
        EXPECT_TRUE (sameBits (whole, runModel (input, c.sampleRate, one.settingsInForce(), total)));
    }
}

TEST (Gate, PublishedPeaksAreTheBuffersMagnitudes)
{
    // The meters publish JUCE's magnitude of the block before and after gating, bit for bit,
    // whatever the block holds: NaNs in any position, infinities, signed zeros, denormals.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;
    struct Case
    {
        const char* name;
        int channels, length, position;
        float special;
    };
    const Case cases[] = {
        { "plain odd length", 2, 37, -1, 0.0f },  { "mono short", 1, 5, -1, 0.0f },
        { "NaN first", 2, 64, 0, nan },           { "NaN in lane 3", 2, 64, 3, nan },
        { "NaN in the tail", 2, 67, 65, nan },    { "mono NaN", 1, 33, 17, nan },
        // In the last four frames a NaN stays in its lane's min and max, and where it falls
        // decides what JUCE's fold of the lanes leaves out: in lane 0, everything; in lane 1,
        // lanes 1 to 3, one of which holds this burst's largest sample.
        { "NaN in lane 0 of the last four", 1, 64, 60, nan }, { "NaN in lane 1 of the last four", 1, 64, 61, nan },
        { "infinity", 2, 512, 200, inf },         { "minus infinity", 1, 9, 8, -inf },
        { "negative zero", 2, 16, 4, -0.0f },     { "denormal", 2, 40, 11, denormal },
        { "single sample", 2, 1, 0, 0.9f },       { "empty", 2, 0, -1, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = kov::test::burstsOverNoise (c.channels, std::max (c.length, 1), 48000.0, 4);
        if (c.position >= 0)
            audio[(size_t) (c.channels - 1)][(size_t) c.position] = c.special;

        GateRig rig (48000.0, c.channels);
        std::vector<float*> pointers;
        for (auto& ch : audio)
            pointers.push_back (ch.data());
        juce::AudioBuffer<float> buffer (pointers.data(), c.channels, c.length);

        float before, after;
        {
            const juce::ScopedNoDenormals noDenormals; // as inside processBlock
            before = buffer.getMagnitude (0, c.length);
        }
        juce::MidiBuffer midi;
        rig.processor.processBlock (buffer, midi);
        {
            const juce::ScopedNoDenormals noDenormals;
            after = buffer.getMagnitude (0, c.length);
        }
        const float publishedIn = rig.processor.meterValues.inputPeak.load();
        const float publishedOut = rig.processor.meterValues.outputPeak.load();
        EXPECT_EQ (std::memcmp (&publishedIn, &before, sizeof (float)), 0) << publishedIn << " vs " << before;
        EXPECT_EQ (std::memcmp (&publishedOut, &after, sizeof (float)), 0) << publishedOut << " vs " << after;
    }
}
