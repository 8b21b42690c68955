#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace kov::test
{
// The built bundle, loaded through JUCE's VST3 host as a DAW would; null (with a test
// failure saying why) if it does not load.
inline std::unique_ptr<juce::AudioPluginInstance> loadGate (double sampleRate, int blockSize)
{
    kov::host::PluginHost host;
    juce::String error;
    auto plugin = host.load (sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << "loading " << host.getBundle().getFullPathName() << ": " << error;
    return plugin;
}

// The same through JUCE's LV2 host, from the built LV2 bundle.
inline std::unique_ptr<juce::AudioPluginInstance> loadLv2Gate (double sampleRate, int blockSize)
{
    kov::host::PluginHost host (kov::host::PluginHost::builtLv2Bundle());
    juce::String error;
    auto plugin = host.load (sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << "loading " << host.getBundle().getFullPathName() << ": " << error;
    return plugin;
}
} // namespace kov::test
