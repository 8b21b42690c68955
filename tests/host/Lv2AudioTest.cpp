#include "GateModel.h"
#include "HostedGate.h"
#include "Lv2Gate.h"
#include "RealtimeGuard.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
namespace lv2 = kov::test::lv2;

// Where each automated parameter lands in the model's settings; "bypass" is the last row.
float kov::test::GateSettings::*const modelSetting[] = {
    &kov::test::GateSettings::thresholdDb, &kov::test::GateSettings::rangeDb, &kov::test::GateSettings::attackMs,
    &kov::test::GateSettings::holdMs, &kov::test::GateSettings::releaseMs,
};
constexpr int numAutomated = int (std::size (lv2::parameters));
} // namespace

// The LV2 bundle, the VST3 bundle and the model on the same input, every sample compared bit
// for bit, at three rates, with block sizes that change from block to block and every
// parameter automated through each host between blocks.
TEST (Lv2Audio, MatchesTheModelAndTheVst3BundleBitForBit)
{
    struct Case
    {
        double sampleRate;
        std::vector<int> blockSizes; // used in turn
    };
    const Case cases[] = {
        { 44100.0, { 512 } },
        { 48000.0, { 64, 1, 333, 512, 100 } },
        { 96000.0, { 480, 17 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz");
        const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());

        const auto lv2Plugin = kov::test::loadLv2Gate (c.sampleRate, maxBlock);
        const auto vst3Plugin = kov::test::loadGate (c.sampleRate, maxBlock);
        ASSERT_NE (lv2Plugin, nullptr);
        ASSERT_NE (vst3Plugin, nullptr);
        lv2Plugin->prepareToPlay (c.sampleRate, maxBlock);
        vst3Plugin->prepareToPlay (c.sampleRate, maxBlock);

        const int length = int (4.0 * c.sampleRate);
        auto expected = kov::test::burstsOverNoise (2, length, c.sampleRate, 20240611);
        const auto input = expected;
        juce::AudioBuffer<float> lv2Out (2, length), vst3Out (2, length);
        for (int ch = 0; ch < 2; ++ch)
        {
            lv2Out.copyFrom (ch, 0, input[(size_t) ch].data(), length);
            vst3Out.copyFrom (ch, 0, input[(size_t) ch].data(), length);
        }

        kov::test::GateModel model;
        model.sampleRate = c.sampleRate;
        kov::test::GateSettings settings;
        bool bypassed = false;

        juce::Random automation (7);
        const int automationEvery = int (0.05 * c.sampleRate);
        int nextAutomation = int (0.5 * c.sampleRate);
        int automated = 0;
        juce::MidiBuffer midi;

        for (int start = 0, blockIndex = 0; start < length; ++blockIndex)
        {
            if (start >= nextAutomation)
            {
                const int which = automated++ % numAutomated;
                const auto& row = lv2::parameters[which];
                auto* lv2Parameter = kov::host::findParameter (*lv2Plugin, row.id);
                auto* vst3Parameter = kov::host::findParameter (*vst3Plugin, row.id);
                ASSERT_NE (lv2Parameter, nullptr) << row.id;
                ASSERT_NE (vst3Parameter, nullptr) << row.id;

                // The VST3 host moves along the plug-in's skewed scale, the LV2 host along the
                // plain range: both land on the same grid value.
                const float position = automation.nextFloat();
                if (which < int (std::size (modelSetting)))
                {
                    const auto range = row.range();
                    const float value = range.snapToLegalValue (range.convertFrom0to1 (position));
                    vst3Parameter->setValue (position);
                    lv2::setPlainValue (*lv2Parameter, row, value);
                    settings.*modelSetting[which] = value;
                }
                else
                {
                    bypassed = position >= 0.5f;
                    vst3Parameter->setValue (bypassed ? 1.0f : 0.0f);
                    lv2Parameter->setValue (bypassed ? 1.0f : 0.0f);
                }
                nextAutomation += automationEvery;
            }

            const int n = std::min (c.blockSizes[size_t (blockIndex) % c.blockSizes.size()], length - start);
            juce::AudioBuffer<float> lv2Block (lv2Out.getArrayOfWritePointers(), 2, start, n);
            juce::AudioBuffer<float> vst3Block (vst3Out.getArrayOfWritePointers(), 2, start, n);
            lv2Plugin->processBlock (lv2Block, midi);
            vst3Plugin->processBlock (vst3Block, midi);
            if (! bypassed)
            {
                const juce::ScopedNoDenormals flushDenormals;
                model.process (expected, start, n, settings);
            }
            start += n;
        }
        ASSERT_GT (automated, 40) << "automation did not run";

        int differFromModel = 0, differFromVst3 = 0, attenuated = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < length; ++i)
            {
                const float got = lv2Out.getSample (ch, i);
                const float want = expected[(size_t) ch][(size_t) i];
                if (! juce::exactlyEqual (got, want) && differFromModel++ == 0)
                    ADD_FAILURE() << "first difference from the model at channel " << ch << ", sample " << i
                                  << ": LV2 " << got << ", model " << want;
                if (! juce::exactlyEqual (got, vst3Out.getSample (ch, i)) && differFromVst3++ == 0)
                    ADD_FAILURE() << "first difference from the VST3 bundle at channel " << ch << ", sample " << i
                                  << ": LV2 " << got << ", VST3 " << vst3Out.getSample (ch, i);
                if (std::fabs (got) < 0.5f * std::fabs (input[(size_t) ch][(size_t) i]))
                    ++attenuated;
            }
        }
        EXPECT_EQ (differFromModel, 0);
        EXPECT_EQ (differFromVst3, 0);

        // The comparison means something only if the gate really worked on a good part of it.
        EXPECT_GT (attenuated, length * 2 / 40);
    }
}

// JUCE's LV2 host and client lock and may allocate around our processBlock each block. With
// the host's bypass engaged the client takes the same path but does not call processBlock, so
// whatever differs between the two runs is ours.
TEST (Lv2Audio, OurProcessBlockNeitherAllocatesNorLocksWhileAutomated)
{
    if (! kov::test::realtimeHooksActive())
        GTEST_SKIP() << "allocator hooks are off in this build";

    const auto play = [] (bool hostBypassed) {
        kov::test::RealtimeCounts counts;
        const auto plugin = kov::test::loadLv2Gate (48000.0, 1024);
        if (plugin == nullptr)
            return counts;
        plugin->prepareToPlay (48000.0, 1024);
        plugin->getBypassParameter()->setValue (hostBypassed ? 1.0f : 0.0f);

        std::thread audioThread ([&] {
            static constexpr int blockSizes[] = { 512, 1, 64, 1024, 37, 256, 480, 3, 1000 };
            const auto signal = kov::test::burstsOverNoise (2, 48000, 48000.0);
            juce::AudioBuffer<float> buffer (2, 1024);
            juce::MidiBuffer midi;
            juce::Random random (9);
            int position = 0;

            for (int i = 0; i < 3000; ++i)
            {
                const int n = blockSizes[(size_t) i % std::size (blockSizes)];
                if (position + n > 48000)
                    position = 0;
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, signal[(size_t) ch].data() + position, n);
                position += n;

                // A DAW automates between blocks on the audio thread.
                const auto& row = lv2::parameters[random.nextInt (numAutomated)];
                kov::host::findParameter (*plugin, row.id)->setValue (random.nextFloat());

                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
                const kov::test::ScopedRealtimeGuard guard (counts);
                plugin->processBlock (block, midi);
            }
        });
        audioThread.join();
        return counts;
    };

    const auto gating = play (false);
    const auto bypassed = play (true);

    // The guard sees into the plug-in's library: the client's own lock around each block.
    EXPECT_GE (gating.locks, 3000u);
    EXPECT_EQ (gating.allocations, bypassed.allocations);
    EXPECT_EQ (gating.locks, bypassed.locks);
}
