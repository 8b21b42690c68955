#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RealtimeGuard.h"
#include "TestSignals.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
const char* const knobIds[] = { "threshold", "range", "attack", "hold", "release" };

// A host's audio callback: processBlock back to back on its own thread, each call with another
// block size, until stopped. Only the processBlock call itself is under the real-time guard.
class AudioThread
{
public:
    explicit AudioThread (GateProcessor& processorToRun)
        : processor (processorToRun),
          signal (kov::test::burstsOverNoise (2, signalLength, 48000.0)),
          buffer (2, maxBlockSize)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    int blocksDone() const noexcept { return blocks.load(); }

    // Read these once stopped.
    kov::test::RealtimeCounts counts;
    int nonFiniteSamples = 0;

    static constexpr int maxBlockSize = 1024;

private:
    void run()
    {
        static constexpr int blockSizes[] = { 512, 1, 64, 1024, 37, 256, 480, 3, 1000 };
        juce::MidiBuffer midi;
        int position = 0;

        for (int i = 0; running.load(); ++i)
        {
            const int n = blockSizes[(size_t) i % std::size (blockSizes)];
            if (position + n > signalLength)
                position = 0;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal[(size_t) ch].data() + position, n);
            position += n;
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

            {
                kov::test::ScopedRealtimeGuard guard (counts);
                processor.processBlock (block, midi);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < n; ++s)
                    if (! std::isfinite (block.getSample (ch, s)))
                        ++nonFiniteSamples;
            blocks.fetch_add (1);
        }
    }

    static constexpr int signalLength = 48000;

    GateProcessor& processor;
    const std::vector<std::vector<float>> signal;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

template <typename ComponentType>
void findAll (juce::Component& parent, std::vector<ComponentType*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.push_back (typed);
        findAll (*child, found);
    }
}

// Whether every knob shows its parameter's current value, as its attachment should once the
// queued updates have been delivered.
bool knobsShowParameters (juce::Component& editor, GateProcessor& processor)
{
    std::vector<juce::Slider*> sliders;
    findAll (editor, sliders);
    if (sliders.size() != std::size (knobIds))
        return false;
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        const auto value = processor.apvts.getRawParameterValue (knobIds[i])->load();
        if (std::abs (sliders[i]->getValue() - (double) value) > 1.0e-3 * (1.0 + std::abs ((double) value)))
            return false;
    }
    return true;
}

// Dispatches what is queued now, without waiting for more; bounded, as timers keep posting.
void deliverPendingMessages()
{
    for (int i = 0; i < 64 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

bool metersShowSignal (juce::Component& editor)
{
    std::vector<kov::ui::MeterComponent*> meters;
    findAll (editor, meters);
    return ! meters.empty() && meters.front()->getDisplayLevel() > 0.0f;
}
} // namespace

// What a session does to a playing instance: while the audio thread runs, the message thread
// automates every parameter, switches programs, saves and restores state and opens, paints and
// closes the editor. Audio must stay finite and processBlock must neither allocate nor lock;
// under ThreadSanitizer this is also the race check.
TEST (Threaded, SessionWorkOnTheMessageThreadWhileAudioRuns)
{
    GateProcessor processor;
    processor.prepareToPlay (48000.0, AudioThread::maxBlockSize);

    auto parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 6);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);
    juce::Random random (17);
    int programSwitches = 0;

    AudioThread audio (processor);

    constexpr int rounds = 240;
    for (int round = 0; round < rounds; ++round)
    {
        // Every step overlaps at least one block, and what the last one queued is delivered.
        const int seen = audio.blocksDone();
        ASSERT_TRUE (kov::test::dispatchMessagesUntil ([&] { return audio.blocksDone() > seen; })) << "round " << round;
        deliverPendingMessages();

        for (auto* parameter : parameters)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.nextFloat());
            parameter->endChangeGesture();
        }

        if (round % 7 == 3)
        {
            processor.setCurrentProgram (programSwitches++ % processor.getNumPrograms());
        }

        if (round % 5 == 0)
        {
            processor.getStateInformation (savedState);
        }
        else if (round % 5 == 3)
        {
            processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
        }

        switch (round % 24)
        {
            case 0:
                editor.reset (processor.createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                break;
            case 4:
            case 12:
                kov::test::renderComponent (*editor);
                break;
            case 16:
                // Before closing: queued attachment updates and meter ticks reach the editor.
                EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return knobsShowParameters (*editor, processor); })) << "round " << round;
                EXPECT_TRUE (kov::test::dispatchMessagesUntil ([&] { return metersShowSignal (*editor); })) << "round " << round;
                editor.reset();
                break;
            default:
                break;
        }
    }

    editor.reset();
    audio.stop();

    EXPECT_EQ (audio.nonFiniteSamples, 0);
    if (kov::test::realtimeHooksActive())
    {
        EXPECT_EQ (audio.counts.allocations, 0u);
        EXPECT_EQ (audio.counts.locks, 0u);
    }
}
