#include "ClapGate.h"
#include "HostedGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kov::test::clap;
using kov::test::lv2::parameters;

namespace
{
// The same run through the VST3 bundle in JUCE's host: a change reaches it at the start of a
// block, so blocks are cut at each change's frame (modulation has no VST3 counterpart).
std::vector<std::vector<float>> playVst3 (juce::AudioPluginInstance& plugin, const std::vector<std::vector<float>>& input,
                                          const std::vector<int>& blockSizes, const std::vector<Change>& changes)
{
    const int channels = (int) input.size(), length = (int) input[0].size();
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, input[(size_t) ch].data(), length);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0, block = 0; start < length; ++block)
    {
        const int blockEnd = std::min (start + blockSizes[(size_t) block % blockSizes.size()], length);
        for (int piece = start; piece < blockEnd;)
        {
            for (; next < changes.size() && changes[next].frame <= piece; ++next)
            {
                const auto& c = changes[next];
                EXPECT_FALSE (c.modulation);
                const auto& row = parameters[c.parameter];
                auto* parameter = kov::host::findParameter (plugin, row.id);
                if (c.parameter == 5)
                    parameter->setValue (c.value >= 0.5 ? 1.0f : 0.0f);
                else
                    parameter->setValue (row.range().convertTo0to1 ((float) std::clamp (c.value, (double) row.minimum, (double) row.maximum)));
            }
            const int pieceEnd = next < changes.size() ? std::clamp (changes[next].frame, piece + 1, blockEnd) : blockEnd;
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, piece, pieceEnd - piece);
            plugin.processBlock (view, midi);
            piece = pieceEnd;
        }
        start = blockEnd;
    }
    std::vector<std::vector<float>> output;
    for (int ch = 0; ch < channels; ++ch)
        output.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
    return output;
}

enum class Placement
{
    blockStarts, // each change at the first frame of a block
    anywhere,    // at its own frame, anywhere in a block
    bunched,     // three at a time, two of them at the same frame
};

// From 0.3 s on, every 40 ms, the next parameter (the five knobs, then BYPASS) to a random value:
// on its grid or between grid points, now and then beyond its range; BYPASS mostly off.
std::vector<Change> automation (int length, double sampleRate, const std::vector<int>& blockSizes, Placement placement, juce::int64 seed)
{
    std::vector<int> blockStarts { 0 };
    for (int block = 0; blockStarts.back() < length; ++block)
        blockStarts.push_back (blockStarts.back() + blockSizes[(size_t) block % blockSizes.size()]);

    juce::Random random (seed);
    std::vector<Change> changes;
    const auto value = [&random] (size_t parameter) {
        const auto& row = parameters[parameter];
        if (parameter == 5)
            return random.nextInt (4) == 0 ? 1.0 : 0.0; // on a quarter of the time, so the gate has work

        const double span = row.maximum - row.minimum;
        double v = row.minimum - 0.05 * span + 1.1 * span * random.nextDouble();
        if (random.nextBool())
            v = row.minimum + row.step * std::round ((v - row.minimum) / row.step);
        return v;
    };
    size_t parameter = 0;
    for (int frame = int (0.3 * sampleRate); frame < length; frame += int (0.04 * sampleRate))
    {
        int at = frame + random.nextInt (int (0.02 * sampleRate));
        if (placement == Placement::blockStarts)
            at = *std::prev (std::upper_bound (blockStarts.begin(), blockStarts.end(), at));
        const int count = placement == Placement::bunched ? 3 : 1;
        for (int i = 0; i < count; ++i, parameter = (parameter + 1) % 6)
            changes.push_back ({ at + (i == 2 ? 1 + random.nextInt (5) : 0), parameter, value (parameter) });
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.frame < b.frame; });
    return changes;
}

std::vector<std::vector<float>> withNonFiniteSamples (std::vector<std::vector<float>> audio, double sampleRate)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const auto channels = audio.size();
    audio[channels - 1][size_t (0.2 * sampleRate) + 3] = inf;
    for (size_t i = 0; i < 200; ++i)
        audio[i % channels][size_t (0.55 * sampleRate) + i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
    return audio;
}

std::vector<std::vector<float>> scaled (std::vector<std::vector<float>> audio, float gain)
{
    for (auto& channel : audio)
        for (auto& sample : channel)
            sample *= gain;
    return audio;
}

std::unique_ptr<ClapInstance> activeGate (const ClapModule& module, double sampleRate, int channels, std::uint32_t maxFrames)
{
    auto instance = make (module);
    if (instance == nullptr)
        return nullptr;
    if (channels == 1)
    {
        const auto* configs = instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
        EXPECT_TRUE (configs != nullptr && configs->select (&instance->plugin(), 1)) << "the mono configuration";
    }
    EXPECT_TRUE (instance->activate (sampleRate, 1, maxFrames));
    return instance;
}
} // namespace

// Every case the model tests, through the CLAP: the output bit for bit the model's and the
// VST3 bundle's given the same changes, whatever the rate, layout, block sizes, and wherever in
// its block a change falls.
TEST (ClapAudio, EveryCaseOfTheGateMatchesTheModelAndTheVst3BitForBit)
{
    enum class Input
    {
        bursts,
        nonFinite,
        denormal,
    };
    struct Case
    {
        const char* name;
        double sampleRate;
        int channels;
        std::vector<int> blockSizes;
        Placement placement;
        Input input;
    };
    const Case cases[] = {
        { "48 kHz stereo, blocks of 512, changes at block starts", 48000.0, 2, { 512 }, Placement::blockStarts, Input::bursts },
        { "44.1 kHz stereo, blocks of 64, 1, 333, 512, 100, changes anywhere", 44100.0, 2, { 64, 1, 333, 512, 100 }, Placement::anywhere, Input::bursts },
        { "96 kHz mono, blocks of 480 and 17, changes bunched", 96000.0, 1, { 480, 17 }, Placement::bunched, Input::bursts },
        { "48 kHz stereo, NaN and infinities, blocks of 64, changes anywhere", 48000.0, 2, { 64 }, Placement::anywhere, Input::nonFinite },
        { "22.05 kHz stereo, denormal input, blocks of 256", 22050.0, 2, { 256 }, Placement::anywhere, Input::denormal },
        { "192 kHz stereo, blocks of 4096, changes bunched", 192000.0, 2, { 4096 }, Placement::bunched, Input::bursts },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int length = int (2.0 * c.sampleRate);
        auto input = kov::test::burstsOverNoise (c.channels, length, c.sampleRate, 20240611);
        if (c.input == Input::nonFinite)
            input = withNonFiniteSamples (input, c.sampleRate);
        if (c.input == Input::denormal)
            input = scaled (input, 1.0e-39f);
        const auto changes = automation (length, c.sampleRate, c.blockSizes, c.placement, 7);
        const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());

        auto clap = activeGate (*module, c.sampleRate, c.channels, (std::uint32_t) maxBlock);
        ASSERT_NE (clap, nullptr);
        const auto clapOut = playClap (*clap, input, c.blockSizes, changes);
        const auto modelOut = playModel (input, c.sampleRate, changes);
        EXPECT_EQ (firstDifference (clapOut, modelOut), "") << "against the model";

        auto vst3 = kov::test::loadGate (c.sampleRate, maxBlock);
        ASSERT_NE (vst3, nullptr);
        const auto layout = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (kov::host::setMainLayout (*vst3, layout, layout));
        vst3->prepareToPlay (c.sampleRate, maxBlock);
        EXPECT_EQ (firstDifference (clapOut, playVst3 (*vst3, input, c.blockSizes, changes)), "") << "against the VST3";
        vst3->releaseResources();

        // Long holds and releases keep the gate open much of the time; it must still have worked.
        if (c.input == Input::bursts)
        {
            EXPECT_GT (attenuatedSamples (input, clapOut), length * c.channels / 50) << "the gate hardly worked";
        }
    }
}

// A change inside a block takes effect at its own frame: one block with events in it gives what
// the same audio gives cut into pieces at those frames, each piece's events at its first frame.
TEST (ClapAudio, AnEventMidBlockEqualsTheBlockCutThereWithTheEventAtTheStart)
{
    struct Event
    {
        std::uint32_t frame;
        std::size_t parameter;
        double value;
        bool modulation = false;
    };
    struct Case
    {
        const char* name;
        int blockStart; // where in the bursts the block lies
        int blockSize;
        std::vector<Event> events;
    };
    const Case cases[] = {
        // From 9600 on the gate is closing on the bed between two bursts.
        { "threshold under the bed at frame 200", 9600, 512, { { 200, 0, -80.0 } } },
        { "threshold at the block's last frame", 9600, 512, { { 511, 0, -80.0 } } },
        { "BYPASS on at frame 1 of 64", 9600, 64, { { 1, 5, 1.0 } } },
        { "range at frame 300", 9600, 512, { { 300, 1, 20.0 } } },
        { "release shortened in the release", 7000, 1024, { { 100, 4, 5.0 } } },
        { "attack lengthened as a burst starts", 11990, 256, { { 20, 2, 80.0 } } },
        { "hold ended as a burst fades", 1700, 512, { { 50, 3, 0.0 } } },
        { "two values at one frame", 9600, 512, { { 300, 1, 20.0 }, { 300, 1, 90.0 } } },
        { "three parameters, two frames", 9600, 1024, { { 10, 0, -80.0 }, { 10, 3, 0.0 }, { 400, 1, 12.0 } } },
        { "modulation of the threshold at frame 100", 9600, 512, { { 100, 0, -40.0, true } } },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto signal = kov::test::burstsOverNoise (2, 16384, 48000.0, 3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto play = [&] (bool cut, bool withEvents) {
            auto instance = activeGate (*module, 48000.0, 2, 4096);
            Channels audio (signal);
            ClapInstance::onAudioThread ([&] {
                instance->startProcessing();
                for (int start = 0; start < c.blockStart; start += 256) // the gate's state before the block
                    processInPlace (*instance, audio, start, std::min (256, c.blockStart - start));
                ClapEvents events (16);
                for (std::uint32_t piece = 0; piece < (std::uint32_t) c.blockSize;)
                {
                    std::uint32_t end = (std::uint32_t) c.blockSize;
                    events.clear();
                    for (const auto& e : c.events)
                    {
                        if (! withEvents)
                            continue;
                        if (cut && e.frame > piece)
                            end = std::min (end, e.frame);
                        else if (! cut || e.frame == piece)
                        {
                            const auto time = cut ? 0 : e.frame;
                            e.modulation ? events.pushParamMod (time, ids[e.parameter], e.value)
                                         : events.pushParamValue (time, ids[e.parameter], e.value);
                        }
                    }
                    EXPECT_EQ (processInPlace (*instance, audio, c.blockStart + (int) piece, (int) (end - piece), &events), CLAP_PROCESS_CONTINUE);
                    piece = end;
                }
                instance->stopProcessing();
            });
            return std::vector<float> (audio.data[0].begin() + c.blockStart, audio.data[0].begin() + c.blockStart + c.blockSize);
        };

        const auto whole = play (false, true);
        EXPECT_EQ (whole, play (true, true));
        EXPECT_NE (whole, play (false, false)) << "the events changed nothing: the case shows nothing";
    }
}

// An event at or beyond a block's end is the next block's first: it applies after the block.
TEST (ClapAudio, AnEventAtTheBlocksEndAppliesAfterIt)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto signal = kov::test::burstsOverNoise (2, 11648, 48000.0, 3);
    const auto play = [&] (std::uint32_t eventFrame, bool inSecondBlock) {
        auto instance = activeGate (*module, 48000.0, 2, 1024);
        Channels audio (signal);
        ClapInstance::onAudioThread ([&] {
            instance->startProcessing();
            for (int start = 0; start < 9600; start += 480)
                processInPlace (*instance, audio, start, 480);
            ClapEvents events (4);
            events.pushParamValue (eventFrame, ids[0], -80.0);
            processInPlace (*instance, audio, 9600, 1024, inSecondBlock ? nullptr : &events);
            processInPlace (*instance, audio, 10624, 1024, inSecondBlock ? &events : nullptr);
            instance->stopProcessing();
        });
        return audio.data;
    };
    const auto atTheStartOfTheNext = play (0, true);
    EXPECT_EQ (play (1024, false), atTheStartOfTheNext);
    EXPECT_EQ (play (5000, false), atTheStartOfTheNext);
    EXPECT_NE (play (1023, false), atTheStartOfTheNext) << "the case shows nothing";
}

// Modulation on the five knobs: the audio gates at the value plus the amount, limited and
// snapped, for as long as the amount stands; the value the host reads and the state keep what
// was set; activating again clears the amount.
TEST (ClapAudio, ModulationGatesAtValuePlusAmountAndLeavesTheValue)
{
    struct Case
    {
        const char* name;
        std::size_t parameter;
        double value, amount;
        float gatesAt; // while modulated
    };
    const Case cases[] = {
        { "threshold -40 dB + 20", 0, -40.0, 20.0, -20.0f },
        { "threshold -10 dB + 30, limited", 0, -10.0, 30.0, 0.0f },
        { "range 60 dB - 70, limited", 1, 60.0, -70.0, 6.0f },
        { "attack 1 ms + 9", 2, 1.0, 9.0, 10.0f },
        { "hold 250 ms + 0.4, snapped", 3, 250.0, 0.4, 250.0f },
        { "release 100 ms + 100.6, snapped", 4, 100.0, 100.6, 201.0f },
        { "BYPASS is not modulated", 5, 0.0, 1.0, 0.0f },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    constexpr double rate = 48000.0;
    const int second = int (rate);
    const auto input = kov::test::burstsOverNoise (2, 3 * second, rate, 11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = activeGate (*module, rate, 2, 512);
        ASSERT_NE (instance, nullptr);

        // A second at value + amount, a second with the amount back at 0.
        const std::vector<Change> changes { { 0, c.parameter, c.value }, { 0, c.parameter, c.amount, true }, { second, c.parameter, 0.0, true } };
        const auto output = playClap (*instance, input, { 512 }, changes);
        std::vector<Change> expected { { 0, c.parameter, c.value } };
        if (c.parameter < 5)
        {
            expected.push_back ({ 0, c.parameter, c.gatesAt });
            expected.push_back ({ second, c.parameter, c.value });
        }
        EXPECT_EQ (firstDifference (output, playModel (input, rate, expected)), "");

        // The modulated value is nowhere but in the audio.
        const auto held = c.parameter < 5 ? heldAfter (parameters[c.parameter], c.value) : 0.0f;
        EXPECT_EQ (instance->paramValue (ids[c.parameter]), (double) held);
        auto plain = make (*module);
        ClapEvents set (1);
        set.pushParamValue (0, ids[c.parameter], c.value);
        plain->flush (&set);
        EXPECT_EQ (instance->saveState(), plain->saveState());

        // Modulated again, then activated again: the amount is gone.
        ClapInstance::onAudioThread ([&] {
            ClapEvents mod (1);
            mod.pushParamMod (0, ids[c.parameter], c.amount);
            instance->flush (&mod);
        });
        instance->deactivate();
        ASSERT_TRUE (instance->activate (rate, 1, 512));
        const std::vector<float> fromHere (input[0].begin() + 2 * second, input[0].end());
        const std::vector<std::vector<float>> rest { fromHere, std::vector<float> (input[1].begin() + 2 * second, input[1].end()) };
        EXPECT_EQ (firstDifference (playClap (*instance, rest, { 512 }, {}), playModel (rest, rate, { { 0, c.parameter, c.value } })), "");
    }
}

// What a user checks by ear and by meter: a gate held open passes the audio unchanged, one held
// shut takes it down by its range, BYPASS leaves it alone, in stereo and in mono.
TEST (ClapAudio, HeldOpenItPassesTheAudioUnchangedHeldShutItTakesOffTheRange)
{
    struct Case
    {
        const char* name;
        int channels;
        std::vector<Change> settings; // at frame 0
        float level;                  // of the noise played
        double gainDb;                // what the gate does to it once settled; 0 is unchanged, bit for bit
    };
    const Case cases[] = {
        { "threshold at -80 dB: open from the first sample", 2, { { 0, 0, -80.0 } }, 0.01f, 0.0 },
        { "the same in mono", 1, { { 0, 0, -80.0 } }, 0.01f, 0.0 },
        { "threshold at 0 dB, range 30 dB: shut", 2, { { 0, 0, 0.0 }, { 0, 1, 30.0 } }, 0.1f, -30.0 },
        { "mono, range 90 dB", 1, { { 0, 0, 0.0 }, { 0, 1, 90.0 } }, 0.1f, -90.0 },
        { "BYPASS on, the gate set shut", 2, { { 0, 0, 0.0 }, { 0, 5, 1.0 } }, 0.1f, 0.0 },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = activeGate (*module, rate, c.channels, 512);
        ASSERT_NE (instance, nullptr);
        const auto input = kov::test::noiseSections (c.channels, rate, { { 3.0, c.level } }, 5);
        const auto output = playClap (*instance, input, { 512 }, c.settings);

        if (c.gainDb == 0.0)
        {
            EXPECT_EQ (firstDifference (output, input), "");
            continue;
        }
        // The last second: every sample the input times the range's gain, the float nearest it.
        const float gain = kov::test::nearestExp10 ((float) c.gainDb / 20.0f);
        int others = 0;
        for (size_t ch = 0; ch < input.size(); ++ch)
            for (size_t i = input[ch].size() - size_t (rate); i < input[ch].size(); ++i)
                others += output[ch][i] != gain * input[ch][i] ? 1 : 0;
        EXPECT_EQ (others, 0);
    }
}
