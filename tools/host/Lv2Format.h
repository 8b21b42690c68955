#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>

namespace kov::host
{
// JUCE's LV2 host reads ~/.lv2 as it is created and keeps the first bundle it meets for a URI,
// so an installed copy of the plug-in would stand in for the bundle under test: it is created
// while HOME names no folder. (It also reads /usr/lib/lv2 and /usr/local/lib/lv2, which `make`
// never fills; the host tests check which library was loaded.)
inline std::unique_ptr<juce::AudioPluginFormat> makeLv2FormatIgnoringHome()
{
    const char* const home = std::getenv ("HOME");
    const juce::String savedHome = home != nullptr ? juce::String::fromUTF8 (home) : juce::String();

    ::setenv ("HOME", "/nonexistent", 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();

    if (home != nullptr)
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");

    return format;
}
} // namespace kov::host
