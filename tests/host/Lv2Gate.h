#pragma once

#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

// What the LV2 tests need to know of the plug-in's parameters as JUCE's LV2 host shows them:
// patch properties in plain units over their whole range, with linear host positions.
namespace kov::test::lv2
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, step, skew, defaultValue;

    juce::NormalisableRange<float> range() const { return { minimum, maximum, step, skew }; }
};

// The product's six parameters: ranges, steps, skews and defaults.
inline const ParameterRow parameters[] = {
    { "threshold", "Threshold", -80.0f, 0.0f, 0.1f, 1.0f, -40.0f },
    { "range", "Range", 6.0f, 90.0f, 0.1f, 1.0f, 60.0f },
    { "attack", "Attack", 0.1f, 100.0f, 0.1f, 0.4f, 1.0f },
    { "hold", "Hold", 0.0f, 500.0f, 1.0f, 0.5f, 50.0f },
    { "release", "Release", 5.0f, 2000.0f, 1.0f, 0.4f, 100.0f },
    { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
};

inline float plainValue (const juce::AudioProcessorParameter& parameter, const ParameterRow& row)
{
    return row.minimum + parameter.getValue() * (row.maximum - row.minimum);
}

inline void setPlainValue (juce::AudioProcessorParameter& parameter, const ParameterRow& row, float value)
{
    parameter.setValue ((value - row.minimum) / (row.maximum - row.minimum));
}

// JUCE's LV2 host exchanges parameter values with the plug-in only while it processes.
inline void exchangeParameters (juce::AudioProcessor& plugin)
{
    juce::AudioBuffer<float> silence (plugin.getTotalNumInputChannels(), 64);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}

// The plug-in's six values in plain units, in the table's order; NaN for a missing parameter.
inline std::vector<float> plainValues (juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    for (const auto& row : parameters)
    {
        auto* parameter = kov::host::findParameter (plugin, row.id);
        values.push_back (parameter != nullptr ? plainValue (*parameter, row) : std::nanf (""));
    }
    return values;
}
} // namespace kov::test::lv2
