#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace Presets
{
struct Preset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> paramValues; // (parameter ID, value in its own unit)
};

// Built once on first use, never changed afterwards; safe to call from any thread.
const std::vector<Preset>& getFactoryPresets();
} // namespace Presets
