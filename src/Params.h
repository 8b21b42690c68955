/*
 * Gives the IDs in the shared parameter table short names for the plug-in's own code, so that
 * look-ups and the table stay in step, and declares the function returning the parameter layout.
 */
#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params
{
namespace ID
{
    inline constexpr const char* threshold = kov::params::threshold.id;
    inline constexpr const char* range = kov::params::range.id;
    inline constexpr const char* attack = kov::params::attack.id;
    inline constexpr const char* hold = kov::params::hold.id;
    inline constexpr const char* release = kov::params::release.id;
    inline constexpr const char* bypass = kov::params::bypassId;
} // namespace ID

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace Params
