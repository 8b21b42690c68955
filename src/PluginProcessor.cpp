#include "PluginProcessor.h"

#include "Params.h"
#include "PluginEditor.h"
#include "Presets.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace
{
// exp10f is a GNU extension; Apple's libm names it __exp10f.
inline float exp10Single (float x) noexcept
{
#if defined(__APPLE__)
    return __exp10f (x);
#else
    return exp10f (x);
#endif
}

// One-pole coefficient for a time constant of ms milliseconds. The period is formed in double
// in this order and rounded once, so every build and host gets the same bits.
inline float timeCoefficient (float ms, double sampleRate) noexcept
{
    const auto periodSamples = static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate);
    return expf (-1.0f / periodSamples);
}

// Truncates toward zero like a plain cast, but saturates instead of being undefined
// for out-of-range or NaN hold times.
inline int toSampleCount (double samples) noexcept
{
    if (! (samples > static_cast<double> (INT_MIN)))
        return std::isnan (samples) ? 0 : INT_MIN;
    if (samples >= static_cast<double> (INT_MAX))
        return INT_MAX;
    return static_cast<int> (samples);
}

constexpr float envelopeTimeMs = 5.0f;
constexpr float minimumAttackMs = 0.1f;
constexpr float minimumReleaseMs = 1.0f;
constexpr float minimumReportedGain = 0.000001f; // 120 dB
} // namespace

GateProcessor::GateProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    thresholdParam = apvts.getRawParameterValue (Params::ID::threshold);
    rangeParam = apvts.getRawParameterValue (Params::ID::range);
    attackParam = apvts.getRawParameterValue (Params::ID::attack);
    holdParam = apvts.getRawParameterValue (Params::ID::hold);
    releaseParam = apvts.getRawParameterValue (Params::ID::release);
    bypassParam = apvts.getRawParameterValue (Params::ID::bypass);

    // The value-tree state starts each raw value from a round trip through the normalised
    // default, which is off in the last bits (a 50 ms hold reads 49.9999962). Start from the
    // declared default itself, so a fresh instance gates exactly like one set by hand.
    for (auto* parameter : getParameters())
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            apvts.getRawParameterValue (floatParameter->paramID)->store (floatParameter->get());
}

const juce::String GateProcessor::getName() const { return "KOV GATE"; }

void GateProcessor::prepareToPlay (double newSampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    holdCounter = 0;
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
    const int bufferChannels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), bufferChannels);

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, numSamples);

    meterValues.inputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);

    const bool bypassed = bypassParam->load (std::memory_order_relaxed) >= 0.5f;

    if (! bypassed)
    {
        const float thresholdDb = thresholdParam->load (std::memory_order_relaxed);
        const float rangeDb = rangeParam->load (std::memory_order_relaxed);
        const float attackMs = attackParam->load (std::memory_order_relaxed);
        const float holdMs = holdParam->load (std::memory_order_relaxed);
        const float releaseMs = releaseParam->load (std::memory_order_relaxed);

        thresholdGain = exp10Single (thresholdDb / 20.0f);
        floorGain = exp10Single (std::fabs (rangeDb) / -20.0f);
        attackCoeff = timeCoefficient (attackMs > minimumAttackMs ? attackMs : minimumAttackMs, sampleRate);
        releaseCoeff = timeCoefficient (releaseMs > minimumReleaseMs ? releaseMs : minimumReleaseMs, sampleRate);
        envelopeCoeff = timeCoefficient (envelopeTimeMs, sampleRate);
        holdSamples = toSampleCount (static_cast<double> (holdMs) * 0.001 * sampleRate);

        float* const* channels = buffer.getArrayOfWritePointers();

        switch (outs)
        {
            case 1:  runGate<1> (channels, outs, numSamples); break;
            case 2:  runGate<2> (channels, outs, numSamples); break;
            default: runGate<0> (channels, outs, numSamples); break;
        }

        lastGainReductionDb = -20.0f * log10f (std::max (gain, minimumReportedGain));
    }

    meterValues.outputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
    meterValues.gainReductionDb.store (bypassed ? 0.0f : lastGainReductionDb, std::memory_order_relaxed);
}

// The per-sample recursion. FixedChannels 1 and 2 let the compiler unroll the channel loops;
// 0 handles any count (including none, which evolves the state as for silence).
template <int FixedChannels>
void GateProcessor::runGate (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int chans = FixedChannels > 0 ? FixedChannels : numChannels;

    float env = envelope;
    float g = gain;
    int counter = holdCounter;
    const float envCoeff = envelopeCoeff;
    const float threshold = thresholdGain;
    const float floorTarget = floorGain;
    const float attack = attackCoeff;
    const float release = releaseCoeff;
    const int hold = holdSamples;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < chans; ++ch)
        {
            const float a = std::fabs (channels[ch][i]);
            if (a > peak)
                peak = a;
        }

        // An infinite sample would pin the envelope at infinity and the gate open for good;
        // the largest finite float decays like any other level. Finite input is unaffected.
        if (peak > std::numeric_limits<float>::max())
            peak = std::numeric_limits<float>::max();

        if (peak > env)
            env = peak;
        else
            env = peak + (env - peak) * envCoeff;

        float target;
        if (env >= threshold)
        {
            counter = hold;
            target = 1.0f;
        }
        else if (counter > 0)
        {
            --counter;
            target = 1.0f;
        }
        else
        {
            target = floorTarget;
        }

        const float k = target > g ? attack : release;
        g = target + (g - target) * k;

        for (int ch = 0; ch < chans; ++ch)
            channels[ch][i] = g * channels[ch][i];
    }

    envelope = env;
    gain = g;
    holdCounter = counter;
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
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    // Another plug-in's data, or damage in the first bytes: keep what we have.
    if (! tree.hasType (apvts.state.getType()))
        return;

    // A non-finite value must never reach the gate; treat it like a missing one.
    for (auto child : tree)
        if (auto* value = child.getPropertyPointer ("value"))
            if (! std::isfinite (static_cast<double> (*value)))
                child.removeProperty ("value", nullptr);

    apvts.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GateProcessor();
}
