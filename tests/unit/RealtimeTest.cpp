/*
 * Counts the heap allocations and locks made while processBlock runs, and requires none even as
 * another thread changes the parameters. The first test shows that the counters react at all; both
 * are skipped where the hooks are off.
 */
#include "PluginProcessor.h"
#include "RealtimeGuard.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (Realtime, GuardSeesAllocationsAndLocks)
{
    // The counters must be able to fail, or the test below proves nothing.
    if (! kov::test::realtimeHooksActive())
        GTEST_SKIP() << "allocator hooks are off in this build";

    kov::test::RealtimeCounts counts;
    {
        kov::test::ScopedRealtimeGuard guard (counts);
        // Two allocations at least: the vector object and its storage for 100 ints.
        auto* p = new std::vector<int> (100);
        delete p;
        std::mutex mutex;
        const std::lock_guard lock (mutex);
    }
    EXPECT_GE (counts.allocations, 2u);
    EXPECT_GE (counts.locks, 1u);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocksWhileAutomated)
{
    if (! kov::test::realtimeHooksActive())
        GTEST_SKIP() << "allocator hooks are off in this build";

    GateProcessor processor;
    // Preparation happens outside the guard, so what it allocates is not counted.
    processor.prepareToPlay (48000.0, 512);
    const auto audio = kov::test::burstsOverNoise (2, 48000, 48000.0);
    std::atomic<bool> running { true };
    kov::test::RealtimeCounts counts;
    int blocks = 0;

    // Another thread moves every parameter, bypass included, while blocks run.
    std::thread automation ([&] {
        juce::Random random (9);
        while (running.load())
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());
    });

    std::thread audioThread ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (; blocks < 5000; ++blocks)
        {
            // The start stays below 47488, so 512 samples always fit within the 48000 generated.
            const int start = (blocks * 512) % (48000 - 512);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, audio[(size_t) ch].data() + start, 512);
            // Lengths vary within 1..512: 1, 38, 75 and so on. As 37 and 512 share no factor, 512
            // blocks in a row cover each length once.
            const int n = 1 + (blocks * 37) % 512;
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

            // Opened only after the buffers exist, so the counts cover the processBlock call and
            // not the test's own setup.
            kov::test::ScopedRealtimeGuard guard (counts);
            processor.processBlock (block, midi);
        }
        // Ends the automation loop, which would otherwise never finish and would block its join.
        running.store (false);
    });

    audioThread.join();
    automation.join();
    // blocks is a plain int written by the audio thread; reading it here is sound because that
    // thread has been joined.
    EXPECT_EQ (blocks, 5000);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.locks, 0u);
}
