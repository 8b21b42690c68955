// libFuzzer target: a host hands us arbitrary bytes as our saved state, then plays audio.
// Whatever the bytes, restoring must not crash, leak, leave a parameter outside its range or
// keep anything our own state never holds, and the next block of finite audio must come out
// finite, meters included.

#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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

    static const juce::AudioBuffer<float> input = kov::fuzz::makeInput();

    GateProcessor processor;
    processor.prepareToPlay (kov::fuzz::sampleRate, kov::fuzz::blockSize);
    processor.setStateInformation (data, static_cast<int> (size));

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto value = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            kov::fuzz::require (std::isfinite (value) && value >= range.start && value <= range.end);
        }

    kov::fuzz::require (! kov::test::holdsWhatOurStateNever (processor.apvts.copyState()));

    juce::AudioBuffer<float> buffer (input);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    kov::fuzz::requireFinite (buffer);

    kov::fuzz::require (std::isfinite (processor.meterValues.inputPeak.load()));
    kov::fuzz::require (std::isfinite (processor.meterValues.outputPeak.load()));
    kov::fuzz::require (std::isfinite (processor.meterValues.gainReductionDb.load()));

    // Whatever was accepted must save again, as bytes that read back as the same state.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    kov::fuzz::require (saved.getSize() > 0);
    kov::fuzz::require (juce::ValueTree::readFromData (saved.getData(), saved.getSize()).isEquivalentTo (processor.apvts.copyState()));
    return 0;
}
