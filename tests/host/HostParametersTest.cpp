/*
 * Checks the plug-in's parameters as a host sees them: their order and IDs, then names, defaults
 * and texts, then the reading of typed text. Expected positions are worked out here from each
 * range and its skew, so an error in the plug-in's own conversion cannot hide in the expectation.
 * Parameters are looked up by ID through findParameter, whose result is checked for null before
 * use.
 */
#include "HostedGate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The order is part of the test: entry i must be the parameter at index i in the host's list.
constexpr const char* parameterIds[] = { "threshold", "range", "attack", "hold", "release", "bypass" };

// Normalised positions computed from the ranges, not read back from the plug-in.
constexpr float tolerance = 1.0e-6f;
} // namespace

TEST (HostParameters, OursInOrderThenTheClientsBypassAndProgram)
{
    const auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    // Also guards the fixed indices used below, up to 7.
    ASSERT_EQ (parameters.size(), 8);

    for (int index = 0; index < 6; ++index)
        EXPECT_EQ (kov::host::findParameter (*plugin, parameterIds[index]), parameters[index]) << parameterIds[index];

    // Our "bypass" is an ordinary parameter; the host's bypass is the client's own.
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    // Either of the two slots after the plug-in's own six will do, as the order of the client's
    // bypass and program is not fixed here.
    EXPECT_TRUE (hostBypass == parameters[6] || hostBypass == parameters[7]);
    EXPECT_NE (hostBypass, kov::host::findParameter (*plugin, "bypass"));

    EXPECT_EQ (kov::host::findParameter (*plugin, "Threshold"), nullptr) << "IDs match case-sensitively";
}

TEST (HostParameters, NamesDefaultsAndTextsAsTheHostShowsThem)
{
    struct Case
    {
        const char* id;
        const char* name;
        float defaultPosition;
        const char* defaultText;
        const char* textAtMinimum;
        const char* textAtHalf;
        const char* textAtMaximum;
    };
    // A position is (value - minimum) / (maximum - minimum), raised to the skew where there is
    // one. Range: (60 - 6) / (90 - 6) = 54/84. Attack at half way inverts the 0.4 skew: 0.1 + 99.9
    // * 0.5^2.5 is about 17.76, shown as 17.8 ms. Release gives about 357.67 there and shows 358.0
    // ms, because it is snapped to whole milliseconds before the text is made.
    const Case cases[] = {
        { "threshold", "Threshold", 0.5f, "-40.0 dB", "-80.0 dB", "-40.0 dB", "0.0 dB" },
        { "range", "Range", 54.0f / 84.0f, "60.0 dB", "6.0 dB", "48.0 dB", "90.0 dB" },
        { "attack", "Attack", std::pow (0.9f / 99.9f, 0.4f), "1.0 ms", "0.1 ms", "17.8 ms", "100.0 ms" },
        { "hold", "Hold", std::sqrt (0.1f), "50.0 ms", "0.0 ms", "125.0 ms", "500.0 ms" },
        { "release", "Release", std::pow (95.0f / 1995.0f, 0.4f), "100.0 ms", "5.0 ms", "358.0 ms", "2000.0 ms" },
        { "bypass", "Bypass", 0.0f, "Off", "Off", "On", "On" },
    };

    const auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = kov::host::findParameter (*plugin, c.id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getName (64), c.name);
        EXPECT_EQ (parameter->getLabel(), "") << "units belong in the value text";
        EXPECT_TRUE (parameter->isAutomatable());

        EXPECT_NEAR (parameter->getDefaultValue(), c.defaultPosition, tolerance);
        EXPECT_NEAR (parameter->getValue(), c.defaultPosition, tolerance) << "a fresh instance holds its defaults";
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 64), c.defaultText);

        EXPECT_EQ (parameter->getText (0.0f, 64), c.textAtMinimum);
        EXPECT_EQ (parameter->getText (0.5f, 64), c.textAtHalf);
        EXPECT_EQ (parameter->getText (1.0f, 64), c.textAtMaximum);
    }

    // The boolean turns on at half way, not before.
    auto* bypass = kov::host::findParameter (*plugin, "bypass");
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getText (0.49f, 64), "Off");
    EXPECT_EQ (bypass->getText (0.5f, 64), "On");
}

TEST (HostParameters, TypedTextIsReadSnappedAndClamped)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float position; // where the typed value lands, from the parameter's range
        const char* shown;
    };
    // Threshold -20 lands at (-20 + 80) / 80 = 0.75. Hold 250.4 snaps to 250 first, so its
    // position is the square root of 250/500, not of 250.4/500.
    const Case cases[] = {
        { "threshold", "-20 dB", 60.0f / 80.0f, "-20.0 dB" },
        { "threshold", "12", 1.0f, "0.0 dB" },           // above the range
        { "attack", "abc", 0.0f, "0.1 ms" },             // no number reads as 0, below the range
        { "hold", "250.4", std::sqrt (0.5f), "250.0 ms" }, // onto the 1 ms grid
        { "range", "3", 0.0f, "6.0 dB" },                // below the range
        { "release", "1000 ms", std::pow (995.0f / 1995.0f, 0.4f), "1000.0 ms" },
    };

    const auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- \"" + c.typed + "\"");
        auto* parameter = kov::host::findParameter (*plugin, c.id);
        ASSERT_NE (parameter, nullptr);

        // Only converts the text and does not set the parameter, so rows with the same ID do not
        // affect each other. Turning the position back into text then shows the snapped and
        // clamped value.
        const float position = parameter->getValueForText (c.typed);
        EXPECT_NEAR (position, c.position, tolerance);
        EXPECT_EQ (parameter->getText (position, 64), c.shown);
    }
}
