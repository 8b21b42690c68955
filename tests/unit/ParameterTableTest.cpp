#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <cmath>

// kov-gate-render has no JUCE: it takes the parameters from the plain table and repeats JUCE's
// range arithmetic. Here both are held to the processor itself.
namespace
{
using kov::params::FloatParameter;

juce::RangedAudioParameter& parameterOf (GateProcessor& processor, const FloatParameter& p)
{
    auto* parameter = processor.apvts.getParameter (p.id);
    EXPECT_NE (parameter, nullptr) << p.id;
    return *parameter;
}

// What the processor's gate reads after the editor or a preset sets `value`. The value-tree state
// keeps its raw value when a new one is approximately equal to it, so the parameter first goes
// to the far end of its range.
float rawAfterSetting (GateProcessor& processor, const FloatParameter& p, float value)
{
    auto& parameter = parameterOf (processor, p);
    parameter.setValueNotifyingHost (value < 0.5f * (p.minimum + p.maximum) ? 1.0f : 0.0f);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    return processor.apvts.getRawParameterValue (p.id)->load();
}
} // namespace

TEST (ParameterTable, IsThePluginsLayoutAndPresets)
{
    GateProcessor processor;
    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), (int) kov::params::numFloatParameters + 1);
    for (size_t i = 0; i < kov::params::numFloatParameters; ++i)
    {
        const auto& p = kov::params::floatParameters[i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (all[(int) i]);
        ASSERT_NE (parameter, nullptr) << p.id;
        EXPECT_EQ (parameter->getParameterID(), p.id);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, p.minimum) << p.id;
        EXPECT_EQ (range.end, p.maximum) << p.id;
        EXPECT_EQ (range.interval, p.step) << p.id;
        EXPECT_EQ (range.skew, p.skew) << p.id;
        EXPECT_EQ (processor.apvts.getRawParameterValue (p.id)->load(), p.defaultValue) << p.id;
        const juce::AudioProcessorParameter& base = *parameter;
        EXPECT_TRUE (base.getText (base.getValue(), 0).endsWith (juce::String (" ") + p.unit)) << p.id;
    }
    EXPECT_EQ (all[(int) kov::params::numFloatParameters]->getName (100), kov::params::bypassName);

    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (presets.size(), std::size (kov::params::factoryPresets));
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (presets[i].name, kov::params::factoryPresets[i].name);
}

// JUCE's NormalisableRange and RangedAudioParameter, bit for bit, wherever a value may come from:
// normalised positions (in range and beyond it) and values in the parameter's unit.
TEST (ParameterTable, ConvertsAndSnapsAsTheParametersDo)
{
    GateProcessor processor;
    juce::Random random (28);
    for (const auto& p : kov::params::floatParameters)
    {
        SCOPED_TRACE (p.id);
        auto& parameter = parameterOf (processor, p);
        const auto& range = parameter.getNormalisableRange();
        int differences = 0;
        for (int n = 0; n < 20000; ++n)
        {
            const float position = n < 1001 ? (float) n / 1000.0f : random.nextFloat() * 1.2f - 0.1f;
            const float value = p.minimum - 1.0f + random.nextFloat() * (p.maximum - p.minimum + 2.0f);
            differences += kov::params::convertFrom0to1 (p, position) != parameter.convertFrom0to1 (position);
            differences += kov::params::convertTo0to1 (p, value) != parameter.convertTo0to1 (value);
            differences += kov::params::snapToLegalValue (p, value) != range.snapToLegalValue (value);
        }
        EXPECT_EQ (differences, 0);
    }
}

// Every value on each grid, values between the steps and a few typed ones: heldValue is what the
// processor's gate reads after the value was set through the parameter.
TEST (ParameterTable, HeldValueIsWhatTheProcessorReads)
{
    juce::Random random (7);
    for (const auto& p : kov::params::floatParameters)
    {
        SCOPED_TRACE (p.id);
        std::vector<float> values;
        for (int k = 0;; ++k)
        {
            const float onGrid = p.minimum + p.step * (float) k;
            if (onGrid > p.maximum + p.step * 0.5f)
                break;
            values.push_back (onGrid);
            values.push_back (onGrid + p.step * (random.nextFloat() - 0.5f));
        }
        for (const char* typed : { "0.05", "0.15", "1.35", "2.25", "-36.05", "17.76", "49.5", "99.95" })
            values.push_back (juce::String (typed).getFloatValue());

        GateProcessor processor;
        int differences = 0;
        juce::String first;
        for (const float v : values)
        {
            if (v < p.minimum || v > p.maximum)
                continue;
            const float held = kov::params::heldValue (p, v);
            const float raw = rawAfterSetting (processor, p, v);
            if (held != raw && differences++ == 0)
                first << "set " << v << ": held " << held << ", processor " << raw;
        }
        EXPECT_EQ (differences, 0) << first;

        // On a fresh instance, which holds the declared default exactly.
        GateProcessor fresh;
        auto& parameter = parameterOf (fresh, p);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (p.defaultValue));
        EXPECT_EQ (fresh.apvts.getRawParameterValue (p.id)->load(), kov::params::heldValue (p, p.defaultValue));
        EXPECT_EQ (kov::params::heldValue (p, p.defaultValue), p.defaultValue) << "the default is held as declared";
    }
}
