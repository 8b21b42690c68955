#pragma once

#include "MessageLoop.h"
#include "UiTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <thread>

// What the hosted editor tests share: a message loop they run by hand, X errors kept harmless,
// and audio playing on a thread of its own while the editor opens and closes.
namespace kov::test
{
// No window manager runs under Xvfb, so some requests fail harmlessly; Xlib's default handler
// would end the process.
void ignoreXErrors();

using kov::host::runMessagesFor;

// Runs what is queued now, without waiting for more.
inline void deliverPendingMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Plays 256-sample blocks of bursts through the prepared plug-in on its own thread, as a DAW's
// audio thread does, calling `automate` between blocks, until it goes out of scope.
class AudioWhileEditing
{
public:
    AudioWhileEditing (juce::AudioProcessor& plugin, std::function<void (juce::Random&)> automate)
        : thread ([this, &plugin, automate = std::move (automate)] {
              juce::AudioBuffer<float> buffer (2, 256);
              juce::MidiBuffer midi;
              juce::Random random (3);
              while (running.load())
              {
                  const float level = (blocks.load() / 20) % 2 == 0 ? 0.5f : 0.0005f;
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < 256; ++i)
                          buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
                  plugin.processBlock (buffer, midi);
                  automate (random);
                  ++blocks;
                  juce::Thread::sleep (1);
              }
          })
    {
    }

    ~AudioWhileEditing() { stop(); }

    // Stops the audio and returns how many blocks were played.
    int stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return blocks.load();
    }

private:
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace kov::test
