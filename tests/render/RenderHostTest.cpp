#include "HostedGate.h"
#include "RenderSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

// kov-gate-render against the built VST3 bundle, loaded through JUCE's VST3 host as a DAW loads
// it: the same input and settings, chosen as a user would in each (a program in the host's list,
// values typed into the host's parameter fields), the bundle playing in blocks of changing size.
namespace
{
using namespace kov::test::render;

struct Typed
{
    const char* id;
    const char* text;
};

Channels programme (int channels, int frames, double sampleRate)
{
    auto signal = kov::test::burstsOverNoise (channels, frames, sampleRate, frames);
    for (auto& channel : signal)
        for (int i = 0; i < 16; ++i)
            channel[(size_t) (frames / 3 + i)] = (float) (i + 1) * std::numeric_limits<float>::denorm_min();
    return signal;
}
} // namespace

TEST (RenderHost, FloatOutputIsTheVst3BundlesBitForBit)
{
    struct Case
    {
        const char* name;
        int channels;
        double sampleRate;
        std::vector<int> programs; // chosen in the host in turn (the first program is current already)
        const char* preset;        // the same on the command line
        std::vector<Typed> typed;
        bool bypass;
        std::vector<int> blockSizes; // the host's, used in turn
    };
    const Case cases[] = {
        { "Hard Gate, stereo 44.1 kHz", 2, 44100.0, { 3 }, "Hard Gate", {}, false, { 512 } },
        { "Drum Tight then attack and hold typed, mono 48 kHz", 1, 48000.0, { 1 }, "drum-tight",
          { { "attack", "7.77" }, { "hold", "3" } }, false, { 1, 17, 333, 4096 } },
        { "Vocal Clean, chosen after another, stereo 48 kHz", 2, 48000.0, { 4, 0 }, "Vocal Clean", {}, false, { 64, 1023 } },
        { "defaults, stereo 96 kHz", 2, 96000.0, {}, "", {}, false, { 4099, 7 } },
        { "every value typed, stereo 22.05 kHz", 2, 22050.0, {}, "",
          { { "threshold", "-61.37" }, { "range", "20.05" }, { "attack", "0.15" }, { "hold", "499.6" }, { "release", "1999.5" } },
          false, { 100, 3 } },
        { "Gentle Expand, bypassed, mono 44.1 kHz", 1, 44100.0, { 4 }, "Gentle Expand", {}, true, { 256 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int frames = (int) (2.5 * c.sampleRate) + 13;
        const auto input = programme (c.channels, frames, c.sampleRate);

        // The renderer.
        const Scratch scratch;
        ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), input, (int) c.sampleRate));
        std::vector<std::string> arguments;
        if (*c.preset != 0)
            arguments.insert (arguments.end(), { "--preset", c.preset });
        for (const auto& t : c.typed)
            arguments.insert (arguments.end(), { std::string ("--") + t.id, t.text });
        if (c.bypass)
            arguments.push_back ("--bypass");
        arguments.insert (arguments.end(), { scratch.path ("in.wav"), "-o", scratch.path ("out.wav") });
        const auto run = runRender (arguments);
        ASSERT_EQ (run.status, 0) << run.err;
        const auto rendered = readAudio (scratch.path ("out.wav"));
        ASSERT_TRUE (rendered.has_value());

        // The bundle.
        const int largestBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
        const auto plugin = kov::test::loadGate (c.sampleRate, largestBlock);
        ASSERT_NE (plugin, nullptr);
        const auto layout = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (kov::host::setMainLayout (*plugin, layout, layout));
        for (const int program : c.programs)
            plugin->setCurrentProgram (program);
        for (const auto& t : c.typed)
        {
            auto* parameter = kov::host::findParameter (*plugin, t.id);
            ASSERT_NE (parameter, nullptr) << t.id;
            parameter->setValue (parameter->getValueForText (t.text));
        }
        if (c.bypass)
            kov::host::findParameter (*plugin, "bypass")->setValue (1.0f);
        plugin->prepareToPlay (c.sampleRate, largestBlock);

        juce::AudioBuffer<float> played (c.channels, frames);
        for (int ch = 0; ch < c.channels; ++ch)
            played.copyFrom (ch, 0, input[(size_t) ch].data(), frames);
        juce::MidiBuffer midi;
        for (int start = 0, block = 0; start < frames; ++block)
        {
            const int n = std::min (c.blockSizes[(size_t) block % c.blockSizes.size()], frames - start);
            juce::AudioBuffer<float> part (played.getArrayOfWritePointers(), c.channels, start, n);
            plugin->processBlock (part, midi);
            start += n;
        }
        plugin->releaseResources();

        Channels hosted ((size_t) c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            hosted[(size_t) ch].assign (played.getReadPointer (ch), played.getReadPointer (ch) + frames);
        std::string where;
        EXPECT_TRUE (sameBits (rendered->channels, hosted, where)) << where;
        EXPECT_EQ (sameBits (input, hosted, where), c.bypass) << "the gate did nothing to compare";
    }
}
