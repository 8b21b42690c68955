/*
 * Pins the parameter set that GateProcessor shows to a host: order, ids, ranges, texts, defaults
 * and how incoming values are read. The tests build their own processor and compare it with
 * literal tables, reaching parameters by position in the host's list or by id through one helper.
 * Checks run both ways between the normalised 0..1 scale that hosts use and the value in the
 * parameter's unit, and then look at the raw value that the value-tree state holds. Only the
 * locale test touches process-wide state, and it puts that back before it asserts.
 */
#include "Params.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace
{
// The id must exist in the layout: a missing one is reported by name, and the reference is then
// taken without a further check.
juce::RangedAudioParameter& param (GateProcessor& p, const char* id)
{
    auto* parameter = p.apvts.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}
} // namespace

TEST (Params, TableOfParameters)
{
    struct Case
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, skew, defaultValue;
        const char* textAtMin;
        const char* textAtHalf;
        const char* textAtMax;
        float valueAtHalf;
    };
    // The texts at half follow from the skew: value = minimum + span * 0.5^(1/skew), then snapped
    // to the step. Attack gives 0.1 + 99.9 * 0.5^2.5 = 17.76, held as 17.8; release gives 5 + 1995
    // * 0.1768 = 357.7, held as 358; hold gives 500 * 0.25 = 125.
    const Case cases[] = {
        { "threshold", "Threshold", -80.0f, 0.0f, 0.1f, 1.0f, -40.0f, "-80.0 dB", "-40.0 dB", "0.0 dB", -40.0f },
        { "range", "Range", 6.0f, 90.0f, 0.1f, 1.0f, 60.0f, "6.0 dB", "48.0 dB", "90.0 dB", 48.0f },
        { "attack", "Attack", 0.1f, 100.0f, 0.1f, 0.4f, 1.0f, "0.1 ms", "17.8 ms", "100.0 ms", 17.8f },
        { "hold", "Hold", 0.0f, 500.0f, 1.0f, 0.5f, 50.0f, "0.0 ms", "125.0 ms", "500.0 ms", 125.0f },
        { "release", "Release", 5.0f, 2000.0f, 1.0f, 0.4f, 100.0f, "5.0 ms", "358.0 ms", "2000.0 ms", 358.0f },
    };

    GateProcessor processor;
    const auto& all = processor.getParameters();
    // Five floats plus bypass. The rows above are matched by index, so a reordered layout fails
    // here even when the ids are unchanged.
    ASSERT_EQ (all.size(), 6);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (all[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), c.id);
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, c.minimum);
        EXPECT_EQ (range.end, c.maximum);
        EXPECT_EQ (range.interval, c.step);
        EXPECT_EQ (range.skew, c.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // AudioParameterFloat declares getText private; the base class has it public, hence the
        // reference to the base.
        const juce::AudioProcessorParameter& base = *p;
        EXPECT_EQ (base.getText (0.0f, 0), c.textAtMin);
        EXPECT_EQ (base.getText (0.5f, 0), c.textAtHalf);
        EXPECT_EQ (base.getText (1.0f, 0), c.textAtMax);
        EXPECT_EQ (base.getText (1.0f, 2), c.textAtMax) << "the maximum length is ignored";
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.5f), c.valueAtHalf);

        // A fresh instance holds the declared default exactly, in the raw value the gate reads.
        EXPECT_EQ (processor.apvts.getRawParameterValue (c.id)->load(), c.defaultValue);
        EXPECT_EQ (p->get(), c.defaultValue);
    }

    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (all[5]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (bypass)->getDefaultValue(), 0.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), 0.0f);
    EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMETERS");
}

TEST (Params, DefaultsSitAtTheirNormalisedPositions)
{
    struct Case
    {
        const char* id;
        double position;
    };
    // This is the inverse of the skewed mapping: ((default - minimum) / span)^skew. Attack's
    // default of 1 ms lies 0.9 into a span of 99.9, raised to 0.4; hold's lies 50 / 500 = 0.1
    // along, raised to 0.5, which is about 0.316.
    const Case cases[] = {
        { "threshold", 0.5 },
        { "range", 54.0 / 84.0 },
        { "attack", std::pow (0.9 / 99.9, 0.4) },
        { "hold", std::pow (0.1, 0.5) },
        { "release", std::pow (95.0 / 1995.0, 0.4) },
    };
    GateProcessor processor;
    for (const auto& c : cases)
        EXPECT_NEAR (param (processor, c.id).getDefaultValue(), c.position, 1.0e-6) << c.id;
}

TEST (Params, TextInputIsReadSnappedAndClamped)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Text without a number reads as 0 and is then clamped, so "abc" ends at attack's minimum of
    // 0.1. "12" is above threshold's maximum and becomes 0, "3" is below range's minimum and
    // becomes 6, and "250.4" falls on hold's whole-millisecond grid at 250.
    const Case cases[] = {
        { "threshold", "-20 dB", -20.0f },
        { "threshold", "12", 0.0f },
        { "attack", "abc", 0.1f },
        { "hold", "250.4", 250.0f },
        { "range", "3", 6.0f },
        { "release", "1000 ms", 1000.0f },
    };
    GateProcessor processor;
    for (const auto& c : cases)
    {
        auto& p = param (processor, c.id);
        // getValueForText answers in 0..1, so the result is converted back to the unit before it
        // is compared.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), c.expected) << c.id << " '" << c.text << "'";
    }
}

TEST (Params, HostValuesReachTheRawValues)
{
    GateProcessor processor;
    auto& bypass = param (processor, "bypass");
    auto* raw = processor.apvts.getRawParameterValue ("bypass");

    // The switch point is 0.5 itself: 0.49 is still off, while 0.5 is on, and the raw value is
    // exactly 0 or 1.
    bypass.setValueNotifyingHost (0.49f);
    EXPECT_EQ (raw->load(), 0.0f);
    bypass.setValueNotifyingHost (0.5f);
    EXPECT_EQ (raw->load(), 1.0f);

    // Raw values are grid values: 0.5 on the attack knob is 17.8 ms, not 17.76.
    param (processor, "attack").setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("attack")->load(), 17.8f);
}

TEST (Params, TextsUseAPointWhateverTheLocale)
{
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    // The locale owns the facet and deletes it. A locale built this way has no name, so the C
    // library's locale has to be switched separately below.
    const auto previousCpp = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    // Kept as a copy, because a later setlocale call may overwrite the string it returned.
    const std::string previousC = std::setlocale (LC_NUMERIC, nullptr);
    // Either comma locale will do. If neither is installed, the test still runs with the C++
    // locale alone, and the failure message says so.
    const bool haveCommaLocale = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr
                                 || std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") != nullptr;

    GateProcessor processor;
    const auto thresholdText = param (processor, "threshold").getText (0.25f, 0);
    const auto attackText = param (processor, "attack").getText (0.0f, 0);

    // Both locales belong to the whole process, so they are restored before any expectation can
    // fail and print numbers.
    std::setlocale (LC_NUMERIC, previousC.c_str());
    std::locale::global (previousCpp);

    EXPECT_EQ (thresholdText, "-60.0 dB") << (haveCommaLocale ? "with a comma C locale" : "C++ locale only");
    EXPECT_EQ (attackText, "0.1 ms");
}
