#include "ParameterTable.h"

#include <cmath>
#include <functional>

namespace kov::params
{
namespace
{
// jlimit's order of comparisons, so a NaN passes through as it does in JUCE.
float clampTo0To1 (float value) noexcept
{
    return value < 0.0f ? 0.0f : (1.0f < value ? 1.0f : value);
}

// The skew of 1 that means "linear" is compared exactly, as JUCE compares it.
bool isLinear (const FloatParameter& p) noexcept
{
    return std::equal_to<float>() (p.skew, 1.0f);
}
} // namespace

float snapToLegalValue (const FloatParameter& p, float v) noexcept
{
    if (p.step > 0.0f)
        v = p.minimum + p.step * std::floor ((v - p.minimum) / p.step + 0.5f);
    return (v <= p.minimum || p.maximum <= p.minimum) ? p.minimum : (v >= p.maximum ? p.maximum : v);
}

float convertTo0to1 (const FloatParameter& p, float value) noexcept
{
    const float proportion = clampTo0To1 ((snapToLegalValue (p, value) - p.minimum) / (p.maximum - p.minimum));
    if (isLinear (p))
        return proportion;
    return std::pow (proportion, p.skew);
}

float convertFrom0to1 (const FloatParameter& p, float normalised) noexcept
{
    float proportion = clampTo0To1 (clampTo0To1 (normalised));
    if (! isLinear (p) && proportion > 0.0f)
        proportion = std::exp (std::log (proportion) / p.skew);
    return snapToLegalValue (p, p.minimum + (p.maximum - p.minimum) * proportion);
}

float heldValue (const FloatParameter& p, float value) noexcept
{
    const float parameterValue = convertFrom0to1 (p, convertTo0to1 (p, value));
    return convertFrom0to1 (p, convertTo0to1 (p, parameterValue));
}
} // namespace kov::params
