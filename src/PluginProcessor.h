#pragma once

#include "MeterValues.h"
#include "dsp/Gate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class GateProcessor : public juce::AudioProcessor
{
public:
    GateProcessor();
    ~GateProcessor() override = default;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Whether setStateInformation takes these bytes; it leaves the state as it is otherwise.
    static bool acceptsState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // For a format entry of our own that holds the parameters' values itself and splits blocks
    // at its events (CLAP): gates one run of frames in place with the settings it read for that
    // run, as processBlock gates a block, and returns the run's peaks (JUCE's getMagnitude of
    // the channels). A bypassed run stays as it came. The caller publishes a block's meters.
    // Audio thread.
    kov::dsp::Peaks processRun (float* const* channels, int numChannels, int numSamples,
                                const kov::dsp::GateSettings& settings, bool bypassed) noexcept;
    void publishMeters (float inputPeak, float outputPeak, float gainReductionDb) noexcept;
    // The gain reduction of the gate's current gain in dB.
    float gainReductionDb() noexcept;
    // Opens the gate fully and empties its detector, at the rate it was prepared for.
    void resetGate() noexcept;

    juce::AudioProcessorValueTreeState apvts;

private:
    // These point into storage owned by apvts. The constructor fetches them once, so the audio
    // thread needs no look-up by ID.
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* rangeParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* holdParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    kov::dsp::Gate gate;

public:
    MeterValues meterValues;

private:
    // The last program applied, not proof that the parameters still match it: moving a knob or
    // restoring a state leaves it alone.
    int currentProgram = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateProcessor)
};
