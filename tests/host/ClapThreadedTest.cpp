#include <gtest/gtest.h>

#include "ClapHost.h"
#include "ClapScreen.h" // X11's headers after gtest's: their macros clash with its names

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A DAW's two threads on one instance at once: its audio thread plays blocks of changing size
// with the host's automation and modulation in them, while its main thread drags the editor's
// knobs with the pointer, clicks BYPASS, reads the values and their texts, saves and loads the
// state, loads presets and runs the plug-in's main-thread callbacks. Everywhere the audio stays
// finite and the host is called only where it may be; in the ThreadSanitizer tree this is the
// race check of the CLAP entry, where the two threads meet: the values the audio thread gates
// with, the host's changes on their way to the editor and the editor's on their way to the host.
namespace
{
using kov::host::ClapEvents;
using kov::host::ClapHost;
using kov::host::ClapInstance;
using kov::host::ClapModule;

class AudioThread
{
public:
    explicit AudioThread (ClapInstance& instance) : thread ([this, &instance] { run (instance); }) {}
    ~AudioThread() { stop(); }

    int stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return blocks;
    }

    // Read once stopped.
    int notContinued = 0, nonFinite = 0, editorEvents = 0;

private:
    void run (ClapInstance& instance)
    {
        const ClapHost::AudioThreadScope audio;
        EXPECT_TRUE (instance.startProcessing());
        static constexpr std::uint32_t sizes[] = { 256, 1, 64, 1024, 37, 480, 3, 1000 };
        std::vector<float> left (1024), right (1024);
        ClapEvents in (64), out (256);
        std::minstd_rand random (20270103);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f), where (0.0f, 1.0f);
        for (int block = 0; running; ++block)
        {
            const auto frames = sizes[(std::size_t) block % std::size (sizes)];
            // Loud and quiet stretches, so the gate opens and closes.
            const float level = (block / 50) % 2 == 0 ? 1.0f : 0.001f;
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                left[i] = level * noise (random);
                right[i] = level * noise (random);
            }
            in.clear();
            out.clear();
            if (block % 3 == 0)
            {
                // A knob automated somewhere in the block, and now and then modulated.
                const auto id = (clap_id) (1 + block % 5);
                in.pushParamValue ((std::uint32_t) (where (random) * (float) frames), id, -80.0 + 2100.0 * where (random));
                if (block % 7 == 0)
                    in.pushParamMod (0, id, 10.0 * (where (random) - 0.5f));
            }
            float* channels[] = { left.data(), right.data() };
            if (instance.process (channels, channels, 2, frames, &in, &out) != CLAP_PROCESS_CONTINUE)
                ++notContinued;
            editorEvents += (int) out.size();
            for (std::uint32_t i = 0; i < frames; ++i)
                if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                    ++nonFinite;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
        instance.stopProcessing();
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace

TEST (ClapThreaded, TheAudioAndMainThreadsWorkOnOneInstanceAtOnce)
{
    using namespace kov::test::clap;
    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen());

    std::string error;
    const auto module = ClapModule::open (kov::host::builtClapFile(), error);
    ASSERT_NE (module, nullptr) << error;
    auto instance = ClapInstance::create (*module, ClapHost::Offer::likeBitwigAndReaper(), error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (instance->activate (48000.0, 1, 1024));
    ASSERT_TRUE (instance->openGui (40, 40));
    const Mouse mouse { screen, { 40, 40 } };
    const char* const presets[] = { "Vocal Clean", "Drum Tight", "Guitar Noise", "Hard Gate", "Gentle Expand" };

    AudioThread audio (*instance);
    int saves = 0, loads = 0;
    for (int round = 0; round < 12; ++round)
    {
        mouse.dragUp (knobCentre (round % 5), 30);
        if (round % 4 == 3)
            mouse.click (bypassButton);
        for (clap_id id = 1; id <= 6; ++id)
            if (const auto value = instance->paramValue (id))
                EXPECT_TRUE (instance->valueToText (id, *value).has_value());
        if (const auto saved = instance->saveState())
        {
            ++saves;
            loads += instance->loadState (*saved) ? 1 : 0;
        }
        EXPECT_TRUE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, presets[round % 5]));
        ClapHost::runMainLoopFor (20);
    }
    mouse.park();
    const int blocks = audio.stop();
    instance->closeGui();

    EXPECT_GT (blocks, 500) << "the audio thread hardly ran beside the main thread";
    EXPECT_EQ (audio.notContinued, 0);
    EXPECT_EQ (audio.nonFinite, 0);
    EXPECT_GT (audio.editorEvents, 0) << "the knobs dragged never reached the host";
    EXPECT_EQ (saves, 12);
    EXPECT_EQ (loads, 12);
    EXPECT_EQ (instance->host().misplacedCalls(), "");
    for (clap_id id = 1; id <= 6; ++id)
    {
        const auto value = instance->paramValue (id);
        ASSERT_TRUE (value.has_value());
        EXPECT_TRUE (std::isfinite (*value)) << "parameter " << id;
    }
}
