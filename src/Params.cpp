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
    text << std::fixed << std::setprecision (1) << value << ' ' << unit;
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

    for (const auto& p : kov::params::floatParameters)
        params.push_back (makeFloat (p.id, p.name, p.minimum, p.maximum, p.step, p.skew, p.defaultValue, p.unit));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ID::bypass, 1 }, kov::params::bypassName, false));

    return { params.begin(), params.end() };
}
} // namespace Params
