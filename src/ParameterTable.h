#pragma once

// The gate's five knobs, BYPASS and the factory presets as plain data, with the arithmetic by
// which the plug-in turns a value someone sets into the raw value its gate reads. Plain C++, so
// kov-gate-render, which has no JUCE, shares it with the plug-in and the two cannot drift.

#include <cstddef>

namespace kov::params
{
struct FloatParameter
{
    const char* id;
    const char* name;
    const char* unit; // shown after the value: "dB" or "ms"
    float minimum, maximum, step, skew, defaultValue;
};

inline constexpr FloatParameter threshold { "threshold", "Threshold", "dB", -80.0f, 0.0f, 0.1f, 1.0f, -40.0f };
inline constexpr FloatParameter range { "range", "Range", "dB", 6.0f, 90.0f, 0.1f, 1.0f, 60.0f };
inline constexpr FloatParameter attack { "attack", "Attack", "ms", 0.1f, 100.0f, 0.1f, 0.4f, 1.0f };
inline constexpr FloatParameter hold { "hold", "Hold", "ms", 0.0f, 500.0f, 1.0f, 0.5f, 50.0f };
inline constexpr FloatParameter release { "release", "Release", "ms", 5.0f, 2000.0f, 1.0f, 0.4f, 100.0f };

// In the plug-in's order; BYPASS, a switch, comes after them.
inline constexpr FloatParameter floatParameters[] = { threshold, range, attack, hold, release };
inline constexpr std::size_t numFloatParameters = sizeof (floatParameters) / sizeof (floatParameters[0]);

inline constexpr const char* bypassId = "bypass";
inline constexpr const char* bypassName = "Bypass";

// A preset sets the five knobs, in the order of floatParameters, and leaves BYPASS alone.
struct FactoryPreset
{
    const char* name;
    float values[numFloatParameters];
};

inline constexpr FactoryPreset factoryPresets[] = {
    { "Vocal Clean", { -42.0f, 45.0f, 1.0f, 60.0f, 150.0f } },
    { "Drum Tight", { -30.0f, 70.0f, 0.3f, 20.0f, 60.0f } },
    { "Guitar Noise", { -50.0f, 60.0f, 2.0f, 80.0f, 200.0f } },
    { "Hard Gate", { -36.0f, 90.0f, 0.5f, 10.0f, 40.0f } },
    { "Gentle Expand", { -45.0f, 12.0f, 5.0f, 100.0f, 300.0f } },
};

// The plug-in's parameters are JUCE NormalisableRange<float>s (no symmetric skew, no custom
// functions) inside RangedAudioParameters; these repeat that arithmetic float for float.
// The nearest value on the parameter's grid, within its range.
float snapToLegalValue (const FloatParameter& parameter, float value) noexcept;
// Snapped, then normalised along the skewed scale.
float convertTo0to1 (const FloatParameter& parameter, float value) noexcept;
// Clamped to 0..1, mapped back and snapped.
float convertFrom0to1 (const FloatParameter& parameter, float normalised) noexcept;

// The raw value the processor's gate reads once a host, the editor or a preset has set `value`:
// the parameter takes convertFrom0to1 (convertTo0to1 (value)), and the value-tree state stores
// that once more through its normalised value.
float heldValue (const FloatParameter& parameter, float value) noexcept;
} // namespace kov::params
