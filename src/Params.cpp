#include "Params.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace
{
// One digit after the point, always with a '.', whatever the user's or the host's locale: the
// classic locale rounds the exact value as printf's "%.1f" does in the C locale.
juce::String formatTenths (float value, const char* unit)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text << std::fixed << std::setprecision (1) << value << unit;
    return text.str();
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

    params.push_back (makeFloat (ID::threshold, "Threshold", -80.0f, 0.0f, 0.1f, 1.0f, -40.0f, " dB"));
    params.push_back (makeFloat (ID::range, "Range", 6.0f, 90.0f, 0.1f, 1.0f, 60.0f, " dB"));
    params.push_back (makeFloat (ID::attack, "Attack", 0.1f, 100.0f, 0.1f, 0.4f, 1.0f, " ms"));
    params.push_back (makeFloat (ID::hold, "Hold", 0.0f, 500.0f, 1.0f, 0.5f, 50.0f, " ms"));
    params.push_back (makeFloat (ID::release, "Release", 5.0f, 2000.0f, 1.0f, 0.4f, 100.0f, " ms"));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ID::bypass, 1 }, "Bypass", false));

    return { params.begin(), params.end() };
}
} // namespace Params
