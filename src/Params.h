#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params
{
namespace ID
{
    inline constexpr const char* threshold = "threshold";
    inline constexpr const char* range = "range";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* release = "release";
    inline constexpr const char* bypass = "bypass";
} // namespace ID

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace Params
