#pragma once

#include "GateModel.h"
#include "Lv2Gate.h"
#include "PluginHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

// Hosted bundles and the model on the same audio, with every parameter automated through each
// host between blocks: what the audio tests of the built bundles and of the packages share.
namespace kov::test
{
// A prepared, stereo instance of the gate, and how its host moves a parameter: JUCE's VST3 host
// along the plug-in's own (skewed) scale, JUCE's LV2 host along the plain range.
struct HostedInstance
{
    juce::AudioPluginInstance& plugin;
    bool plainScale;
};

struct ModelRun
{
    std::vector<std::vector<float>> input, model;
    std::vector<juce::AudioBuffer<float>> outputs; // one per instance, in their order
    int automated = 0;                              // parameter changes made through the hosts
};

// Plays `seconds` of stereo bursts over noise through every instance and the model, in blocks
// of the given sizes used in turn. From 0.5 s on, every 50 ms, the next parameter in the table
// (the five knobs, then "bypass") moves to a random place, through every host alike.
inline ModelRun playAgainstModel (const std::vector<HostedInstance>& instances, double sampleRate,
                                  const std::vector<int>& blockSizes, double seconds)
{
    float GateSettings::*const modelSetting[] = {
        &GateSettings::thresholdDb, &GateSettings::rangeDb, &GateSettings::attackMs, &GateSettings::holdMs, &GateSettings::releaseMs,
    };
    constexpr int numAutomated = int (std::size (lv2::parameters)); // "bypass" is the last row

    ModelRun run;
    const int length = int (seconds * sampleRate);
    run.input = burstsOverNoise (2, length, sampleRate, 20240611);
    run.model = run.input;
    for (size_t n = 0; n < instances.size(); ++n)
    {
        run.outputs.emplace_back (2, length);
        for (int ch = 0; ch < 2; ++ch)
            run.outputs.back().copyFrom (ch, 0, run.input[(size_t) ch].data(), length);
    }

    GateModel model;
    model.sampleRate = sampleRate;
    GateSettings settings;
    bool bypassed = false;

    juce::Random automation (7);
    const int automationEvery = int (0.05 * sampleRate);
    int nextAutomation = int (0.5 * sampleRate);
    juce::MidiBuffer midi;

    for (int start = 0, blockIndex = 0; start < length; ++blockIndex)
    {
        if (start >= nextAutomation)
        {
            const int which = run.automated++ % numAutomated;
            const auto& row = lv2::parameters[which];
            const float position = automation.nextFloat();
            const auto range = row.range();
            const float value = range.snapToLegalValue (range.convertFrom0to1 (position));
            if (which < int (std::size (modelSetting)))
                settings.*modelSetting[which] = value;
            else
                bypassed = position >= 0.5f;

            for (const auto& instance : instances)
            {
                auto* parameter = kov::host::findParameter (instance.plugin, row.id);
                if (parameter == nullptr)
                {
                    ADD_FAILURE() << "no parameter " << row.id << " in " << instance.plugin.getName();
                    return run;
                }
                // Both hosts land on the same grid value; "bypass" is a plain switch in both.
                if (which >= int (std::size (modelSetting)))
                    parameter->setValue (bypassed ? 1.0f : 0.0f);
                else if (instance.plainScale)
                    lv2::setPlainValue (*parameter, row, value);
                else
                    parameter->setValue (position);
            }
            nextAutomation += automationEvery;
        }

        const int n = std::min (blockSizes[size_t (blockIndex) % blockSizes.size()], length - start);
        for (size_t i = 0; i < instances.size(); ++i)
        {
            juce::AudioBuffer<float> block (run.outputs[i].getArrayOfWritePointers(), 2, start, n);
            instances[i].plugin.processBlock (block, midi);
        }
        if (! bypassed)
        {
            const juce::ScopedNoDenormals flushDenormals;
            model.process (run.model, start, n, settings);
        }
        start += n;
    }
    return run;
}

struct ModelComparison
{
    int differences = 0;      // samples not equal to the model's, bit for bit
    juce::String first;       // where the first one is, if any
    int attenuated = 0;       // samples the gate took down by more than 6 dB
};

inline ModelComparison compareWithModel (const ModelRun& run, const juce::AudioBuffer<float>& output)
{
    ModelComparison result;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const float got = output.getSample (ch, i);
            const float want = run.model[(size_t) ch][(size_t) i];
            if (! juce::exactlyEqual (got, want) && result.differences++ == 0)
                result.first << "channel " << ch << ", sample " << i << ": " << got << ", model " << want;
            if (std::fabs (got) < 0.5f * std::fabs (run.input[(size_t) ch][(size_t) i]))
                ++result.attenuated;
        }
    }
    return result;
}
} // namespace kov::test
