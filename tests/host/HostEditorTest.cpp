#include "HostedGate.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace juce::detail
{
// JUCE's one-message dispatch step; our builds switch modal loops (runDispatchLoopUntil) off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// No window manager runs under Xvfb, so some requests fail harmlessly; Xlib's default handler would exit.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace

TEST (HostEditor, OpensAtItsFixedSizeAndClosesCleanlyFiftyTimesWhileAudioRuns)
{
    XSetErrorHandler (ignoreXError);
    auto plugin = kov::test::loadGate (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 256);

    // The audio thread plays bursts and automates every parameter between blocks, as a DAW does.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);
        const auto& parameters = plugin->getParameters();
        while (running.load())
        {
            const float level = (blocks.load() / 20) % 2 == 0 ? 0.5f : 0.0005f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
            plugin->processBlock (buffer, midi);
            auto* parameter = parameters[random.nextInt (6)];
            parameter->setValueNotifyingHost (random.nextFloat());
            ++blocks;
            juce::Thread::sleep (1);
        }
    });

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 760);
        EXPECT_EQ (editor->getHeight(), 400);

        juce::Component window;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        runMessagesFor (round % 10 == 0 ? 120 : 40); // long enough for the meters to tick

        window.removeChildComponent (editor.get());
        editor.reset();
        window.removeFromDesktop();
        runMessagesFor (5);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 50);
    plugin->releaseResources();
}
