#include "Params.h"

#include <charconv>

namespace
{
// One digit after the point, always with a '.', whatever the user's locale.
juce::String formatTenths (float value, const char* unit)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1);
    return juce::String (buffer, static_cast<size_t> (result.ptr - buffer)) + " " + unit;
}

std::unique_ptr<juce::RangedAudioParameter> makeFloat (const char* id, const char* name,
                                                       float minimum, float maximum, float step, float skew,
                                                       float defaultValue, const char* unit)
{
    auto toText = [unit] (float value, int /*maximumLength*/) { return formatTenths (value, unit); };

    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 },
        name,
        juce::NormalisableRange<float> (minimum, maximum, step, skew),
        defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText)));
}
} // namespace

namespace Params
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    for (const auto& p : kov::params::floatParameters)
        params.push_back (makeFloat (p.id, p.name, p.minimum, p.maximum, p.step, p.skew, p.defaultValue, p.unit));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ID::bypass, 1 }, kov::params::bypassName, false));

    return { params.begin(), params.end() };
}
} // namespace Params
