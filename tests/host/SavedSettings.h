#pragma once

#include "Lv2Gate.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// What the damaged-project tests share: the six settings a saved state holds, states made from
// others with settings changed, and cases run in a child process.
namespace kov::test
{
using Settings = std::vector<float>;

// Well below every step: a value read back within it is the value meant.
constexpr float withinStep = 0.01f;

// The settings of the states in data/, saved by 0.1.0 (before JUCE's state paths were mended)
// through each format; and those an instance holds before a damaged state reaches it.
inline const Settings savedBy010 { -23.4f, 71.5f, 12.3f, 321.0f, 876.0f, 1.0f };
inline const Settings settingsBefore { -12.0f, 30.0f, 7.5f, 250.0f, 600.0f, 0.0f };

// The six settings a state of ours holds, in plain units and the parameter table's order: a
// parameter's child without a value stands for its default, as a restore takes it (NaN for a
// parameter without a child); nothing if the bytes hold no tree.
inline std::optional<Settings> settingsIn (const juce::MemoryBlock& processorBytes)
{
    const auto tree = juce::ValueTree::readFromData (processorBytes.getData(), processorBytes.getSize());
    if (! tree.isValid())
        return std::nullopt;
    Settings settings;
    for (const auto& row : lv2::parameters)
    {
        const auto child = tree.getChildWithProperty ("id", row.id);
        settings.push_back (! child.isValid() ? std::nanf ("") : (float) child.getProperty ("value", row.defaultValue));
    }
    return settings;
}

// The same state with other settings.
inline juce::MemoryBlock withSettings (const juce::MemoryBlock& processorBytes, const Settings& settings)
{
    auto tree = juce::ValueTree::readFromData (processorBytes.getData(), processorBytes.getSize());
    for (size_t i = 0; i < std::size (lv2::parameters); ++i)
        tree.getChildWithProperty ("id", lv2::parameters[i].id).setProperty ("value", settings[i], nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

inline Settings defaultSettings()
{
    Settings settings;
    for (const auto& row : lv2::parameters)
        settings.push_back (row.defaultValue);
    return settings;
}

// Empty when the settings match, else what differs.
inline std::string compareSettings (const std::optional<Settings>& got, const Settings& want)
{
    if (! got)
        return "the plug-in saved no readable state";
    std::string differences;
    for (size_t i = 0; i < want.size(); ++i)
        if (! (std::abs ((*got)[i] - want[i]) <= withinStep))
            differences += std::string (lv2::parameters[i].id) + " is " + std::to_string ((*got)[i]) + ", not "
                           + std::to_string (want[i]) + "; ";
    return differences;
}

// Empty when every sample is finite.
inline std::string checkFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return "sample " + std::to_string (i) + " of channel " + std::to_string (ch) + " is not finite";
    return {};
}

// A second of noise at 48 kHz, two channels.
inline juce::AudioBuffer<float> secondOfNoise()
{
    juce::AudioBuffer<float> buffer (2, 48000);
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
    return buffer;
}

// Leaves the child process of a case: code 0 if it found nothing, else 1 with what it found.
[[noreturn]] inline void exitWith (const std::string& failure)
{
    if (! failure.empty())
        std::fprintf (stderr, "%s\n", failure.c_str());
    std::fflush (stderr);
    std::_Exit (failure.empty() ? 0 : 1);
}
} // namespace kov::test

// Runs a case, an expression giving what went wrong (empty for nothing), in a child process: a
// fresh run of this test binary. A case that brings the host process down then fails the test
// with what the child printed, instead of ending the test run.
#define KOV_EXPECT_IN_CHILD_PROCESS(...)                                                         \
    do                                                                                           \
    {                                                                                            \
        GTEST_FLAG_SET (death_test_style, "threadsafe");                                         \
        EXPECT_EXIT (kov::test::exitWith (__VA_ARGS__), ::testing::ExitedWithCode (0), "");      \
    } while (false)
