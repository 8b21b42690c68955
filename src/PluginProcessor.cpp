#include "PluginProcessor.h"

#include "Params.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "SavedStateCheck.h"

#include <algorithm>

namespace
{
constexpr const char* stateType = "PARAMETERS";

// JUCE's own peak of a block, on channels it does not own (a view keeps up to 32 channel
// pointers without allocating).
float magnitude (float* const* channels, int numChannels, int numSamples) noexcept
{
    return juce::AudioBuffer<float> (channels, numChannels, numSamples).getMagnitude (0, numSamples);
}
} // namespace

GateProcessor::GateProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, Params::createLayout())
{
    thresholdParam = apvts.getRawParameterValue (Params::ID::threshold);
    rangeParam = apvts.getRawParameterValue (Params::ID::range);
    attackParam = apvts.getRawParameterValue (Params::ID::attack);
    holdParam = apvts.getRawParameterValue (Params::ID::hold);
    releaseParam = apvts.getRawParameterValue (Params::ID::release);
    bypassParam = apvts.getRawParameterValue (Params::ID::bypass);

    // The value-tree state starts each raw value, and the value it saves, from a round trip
    // through the normalised default, which is off in the last bits (a 50 ms hold reads
    // 49.9999962). Start both from the declared default itself, so a fresh instance gates
    // exactly like one set by hand and saves the defaults, not values nobody set. The raw value
    // goes first: the tree's change then finds the parameter already there and changes nothing.
    for (auto* parameter : getParameters())
    {
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        {
            const float declared = floatParameter->get();
            apvts.getRawParameterValue (floatParameter->paramID)->store (declared);
            apvts.state.getChildWithProperty ("id", floatParameter->paramID).setProperty ("value", declared, nullptr);
        }
    }
}

const juce::String GateProcessor::getName() const { return "KOV GATE"; }

void GateProcessor::prepareToPlay (double newSampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    gate.prepare (newSampleRate);
}

void GateProcessor::releaseResources() {}

double GateProcessor::getTailLengthSeconds() const { return 0.0; }
bool GateProcessor::acceptsMidi() const { return false; }
bool GateProcessor::producesMidi() const { return false; }
bool GateProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* GateProcessor::createEditor()
{
    return new GateEditor (*this);
}

bool GateProcessor::hasEditor() const { return true; }

bool GateProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return in == out;
}

//==============================================================================
void GateProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int ch = getTotalNumInputChannels(); ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    if (bypassParam->load (std::memory_order_relaxed) >= 0.5f)
    {
        // The audio stays as it came, so both peaks are the same.
        const float peak = buffer.getMagnitude (0, numSamples);
        publishMeters (peak, peak, 0.0f);
        return;
    }

    // JUCE reads a block flagged clear as silence; taking its write pointers drops the flag.
    const bool arrivedClear = buffer.hasBeenCleared();
    const auto peaks = processRun (buffer.getArrayOfWritePointers(), numChannels, numSamples,
                                   { thresholdParam->load (std::memory_order_relaxed),
                                     rangeParam->load (std::memory_order_relaxed),
                                     attackParam->load (std::memory_order_relaxed),
                                     holdParam->load (std::memory_order_relaxed),
                                     releaseParam->load (std::memory_order_relaxed) },
                                   false);

    publishMeters (arrivedClear ? 0.0f : peaks.input, peaks.output, gate.gainReductionDb());
}

kov::dsp::Peaks GateProcessor::processRun (float* const* channels, int numChannels, int numSamples,
                                           const kov::dsp::GateSettings& settings, bool bypassed) noexcept
{
    if (bypassed)
    {
        const float peak = magnitude (channels, numChannels, numSamples);
        return { peak, peak };
    }

    gate.setSettings (settings);

    // The meters' peaks come out of the gate's own pass where it can measure them as JUCE
    // does: one or two channels and a block long enough for JUCE's lanes.
    if (kov::dsp::peaksFollowTheGate && (numChannels == 1 || numChannels == 2) && numSamples >= kov::dsp::minimumLanedBlock)
        return gate.processMeasuringPeaks (channels, numChannels, numSamples);

    kov::dsp::Peaks peaks;
    peaks.input = magnitude (channels, numChannels, numSamples);
    gate.process (channels, numChannels, numSamples);
    peaks.output = magnitude (channels, numChannels, numSamples);
    return peaks;
}

float GateProcessor::gainReductionDb() noexcept { return gate.gainReductionDb(); }

void GateProcessor::resetGate() noexcept { gate.prepare (getSampleRate()); }

void GateProcessor::publishMeters (float inputPeak, float outputPeak, float gainReductionDb) noexcept
{
    meterValues.inputPeak.store (inputPeak, std::memory_order_relaxed);
    meterValues.outputPeak.store (outputPeak, std::memory_order_relaxed);
    meterValues.gainReductionDb.store (gainReductionDb, std::memory_order_relaxed);
}

//==============================================================================
int GateProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int GateProcessor::getCurrentProgram() { return currentProgram; }

void GateProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    const auto& presets = Presets::getFactoryPresets();
    if (static_cast<size_t> (index) >= presets.size())
        return;

    for (const auto& [id, value] : presets[static_cast<size_t> (index)].paramValues)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const juce::String GateProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index >= 0 && static_cast<size_t> (index) < presets.size())
        return presets[static_cast<size_t> (index)].name;
    return {};
}

void GateProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void GateProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void GateProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Unreadable, foreign or hostile bytes leave the state as it is.
    if (const auto tree = SavedStateCheck::read (data, sizeInBytes, apvts.state.getType()); tree.isValid())
        apvts.replaceState (tree);
}

bool GateProcessor::acceptsState (const void* data, int sizeInBytes)
{
    return SavedStateCheck::read (data, sizeInBytes, stateType).isValid();
}
