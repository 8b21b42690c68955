#include "HostedGate.h"
#include "Lv2Gate.h"
#include "NearestFloat.h"
#include "RenderSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// What a user checks first with a gate, through both bundles as hosts load them and through the
// renderer: held open for a second it passes the audio bit for bit, whatever the attack; left
// shut through a 2000 ms release it is exactly its range down, input times the floor gain.
TEST (RenderHost, HeldOpenPassesAudioUnchangedAndHeldShutIsExactlyItsRangeDown)
{
    struct Case
    {
        double sampleRate;
        const char* attack;
        bool open;
    };
    std::vector<Case> cases;
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        for (const char* attack : { "0.1", "1", "100" })
            cases.push_back ({ rate, attack, true });
        cases.push_back ({ rate, "1", false });
    }
    constexpr float loud = 0.5f, quiet = 0.001f; // far above and below the -40 dB threshold
    const float floorGain = kov::test::nearestExp10 (-60.0f / 20.0f);

    for (const auto& c : cases)
    {
        const std::vector<std::pair<const char*, const char*>> settings = {
            { "attack", c.attack }, { "release", c.open ? "100" : "2000" }, { "range", "60" },
        };
        SCOPED_TRACE (juce::String (c.open ? "open, attack " : "shut, release 2000, ") + c.attack + " ms, "
                      + juce::String (c.sampleRate) + " Hz");

        // Open: half a second shut, then loud; shut: a burst, then quiet for long enough that a
        // 2000 ms release has run its course (its last step lands about 25 s on).
        const auto input = c.open ? kov::test::noiseSections (2, c.sampleRate, { { 0.5, quiet }, { 1.5, loud } })
                                  : kov::test::noiseSections (2, c.sampleRate, { { 0.25, loud }, { 29.75, quiet } });
        const int frames = (int) input[0].size();
        const int settledFrom = (int) ((c.open ? 1.5 : 27.0) * c.sampleRate);
        const auto expected = [&] (int ch, int i) { return c.open ? input[(size_t) ch][(size_t) i] : input[(size_t) ch][(size_t) i] * floorGain; };

        std::vector<std::pair<std::string, Channels>> outputs;

        const Scratch scratch;
        ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), input, (int) c.sampleRate));
        std::vector<std::string> arguments;
        for (const auto& [id, text] : settings)
            arguments.insert (arguments.end(), { std::string ("--") + id, text });
        arguments.insert (arguments.end(), { scratch.path ("in.wav"), "-o", scratch.path ("out.wav") });
        const auto run = runRender (arguments);
        ASSERT_EQ (run.status, 0) << run.err;
        const auto rendered = readAudio (scratch.path ("out.wav"));
        ASSERT_TRUE (rendered.has_value());
        outputs.emplace_back ("kov-gate-render", rendered->channels);

        for (const bool lv2 : { false, true })
        {
            const auto plugin = lv2 ? kov::test::loadLv2Gate (c.sampleRate, 512) : kov::test::loadGate (c.sampleRate, 512);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (c.sampleRate, 512);
            for (const auto& [id, text] : settings)
            {
                auto* parameter = kov::host::findParameter (*plugin, id);
                ASSERT_NE (parameter, nullptr) << id;
                // JUCE's LV2 host has no value texts: a plain value along the plain range.
                if (lv2)
                    kov::test::lv2::setPlainValue (*parameter, *std::find_if (std::begin (kov::test::lv2::parameters), std::end (kov::test::lv2::parameters),
                                                                            [&] (const auto& row) { return juce::String (row.id) == id; }),
                                                   std::stof (text));
                else
                    parameter->setValue (parameter->getValueForText (text));
            }

            juce::AudioBuffer<float> played (2, frames);
            for (int ch = 0; ch < 2; ++ch)
                played.copyFrom (ch, 0, input[(size_t) ch].data(), frames);
            juce::MidiBuffer midi;
            for (int start = 0; start < frames; start += 512)
            {
                juce::AudioBuffer<float> block (played.getArrayOfWritePointers(), 2, start, std::min (512, frames - start));
                plugin->processBlock (block, midi);
            }
            Channels hosted (2);
            for (int ch = 0; ch < 2; ++ch)
                hosted[(size_t) ch].assign (played.getReadPointer (ch), played.getReadPointer (ch) + frames);
            outputs.emplace_back (lv2 ? "LV2 bundle" : "VST3 bundle", std::move (hosted));
        }

        for (const auto& [path, output] : outputs)
        {
            SCOPED_TRACE (path);
            ASSERT_EQ (output.size(), 2u);
            ASSERT_EQ ((int) output[0].size(), frames);
            int differences = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = settledFrom; i < frames; ++i)
                    if (! juce::exactlyEqual (output[(size_t) ch][(size_t) i], expected (ch, i)) && differences++ == 0)
                        ADD_FAILURE() << "channel " << ch << ", " << (double) i / c.sampleRate << " s: " << output[(size_t) ch][(size_t) i]
                                      << ", not " << expected (ch, i) << " (input " << input[(size_t) ch][(size_t) i] << ")";
            EXPECT_EQ (differences, 0);

            // The gate did work before it settled: the opening was gated, the release was under way.
            const int workingAt = (int) ((c.open ? 0.5 : 1.0) * c.sampleRate);
            EXPECT_FALSE (juce::exactlyEqual (output[0][(size_t) workingAt], expected (0, workingAt)));
        }
    }
}
