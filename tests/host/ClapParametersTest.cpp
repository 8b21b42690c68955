/*
 * Checks how the CLAP build of the gate describes, prints, reads and takes its six parameters.
 * Both the first and second test ask one instance everything, while the third makes a new one for
 * each route and case, sets known values, sends a single event and compares the six values
 * afterwards. Answers are compared with tables of literals; texts are also put to the VST3 bundle,
 * and sent knob values to heldAfter with the shared parameter table. One index serves both ids and
 * parameters, so the two must keep the same order.
 */
#include "ClapGate.h"
#include "HostedGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kov::test::clap;
using kov::test::lv2::parameters;

namespace
{
// NaN has two jobs here: it stands for a parameter that gave no value, and in the host value cases
// it marks a row that must change nothing. Because NaN is unequal even to itself, such rows are
// told apart with std::isnan, not with a comparison.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The six values an instance holds, in the table's order.
std::vector<double> valuesOf (const ClapInstance& instance)
{
    std::vector<double> values;
    // A parameter without a value becomes NaN, so comparing the whole vector fails instead of
    // letting the gap pass.
    for (const auto id : ids)
        values.push_back (instance.paramValue (id).value_or (notANumber));
    return values;
}

// The VST3 bundle's text for a plain value, and its reading of a typed text as a plain value.
juce::String vst3Text (juce::AudioPluginInstance& vst3, std::size_t parameter, double plain)
{
    const auto& row = parameters[parameter];
    // The value is limited before the conversion because a JUCE range expects a value inside its
    // bounds. For the threshold, 5.0 becomes 0.0 here and is then shown as "0.0 dB".
    const auto limited = (float) std::clamp (plain, (double) row.minimum, (double) row.maximum);
    return kov::host::findParameter (vst3, row.id)->getText (row.range().convertTo0to1 (limited), 128);
}

double vst3Reading (juce::AudioPluginInstance& vst3, std::size_t parameter, const char* text)
{
    const auto& row = parameters[parameter];
    const float position = kov::host::findParameter (vst3, row.id)->getValueForText (text);
    // Parameter 5 is BYPASS, whose 0 to 1 position is already its plain value. The others are
    // mapped back to their range and then snapped, since the trip through 0 to 1 in floats can
    // land slightly off the grid.
    return parameter == 5 ? position : row.range().snapToLegalValue (row.range().convertFrom0to1 (position));
}
} // namespace

TEST (ClapParameters, TheSixInOrderWithNamesRangesDefaultsAndFlags)
{
    struct Case
    {
        clap_id id;
        const char* name;
        double minimum, maximum, defaultValue;
        clap_param_info_flags flags;
    };
    constexpr auto knob = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
    // Values are compared exactly, so the attack minimum is written 0.1f: widened to double it is
    // about 0.1000000015, which a plain 0.1 would not equal.
    const Case cases[] = {
        { 1, "Threshold", -80.0, 0.0, -40.0, knob },
        { 2, "Range", 6.0, 90.0, 60.0, knob },
        { 3, "Attack", 0.1f, 100.0, 1.0, knob },
        { 4, "Hold", 0.0, 500.0, 50.0, knob },
        { 5, "Release", 5.0, 2000.0, 100.0, knob },
        { 6, "Bypass", 0.0, 1.0, 0.0, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->paramCount(), std::size (cases));
    // Index 6 is the first one past the end and must give no info.
    EXPECT_FALSE (instance->paramInfo ((std::uint32_t) std::size (cases)).has_value());

    for (std::uint32_t index = 0; index < std::size (cases); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.name);
        const auto info = instance->paramInfo (index);
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->id, c.id);
        EXPECT_STREQ (info->name, c.name);
        EXPECT_STREQ (info->module, "");
        EXPECT_EQ (info->min_value, c.minimum);
        EXPECT_EQ (info->max_value, c.maximum);
        EXPECT_EQ (info->default_value, c.defaultValue);
        EXPECT_EQ (info->flags, c.flags);
        // A fresh instance holds its defaults exactly, not JUCE's round trip of them (49.9999962 ms).
        EXPECT_EQ (instance->paramValue (c.id), (double) (float) c.defaultValue);
    }
    // The ids run from 1 to 6, so 0 and 7 are the nearest ones on either side that must be
    // unknown.
    EXPECT_FALSE (instance->paramValue (0).has_value());
    EXPECT_FALSE (instance->paramValue (7).has_value());
}

// value_to_text shows what the VST3 shows for the same value, and text_to_value reads what the
// VST3's text entry reads: the same texts in the same project, whichever format a host loads.
TEST (ClapParameters, TextsAreTheOnesTheVst3ShowsAndReads)
{
    struct Shown
    {
        std::size_t parameter;
        double value;
        const char* text;
    };
    // The rows cover limiting (5.0 dB shows as 0.0), rounding to the grid (a hold of 125.4 shows
    // as 125.0, whole milliseconds with one decimal) and the BYPASS switch point between 0.49 and
    // 0.5.
    const Shown shown[] = {
        { 0, -40.0, "-40.0 dB" }, { 0, -80.0, "-80.0 dB" }, { 0, 5.0, "0.0 dB" }, { 0, -12.34, "-12.3 dB" },
        { 1, 48.04, "48.0 dB" },  { 1, 90.0, "90.0 dB" },   { 2, 1.0, "1.0 ms" }, { 2, 17.8, "17.8 ms" },
        { 2, 0.0, "0.1 ms" },     { 3, 50.0, "50.0 ms" },   { 3, 125.4, "125.0 ms" }, { 4, 358.0, "358.0 ms" },
        { 4, 2000.0, "2000.0 ms" }, { 5, 0.0, "Off" },      { 5, 0.49, "Off" },   { 5, 0.5, "On" },
        { 5, 1.0, "On" },
    };
    struct Read
    {
        std::size_t parameter;
        const char* text;
        double value;
    };
    // A text without a number ends at the parameter's minimum: "abc" gives an attack of 0.1 and an
    // empty text a release of 5.0. Numbers are limited and snapped, so "12" gives a threshold of
    // 0.0 and "2.25 ms" an attack of 2.3. The unit may be left out, and BYPASS takes words as well
    // as digits.
    const Read read[] = {
        { 0, "-35.5 dB", -35.5 }, { 0, "-35.5", -35.5 }, { 0, "12", 0.0 }, { 0, "-35.54 dB", -35.5 },
        { 1, "3", 6.0 },          { 2, "abc", 0.1 },     { 2, "2.25 ms", 2.3 }, { 3, "250.4", 250.0 },
        { 4, "1000 ms", 1000.0 }, { 4, "", 5.0 },        { 5, "On", 1.0 },   { 5, "Off", 0.0 },
        { 5, "1", 1.0 },          { 5, "0", 0.0 },       { 5, "on", 1.0 },   { 5, "yes", 1.0 },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    const auto vst3 = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (vst3, nullptr);

    for (const auto& c : shown)
    {
        SCOPED_TRACE (juce::String (parameters[c.parameter].id) + " " + juce::String (c.value));
        // The CLAP side gets the raw value and has to limit it itself, while vst3Text limits it
        // beforehand, as a VST3 parameter takes a position from 0 to 1.
        EXPECT_EQ (instance->valueToText (ids[c.parameter], c.value), c.text);
        EXPECT_EQ (vst3Text (*vst3, c.parameter, c.value), c.text) << "the VST3 shows otherwise";
    }
    for (const auto& c : read)
    {
        SCOPED_TRACE (juce::String (parameters[c.parameter].id) + " \"" + c.text + "\"");
        const auto value = instance->textToValue (ids[c.parameter], c.text);
        ASSERT_TRUE (value.has_value());
        // Decimals such as 2.3 have no exact binary form, so the table's value goes through
        // heldAfter to become the float that the exact comparison needs.
        EXPECT_EQ (*value, (double) heldAfter (parameters[c.parameter], c.value));
        EXPECT_EQ (*value, vst3Reading (*vst3, c.parameter, c.text)) << "the VST3 reads otherwise";
    }

    // What a host can get wrong: a text that cannot fit, an unknown id, a value that is no number.
    EXPECT_EQ (instance->valueToText (ids[0], -40.0, 4), "-40");
    // The last argument is the room for the text, terminator included. Four bytes hold "-40" and
    // the terminator; one byte holds the terminator alone, which still counts as an answer, so the
    // result is an empty text and not a missing one.
    EXPECT_EQ (instance->valueToText (ids[3], 50.0, 1), "");
    EXPECT_FALSE (instance->valueToText (7, 0.0).has_value());
    EXPECT_FALSE (instance->valueToText (ids[0], notANumber).has_value());
    EXPECT_FALSE (instance->textToValue (7, "1").has_value());
    EXPECT_FALSE (instance->textToValue (ids[0], nullptr).has_value());
}

// A value from the host, in process or through flush (inactive on the main thread, active on
// the audio thread), becomes what the other formats make of it: limited to the range, snapped
// to the grid, BYPASS on from 0.5. NaN, infinities, unknown ids and what is no parameter event
// of ours change nothing.
TEST (ClapParameters, AHostValueIsLimitedAndSnappedAndNothingElseChangesAValue)
{
    // The five knobs start away from their defaults, so a reset to defaults would show as well as
    // a wrong change. Each value lies on its parameter's grid, or the check after the set-up would
    // fail.
    const std::vector<double> before { -12.0, 30.0, 7.5, 250.0, 600.0, 0.0 };
    struct Case
    {
        const char* name;
        clap_id id;
        double sent;
        double held; // NaN: every value as it was
        // The defaults describe a well-formed event of the core event space; the last two rows
        // override them to spoil the header alone.
        std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID;
        std::uint32_t size = sizeof (clap_event_param_value_t);
    };
    // Finite values outside a range end on its nearest bound, even 1.0e300, which is far more than
    // a float can hold. Between grid points the nearest one wins: a hold of 12.6 becomes 13.0. The
    // infinities are not limited like that but ignored, so a range sent infinity stays at 30.0 and
    // does not go to 90.0.
    const Case cases[] = {
        { "threshold between grid points", 1, -35.04, -35.0 },
        { "threshold below its range", 1, -100.0, -80.0 },
        { "threshold far above it", 1, 1.0e300, 0.0 },
        { "range on its grid", 2, 71.5, 71.5 },
        { "attack below its range", 3, -4.0, 0.1f },
        { "hold between grid points", 4, 12.6, 13.0 },
        { "release below its range", 5, 4.0, 5.0 },
        { "BYPASS just under half way", 6, 0.49, 0.0 },
        { "BYPASS at half way", 6, 0.5, 1.0 },
        { "BYPASS far above", 6, 7.0, 1.0 },
        { "NaN", 1, notANumber, notANumber },
        { "infinity", 2, infinity, notANumber },
        { "minus infinity", 6, -infinity, notANumber },
        { "unknown id 0", 0, -20.0, notANumber },
        { "unknown id 7", 7, 1.0, notANumber },
        { "another event space", 1, -20.0, notANumber, 1 },
        { "an event too short to be a value", 1, -20.0, notANumber, CLAP_CORE_EVENT_SPACE_ID, sizeof (clap_event_param_mod_t) - 9 },
    };
    enum class Route
    {
        process,
        flushInactive,
        flushActive
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto route : { Route::process, Route::flushInactive, Route::flushActive })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (route == Route::process ? " in process" : route == Route::flushActive ? " through flush, active" : " through flush"));
            // A new instance for every case keeps one row's value or active state out of the next.
            auto instance = make (*module);
            ASSERT_NE (instance, nullptr);
            ClapEvents setUp (8);
            for (size_t i = 0; i < 6; ++i)
                setUp.pushParamValue (0, ids[i], before[i]);
            instance->flush (&setUp);
            // Without this baseline, an event that changes nothing could not be told from a set-up
            // that never arrived.
            ASSERT_EQ (valuesOf (*instance), before);

            clap_event_param_value_t event {};
            event.header = { c.size, 0, c.space, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = c.id;
            // In CLAP, -1 is the wildcard for note, port, channel and key, so the event addresses
            // the parameter as a whole and not one voice.
            event.note_id = event.port_index = event.channel = event.key = -1;
            event.value = c.sent;
            ClapEvents events (1);
            ASSERT_TRUE (events.push (event.header));

            if (route == Route::flushInactive)
            {
                instance->flush (&events);
            }
            else
            {
                // Activation belongs to the main thread, so it comes before the step onto the
                // audio thread, where processing is started and stopped around the one call under
                // test.
                ASSERT_TRUE (instance->activate (48000.0, 1, 64));
                ClapInstance::onAudioThread ([&] {
                    instance->startProcessing();
                    Channels audio (kov::test::constant (2, 64, 0.1f));
                    if (route == Route::process)
                        processInPlace (*instance, audio, 0, 64, &events);
                    else
                        instance->flush (&events);
                    instance->stopProcessing();
                });
            }

            auto expected = before;
            // For the unknown ids 0 and 7 the search ends one past the last entry. That index is
            // not used, because those rows hold NaN and both uses below are skipped for it.
            const auto index = std::find (std::begin (ids), std::end (ids), c.id) - std::begin (ids);
            if (! std::isnan (c.held))
                expected[(size_t) index] = (double) (float) c.held;
            // All six values are compared, so an event that also moved a neighbouring parameter
            // fails too. On the two active routes the instance has not been deactivated yet, so
            // the change must already be visible.
            EXPECT_EQ (valuesOf (*instance), expected);
            if (! std::isnan (c.held) && c.id != bypassId)
            {
                // This applies heldAfter to the value as sent, not as held, which ties the literal
                // in the table to the shared parameter rules.
                EXPECT_EQ ((double) heldAfter (parameters[(size_t) index], c.sent), (double) (float) c.held) << "the VST3 holds otherwise";
            }
        }
    }
}
