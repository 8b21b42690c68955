#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
using Kind = kov::ui::MeterComponent::Kind;

class UiMeter : public ::testing::Test
{
protected:
    // Sets the field a meter of this kind shows.
    void publish (Kind kind, float value)
    {
        auto& field = kind == Kind::Input    ? values.inputPeak
                      : kind == Kind::Output ? values.outputPeak
                                             : values.gainReductionDb;
        field.store (value);
    }

    // A linear peak that the level meters show as exactly this display level, found by asking a
    // fresh meter about the floats around the level's nominal peak.
    std::optional<float> peakShowing (Kind kind, float level)
    {
        auto peak = std::pow (10.0f, (level * 60.0f - 60.0f) / 20.0f);
        for (int i = 0; i < 400; ++i)
            peak = std::nextafter (peak, 0.0f);
        for (int i = 0; i < 800; ++i, peak = std::nextafter (peak, 2.0f))
        {
            kov::ui::MeterComponent meter (values, kind, "X");
            publish (kind, peak);
            meter.timerCallback();
            if (meter.getDisplayLevel() == level)
                return peak;
        }
        return std::nullopt;
    }

    MeterValues values;
};

juce::String kindName (Kind kind)
{
    return kind == Kind::Input ? "Input" : kind == Kind::Output ? "Output" : "GainReduction";
}
} // namespace

TEST_F (UiMeter, MapsItsOwnFieldToALevel)
{
    struct Case
    {
        Kind kind;
        float value;
        float level;
    };
    const Case cases[] = {
        { Kind::Input, 1.0f, 1.0f },
        { Kind::Input, 2.0f, 1.0f },
        { Kind::Input, 0.5f, 0.8996566f }, // -6.02 dBFS
        { Kind::Input, 0.001f, 0.0f },     // -60 dBFS
        { Kind::Input, 0.0001f, 0.0f },
        { Kind::Input, 0.0f, 0.0f },
        { Kind::Input, -0.5f, 0.0f },
        { Kind::Output, 1.0f, 1.0f },
        { Kind::Output, 0.5f, 0.8996566f },
        { Kind::Output, 0.001f, 0.0f },
        { Kind::Output, 0.0f, 0.0f },
        { Kind::GainReduction, 0.0f, 0.0f },
        { Kind::GainReduction, 9.0f, 0.5f },
        { Kind::GainReduction, 18.0f, 1.0f },
        { Kind::GainReduction, 30.0f, 1.0f },
        { Kind::GainReduction, -3.0f, 0.0f },
        { Kind::GainReduction, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { Kind::Input, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (kindName (c.kind) + " showing " + juce::String (c.value));
        // The other two fields hold values that would show as other levels.
        values.inputPeak = 0.1f;
        values.outputPeak = 0.01f;
        values.gainReductionDb = 3.0f;
        publish (c.kind, c.value);

        kov::ui::MeterComponent meter (values, c.kind, "X");
        EXPECT_EQ (meter.getDisplayLevel(), 0.0f);
        meter.timerCallback();
        EXPECT_NEAR (meter.getDisplayLevel(), c.level, 1.0e-6f);
    }
}

TEST_F (UiMeter, PollsEvery33Ms)
{
    const kov::ui::MeterComponent meter (values, Kind::Input, "IN");
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_EQ (meter.getTimerInterval(), 33);
    EXPECT_FALSE (meter.isOpaque());
}

TEST_F (UiMeter, RisesAtOnceAndFallsByAFifthPerTick)
{
    kov::ui::MeterComponent meter (values, Kind::GainReduction, "GR");
    values.gainReductionDb = 18.0f;
    meter.timerCallback();
    ASSERT_EQ (meter.getDisplayLevel(), 1.0f);

    values.gainReductionDb = 0.0f;
    const float expected[] = { 0.8f, 0.64f, 0.512f };
    for (const float level : expected)
    {
        meter.timerCallback();
        EXPECT_FLOAT_EQ (meter.getDisplayLevel(), level);
    }
    for (int tick = 4; tick <= 20; ++tick)
        meter.timerCallback();
    EXPECT_GE (meter.getDisplayLevel(), 0.01f) << "after 20 ticks";
    meter.timerCallback();
    EXPECT_LT (meter.getDisplayLevel(), 0.01f) << "after 21 ticks";
    EXPECT_GT (meter.getDisplayLevel(), 0.0f);

    // A higher target mid-fall is shown at once; the same level again leaves it where it is.
    values.gainReductionDb = 9.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayLevel(), 0.5f);
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayLevel(), 0.5f);

    // A NaN tick counts as silence and does not stick.
    values.gainReductionDb = std::numeric_limits<float>::quiet_NaN();
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.getDisplayLevel(), 0.4f);
    values.gainReductionDb = 18.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayLevel(), 1.0f);
}

TEST_F (UiMeter, BarGrowsFromTheBottomOfTheWell)
{
    // 20 x 115: label strip y 100..114, well (2, 2, 16, 96) with its bottom at y 98.
    struct Case
    {
        float gainReductionDb;
        int barTop; // 98 - 96 x level
    };
    const Case cases[] = { { 0.0f, 98 }, { 4.5f, 74 }, { 9.0f, 50 }, { 18.0f, 2 } };
    const auto& th = kov::ui::theme();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainReductionDb);
        kov::ui::MeterComponent meter (values, Kind::GainReduction, "GR");
        meter.setBounds (0, 0, 20, 115);
        values.gainReductionDb = c.gainReductionDb;
        meter.timerCallback();
        const auto image = kov::test::renderComponent (meter);

        if (c.barTop < 98)
        {
            EXPECT_EQ (kov::test::argbAt (image, { 10, c.barTop }), th.accentDim.getARGB());
            EXPECT_EQ (kov::test::argbAt (image, { 10, 97 }), th.accentDim.getARGB());
        }
        if (c.barTop > 2)
        {
            EXPECT_EQ (kov::test::argbAt (image, { 10, c.barTop - 1 }), th.track.getARGB());
            EXPECT_EQ (kov::test::argbAt (image, { 10, 2 }), th.track.getARGB());
        }
        // Nothing is painted beside the well but the label under it.
        juce::RectangleList<int> wellAndLabel ({ 2, 2, 16, 96 });
        wellAndLabel.add ({ 0, 100, 20, 15 });
        EXPECT_EQ (kov::test::countPaintedPixelsOutside (image, wellAndLabel), 0);
    }
}

TEST_F (UiMeter, DangerColourAbove092ForLevelMetersOnly)
{
    const auto& th = kov::ui::theme();
    const float justAbove = std::nextafter (0.92f, 1.0f);
    struct Case
    {
        Kind kind;
        float level;
        juce::Colour colour;
    };
    const Case cases[] = {
        { Kind::Input, 0.5f, th.secondary },
        { Kind::Input, 0.92f, th.secondary },
        { Kind::Input, justAbove, th.danger },
        { Kind::Input, 1.0f, th.danger },
        { Kind::Output, 0.5f, th.accent },
        { Kind::Output, 0.92f, th.accent },
        { Kind::Output, justAbove, th.danger },
        { Kind::Output, 1.0f, th.danger },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (kindName (c.kind) + " at level " + juce::String (c.level, 9));
        const auto peak = peakShowing (c.kind, c.level);
        ASSERT_TRUE (peak.has_value());

        kov::ui::MeterComponent meter (values, c.kind, "M");
        meter.setBounds (0, 0, 20, 115);
        publish (c.kind, *peak);
        meter.timerCallback();
        ASSERT_EQ (meter.getDisplayLevel(), c.level);
        EXPECT_EQ (kov::test::argbAt (kov::test::renderComponent (meter), { 10, 96 }), c.colour.getARGB());
    }

    for (const float gainReductionDb : { 9.0f, 17.0f, 18.0f, 40.0f })
    {
        SCOPED_TRACE (gainReductionDb);
        kov::ui::MeterComponent meter (values, Kind::GainReduction, "GR");
        meter.setBounds (0, 0, 20, 115);
        values.gainReductionDb = gainReductionDb;
        meter.timerCallback();
        EXPECT_EQ (kov::test::argbAt (kov::test::renderComponent (meter), { 10, 96 }), th.accentDim.getARGB());
    }
}

TEST_F (UiMeter, TinyComponentsKeepOnlyTheLabel)
{
    struct Case
    {
        int width, height;
    };
    const Case cases[] = { { 30, 14 }, { 30, 15 }, { 30, 18 }, { 4, 80 }, { 3, 80 } };
    const auto& th = kov::ui::theme();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        kov::ui::MeterComponent meter (values, Kind::Output, "OUT");
        meter.setBounds (0, 0, c.width, c.height);
        values.outputPeak = 0.5f;
        meter.timerCallback();
        const auto image = kov::test::renderComponent (meter);

        // No well and no bar; the label strip, the bottom min(h, 15) rows, is all that is painted.
        EXPECT_EQ (kov::test::countPixelsOfColour (image, th.track.getARGB()), 0);
        EXPECT_EQ (kov::test::countPixelsOfColour (image, th.accent.getARGB()), 0);
        const int stripHeight = std::min (c.height, 15);
        EXPECT_EQ (kov::test::countPaintedPixelsOutside (image, juce::Rectangle<int> (0, c.height - stripHeight, c.width, stripHeight)), 0);
        if (c.width > 4)
        {
            EXPECT_GT (kov::test::countPaintedPixelsOutside (image, juce::RectangleList<int>()), 0) << "label drawn";
        }
    }
}
