#pragma once

#include "ClapHost.h"
#include "GateModel.h"
#include "RealtimeGuard.h"
#include "Lv2Gate.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// What the CLAP tests share: the built .clap through our own host, its parameters as CLAP ids,
// what a value a host sends becomes inside the plug-in, and audio through it against the model.
namespace kov::test::clap
{
using kov::host::ClapEvents;
using kov::host::ClapHost;
using kov::host::ClapInstance;
using kov::host::ClapModule;

// The CLAP ids of the six parameters, in the order of lv2::parameters (the five knobs, then
// BYPASS): what a host keeps in its projects.
inline constexpr clap_id ids[] = { 1, 2, 3, 4, 5, 6 };
inline constexpr clap_id bypassId = 6;

inline std::unique_ptr<ClapModule> openBuilt()
{
    std::string error;
    auto module = ClapModule::open (kov::host::builtClapFile(), error);
    EXPECT_NE (module, nullptr) << error;
    return module;
}

inline std::unique_ptr<ClapInstance> make (const ClapModule& module, ClapHost::Offer offer = ClapHost::Offer::likeBitwigAndReaper())
{
    std::string error;
    auto instance = ClapInstance::create (module, offer, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// What the gate holds once a host sets a knob to `plain` through the VST3 at the same place on
// its scale: the VST3 bundle's value for that normalised position, from the test's own JUCE.
inline float heldAfter (const lv2::ParameterRow& row, double plain)
{
    const auto range = row.range();
    const auto limited = static_cast<float> (std::clamp (plain, (double) row.minimum, (double) row.maximum));
    return range.snapToLegalValue (range.convertFrom0to1 (range.convertTo0to1 (limited)));
}

// Audio as channels of floats, with the pointers a process call takes.
struct Channels
{
    std::vector<std::vector<float>> data;

    explicit Channels (std::vector<std::vector<float>> audio) : data (std::move (audio)) {}

    std::uint32_t count() const { return (std::uint32_t) data.size(); }
    int length() const { return data.empty() ? 0 : (int) data[0].size(); }

    // The channels' pointers from frame `start` on; at most two channels, so no allocation.
    struct Pointers
    {
        float* p[2] {};
        operator float* const*() { return p; }
    };
    Pointers at (int start)
    {
        Pointers pointers;
        for (size_t ch = 0; ch < data.size() && ch < 2; ++ch)
            pointers.p[ch] = data[ch].data() + start;
        return pointers;
    }
};

// Where the first difference bit for bit between two runs of audio is, or empty.
inline std::string firstDifference (const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want)
{
    if (got.size() != want.size())
        return "channel counts differ";
    for (size_t ch = 0; ch < got.size(); ++ch)
    {
        if (got[ch].size() != want[ch].size())
            return "lengths differ";
        for (size_t i = 0; i < got[ch].size(); ++i)
            if (std::memcmp (&got[ch][i], &want[ch][i], sizeof (float)) != 0)
                return "channel " + std::to_string (ch) + ", frame " + std::to_string (i) + ": " + std::to_string (got[ch][i])
                       + " against " + std::to_string (want[ch][i]);
    }
    return {};
}

// How many samples the gate took down by more than 6 dB: a comparison means something only
// when the gate worked on a good part of the audio.
inline int attenuatedSamples (const std::vector<std::vector<float>>& input, const std::vector<std::vector<float>>& output)
{
    int count = 0;
    for (size_t ch = 0; ch < input.size(); ++ch)
        for (size_t i = 0; i < input[ch].size(); ++i)
            if (std::fabs (output[ch][i]) < 0.5f * std::fabs (input[ch][i]))
                ++count;
    return count;
}

// A block of `frames` through the instance in place on the calling thread, which must be an
// audio thread; events as given.
// A parameter change at a frame of a whole run: the value a host sends, or a modulation amount.
// `parameter` indexes lv2::parameters (5 is BYPASS).
struct Change
{
    int frame;
    std::size_t parameter;
    double value;
    bool modulation = false;
};

inline clap_process_status processInPlace (ClapInstance& instance, Channels& audio, int start, int frames,
                                           const ClapEvents* in = nullptr, ClapEvents* out = nullptr)
{
    auto pointers = audio.at (start);
    return instance.process (pointers, pointers, audio.count(), (std::uint32_t) frames, in, out);
}

// Plays `input` through the active instance on an audio thread, in blocks of the sizes given
// in turn, each change as an event at its own frame of its block (changes in frame order).
inline std::vector<std::vector<float>> playClap (ClapInstance& instance, const std::vector<std::vector<float>>& input,
                                                 const std::vector<int>& blockSizes, const std::vector<Change>& changes)
{
    Channels audio (input);
    ClapInstance::onAudioThread ([&] {
        EXPECT_TRUE (instance.startProcessing());
        ClapEvents events (256);
        size_t next = 0;
        for (int start = 0, block = 0; start < audio.length(); ++block)
        {
            const int frames = std::min (blockSizes[(size_t) block % blockSizes.size()], audio.length() - start);
            events.clear();
            for (; next < changes.size() && changes[next].frame < start + frames; ++next)
            {
                const auto& c = changes[next];
                const auto time = (std::uint32_t) std::max (c.frame - start, 0);
                EXPECT_TRUE (c.modulation ? events.pushParamMod (time, ids[c.parameter], c.value)
                                          : events.pushParamValue (time, ids[c.parameter], c.value));
            }
            EXPECT_EQ (processInPlace (instance, audio, start, frames, &events), CLAP_PROCESS_CONTINUE);
            start += frames;
        }
        instance.stopProcessing();
    });
    return audio.data;
}

// The model on the same audio and changes: the gate's settings change at each change's frame,
// to what the plug-in holds for the value (a modulated knob at its value plus the amount,
// limited and snapped), from the defaults; a bypassed stretch stays as it came.
inline std::vector<std::vector<float>> playModel (const std::vector<std::vector<float>>& input, double sampleRate,
                                                  const std::vector<Change>& changes)
{
    float GateSettings::*const settingOf[] = { &GateSettings::thresholdDb, &GateSettings::rangeDb, &GateSettings::attackMs,
                                               &GateSettings::holdMs, &GateSettings::releaseMs };
    GateModel model;
    model.sampleRate = sampleRate;
    float held[5];
    double amounts[5] {};
    for (size_t i = 0; i < 5; ++i)
        held[i] = lv2::parameters[i].defaultValue;
    bool bypassed = false;

    auto output = input;
    const int length = output.empty() ? 0 : (int) output[0].size();
    const juce::ScopedNoDenormals flushDenormals; // as the plug-in gates
    size_t next = 0;
    for (int start = 0; start < length;)
    {
        for (; next < changes.size() && changes[next].frame <= start; ++next)
        {
            const auto& c = changes[next];
            if (c.parameter == 5)
                bypassed = c.modulation ? bypassed : c.value >= 0.5;
            else if (c.modulation)
                amounts[c.parameter] = c.value;
            else
                held[c.parameter] = heldAfter (lv2::parameters[c.parameter], c.value);
        }
        // The next change lies after `start`: the stretch up to it has one set of settings.
        const int end = next < changes.size() ? std::min (changes[next].frame, length) : length;
        GateSettings settings;
        for (size_t i = 0; i < 5; ++i)
            settings.*settingOf[i] = amounts[i] == 0.0 ? held[i] : heldAfter (lv2::parameters[i], (double) held[i] + amounts[i]);
        if (! bypassed)
            model.process (output, start, end - start, settings);
        start = end;
    }
    return output;
}

// An audio thread as a DAW's plays while its main thread does other things: blocks of 256
// frames of noise at `level` about every 2 ms, each with the events `eventsFor` puts in its
// list, the plug-in's output events gathered in `out` (read it once stopped). With `counts`,
// what process allocates and locks is counted.
class AudioThread
{
public:
    using Events = std::function<void (ClapEvents& in, int block)>;

    AudioThread (ClapInstance& instance, Events eventsFor = {}, ClapEvents* out = nullptr, kov::test::RealtimeCounts* counts = nullptr)
        : thread ([this, &instance, eventsFor = std::move (eventsFor), out, counts] {
              const ClapHost::AudioThreadScope audio;
              EXPECT_TRUE (instance.startProcessing());
              Channels buffer (kov::test::constant (2, 256, 0.0f));
              ClapEvents in (64);
              juce::Random random (3);
              kov::test::RealtimeCounts unused;
              while (running.load())
              {
                  const float gain = level.load();
                  for (auto& channel : buffer.data)
                      for (auto& sample : channel)
                          sample = gain * (random.nextFloat() * 2.0f - 1.0f);
                  in.clear();
                  if (eventsFor)
                      eventsFor (in, blocks.load());
                  {
                      const kov::test::ScopedRealtimeGuard guard (counts != nullptr ? *counts : unused);
                      processInPlace (instance, buffer, 0, 256, &in, out);
                  }
                  ++blocks;
                  std::this_thread::sleep_for (std::chrono::milliseconds (2));
              }
              instance.stopProcessing();
          })
    {
    }

    ~AudioThread() { stop(); }

    // Stops it and returns how many blocks it played.
    int stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return blocks.load();
    }

    std::atomic<float> level { 0.5f };

private:
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace kov::test::clap
