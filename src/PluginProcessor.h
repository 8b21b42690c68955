#pragma once

#include "MeterValues.h"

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;

private:
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* rangeParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* holdParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    double sampleRate = 48000.0;
    float thresholdGain = 1.0f;
    float floorGain = 0.001f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelopeCoeff = 0.0f;
    float envelope = 0.0f;
    float gain = 1.0f;
    float lastGainReductionDb = 0.0f;
    int holdSamples = 0;
    int holdCounter = 0;

    // What the coefficients above were last worked out from: the same bits give the same
    // results, so a block whose parameters and rate did not move skips the libm calls.
    struct CoefficientSource
    {
        float thresholdDb = 0.0f, rangeDb = 0.0f, attackMs = 0.0f, holdMs = 0.0f, releaseMs = 0.0f;
        double sampleRate = 0.0;
        bool valid = false;
    };
    CoefficientSource coefficientSource;
    float reportedGain = 1.0f;      // the gain lastGainReductionDb was worked out from
    bool reportedGainValid = false;

public:
    MeterValues meterValues;

private:
    int currentProgram = 0;

    void updateCoefficients (float thresholdDb, float rangeDb, float attackMs, float holdMs, float releaseMs) noexcept;

    template <int FixedChannels>
    void runGate (float* const* channels, int numChannels, int numSamples) noexcept;
    template <int NumChannels>
    void runGateMetered (float* const* channels, int numSamples, float& inputPeak, float& outputPeak) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateProcessor)
};
