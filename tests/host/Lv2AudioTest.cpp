#include "HostedGate.h"
#include "Lv2Gate.h"
#include "ModelRun.h"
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

        const auto run = kov::test::playAgainstModel ({ { *lv2Plugin, true }, { *vst3Plugin, false } },
                                                      c.sampleRate, c.blockSizes, 4.0);
        ASSERT_GT (run.automated, 40) << "automation did not run";
        const auto& lv2Out = run.outputs[0];
        const auto& vst3Out = run.outputs[1];

        const auto fromModel = kov::test::compareWithModel (run, lv2Out);
        EXPECT_EQ (fromModel.differences, 0) << "first difference from the model at " << fromModel.first;

        int differFromVst3 = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < lv2Out.getNumSamples(); ++i)
                if (! juce::exactlyEqual (lv2Out.getSample (ch, i), vst3Out.getSample (ch, i)) && differFromVst3++ == 0)
                    ADD_FAILURE() << "first difference from the VST3 bundle at channel " << ch << ", sample " << i
                                  << ": LV2 " << lv2Out.getSample (ch, i) << ", VST3 " << vst3Out.getSample (ch, i);
        EXPECT_EQ (differFromVst3, 0);

        // The comparison means something only if the gate really worked on a good part of it.
        EXPECT_GT (fromModel.attenuated, lv2Out.getNumSamples() * 2 / 40);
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
