// libFuzzer target: a host hands us arbitrary bytes as our saved state, then plays audio.
// Whatever the bytes, restoring must not crash, leak, leave a parameter outside its range or
// keep anything our own state never holds, and the next block of finite audio must come out
// finite, meters included.

#include "PluginProcessor.h"
#include "StateRules.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A loud decaying burst, then a quiet tail: whatever threshold and times the state sets, the
// gate sees levels on both sides of it within the block.
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (3);
    for (int i = 0; i < blockSize; ++i)
    {
        const float burst = i < blockSize / 2 ? 0.9f * std::exp (-8.0f * (float) i / (float) blockSize) : 0.0f;
        const float tone = std::sin (0.07f * (float) i);
        const float noise = 1.0e-5f * (2.0f * random.nextFloat() - 1.0f);
        buffer.setSample (0, i, burst * tone + noise);
        buffer.setSample (1, i, -0.5f * burst * tone + noise);
    }
    return buffer;
}

// A plain trap: the fuzzer reports it with a stack trace and keeps the input.
inline void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A processor starts a timer, which needs JUCE's message manager. Never shut down: libFuzzer
    // leaves through exit(), after JUCE's own statics may already be gone.
    juce::initialiseJuce_GUI();

    // Every timer shares one timer thread, which goes when the last timer does. Holding one
    // keeps it from being joined and restarted around each input's processor.
    struct IdleTimer final : juce::Timer
    {
        void timerCallback() override {}
    };
    static const auto* const keepTimerThread = new IdleTimer();
    juce::ignoreUnused (keepTimerThread);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    static const juce::AudioBuffer<float> input = makeInput();

    GateProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.setStateInformation (data, static_cast<int> (size));

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto value = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            require (std::isfinite (value) && value >= range.start && value <= range.end);
        }

    require (! kov::test::holdsWhatOurStateNever (processor.apvts.copyState()));

    juce::AudioBuffer<float> buffer (input);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            require (std::isfinite (buffer.getSample (ch, i)));

    require (std::isfinite (processor.meterValues.inputPeak.load()));
    require (std::isfinite (processor.meterValues.outputPeak.load()));
    require (std::isfinite (processor.meterValues.gainReductionDb.load()));

    // Whatever was accepted must save again.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    require (saved.getSize() > 0);
    return 0;
}
