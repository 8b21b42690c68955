#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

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

namespace
{
// Stands in for the window a meter sits in. The framework hands every repaint request of a
// visible component to its cached image first; this one counts them and keeps what a window
// would show: the last painted pixels, brought up to date only where a repaint was asked for.
class Screen final : public juce::CachedComponentImage
{
public:
    explicit Screen (juce::Component& shownComponent) : component (shownComponent) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++requests;
        pending.add (area);
        return false;
    }
    void releaseResources() override {}

    // Paints the requested areas, as the window does between two ticks.
    void update()
    {
        if (pixels.getBounds() != component.getLocalBounds())
            pixels = kov::test::blankImage (component.getWidth(), component.getHeight());

        const auto fresh = kov::test::renderComponent (component);
        const juce::Image::BitmapData from (fresh, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (pixels, juce::Image::BitmapData::writeOnly);
        for (const auto& area : pending)
            for (int y = area.getY(); y < area.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (area.getX(), y), from.getPixelPointer (area.getX(), y),
                             static_cast<size_t> (area.getWidth() * from.pixelStride));
        pending.clear();
    }

    // Pixels that differ from what painting the meter now would give: what a window repainted on
    // every tick would show.
    int pixelsOffFromAFullRepaint() const
    {
        const auto fresh = kov::test::renderComponent (component);
        if (fresh.getBounds() != pixels.getBounds())
            return fresh.getWidth() * fresh.getHeight();
        int off = 0;
        for (int y = 0; y < fresh.getHeight(); ++y)
            for (int x = 0; x < fresh.getWidth(); ++x)
                off += fresh.getPixelAt (x, y) != pixels.getPixelAt (x, y) ? 1 : 0;
        return off;
    }

    int requests = 0;

private:
    juce::Component& component;
    juce::RectangleList<int> pending;
    juce::Image pixels;
};

// No window manager runs under Xvfb, so some requests of a new window fail harmlessly; Xlib's
// default handler would end the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// A meter the size of the editor's, in a real window, with a Screen watching it.
struct MeterOnScreen
{
    MeterOnScreen (const MeterValues& values, Kind kind, int height = 282)
        : meter (values, kind, "M")
    {
        XSetErrorHandler (ignoreXError);
        meter.setBounds (0, 0, 21, height);
        window.setSize (60, 300);
        window.addAndMakeVisible (meter);
        window.addToDesktop (0);
        window.setVisible (true);
        screen = new Screen (meter);
        meter.setCachedComponentImage (screen); // the meter owns it
        screen->update();
    }

    ~MeterOnScreen() { window.removeFromDesktop(); }

    // One poll, then the window brings itself up to date; the repaints it asked for.
    int tick()
    {
        const auto before = screen->requests;
        meter.timerCallback();
        screen->update();
        return screen->requests - before;
    }

    juce::Component window;
    kov::ui::MeterComponent meter;
    Screen* screen = nullptr;
};

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

std::vector<float> repeated (float value, int ticks) { return std::vector<float> (static_cast<size_t> (ticks), value); }

std::vector<float> operator+ (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// What the user sees is whatever was last painted; skipping a repaint must never leave the window
// showing something other than what repainting on every tick would show.
TEST_F (UiMeter, WindowShowsWhatRepaintingEveryTickWould)
{
    juce::Random random (33);
    std::vector<float> jitter;
    for (int i = 0; i < 60; ++i)
        jitter.push_back (0.3f + 0.01f * random.nextFloat());

    // Just into the danger colour: at this height the bar's top stays where it is to the last bit,
    // only its colour changes.
    const auto atDanger = peakShowing (Kind::Output, 0.92f);
    const auto aboveDanger = peakShowing (Kind::Output, std::nextafter (0.92f, 1.0f));
    ASSERT_TRUE (atDanger.has_value() && aboveDanger.has_value());

    struct Case
    {
        const char* name;
        Kind kind;
        std::vector<float> values; // one per tick
        int height = 282;
    };
    const Case cases[] = {
        { "rise", Kind::Input, repeated (0.0f, 3) + std::vector<float> { 0.001f, 0.01f, 0.1f, 0.5f, 0.9f, 1.0f, 4.0f } + repeated (1.0f, 5) },
        { "fall to rest", Kind::Input, repeated (1.0f, 2) + repeated (0.0f, 150) },
        { "fall through the danger colour to a level", Kind::Output, std::vector<float> { 1.0f } + repeated (0.05f, 150) },
        { "NaN", Kind::Input, std::vector<float> { 0.5f, notANumber, notANumber, 0.5f } + repeated (notANumber, 150) },
        { "steady", Kind::Output, repeated (0.25f, 100) },
        { "rise in the middle of a fall", Kind::Input, std::vector<float> { 1.0f } + repeated (0.0f, 8) + std::vector<float> { 0.02f } + repeated (0.0f, 150) },
        { "small jitter", Kind::Output, jitter },
        { "a hair into the danger colour", Kind::Output, { *atDanger, *aboveDanger, *atDanger }, 117 },
        { "a short bar growing and shrinking", Kind::GainReduction, std::vector<float> { 0.05f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f } + repeated (0.0f, 30) },
        { "gain reduction", Kind::GainReduction, std::vector<float> { 3.0f, 9.0f, 18.0f, 40.0f, notANumber } + repeated (60.0f, 10) + repeated (0.0f, 150) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterOnScreen rig (values, c.kind, c.height);
        ASSERT_EQ (rig.screen->pixelsOffFromAFullRepaint(), 0);

        for (size_t i = 0; i < c.values.size(); ++i)
        {
            SCOPED_TRACE ("tick " + juce::String (static_cast<int> (i)) + ", value " + juce::String (c.values[i]));
            publish (c.kind, c.values[i]);
            EXPECT_LE (rig.tick(), 1);
            ASSERT_EQ (rig.screen->pixelsOffFromAFullRepaint(), 0);
        }
    }
}

// The window follows a meter that was hidden while its level moved, and one that was resized.
TEST_F (UiMeter, WindowShowsTheLevelAfterHidingAndResizing)
{
    MeterOnScreen rig (values, Kind::Input);
    values.inputPeak = 1.0f;
    rig.tick();
    values.inputPeak = 0.0f;
    rig.tick();

    rig.meter.setVisible (false);
    for (int i = 0; i < 10; ++i)
        rig.tick();
    rig.meter.setVisible (true);
    rig.screen->update();
    EXPECT_EQ (rig.screen->pixelsOffFromAFullRepaint(), 0) << "shown again";

    for (const auto size : { juce::Point<int> (21, 200), juce::Point<int> (22, 282), juce::Point<int> (22, 282) })
    {
        rig.meter.setSize (size.x, size.y);
        rig.screen->update();
        EXPECT_EQ (rig.screen->pixelsOffFromAFullRepaint(), 0) << "resized to " << size.x << " x " << size.y;
        rig.tick();
        EXPECT_EQ (rig.screen->pixelsOffFromAFullRepaint(), 0);
    }
}

// A settled bar asks for no repaint at all, whatever it settled on; while it moves, one per tick.
TEST_F (UiMeter, SettledBarIsNotRepainted)
{
    struct Case
    {
        Kind kind;
        float value;
    };
    const Case cases[] = {
        { Kind::Input, 0.0f },   { Kind::Input, 0.5f },  { Kind::Input, 1.0f }, { Kind::Input, notANumber },
        { Kind::Output, 0.03f }, { Kind::Output, 2.0f }, { Kind::GainReduction, 0.0f },
        { Kind::GainReduction, 9.0f }, { Kind::GainReduction, 60.0f },
    };
    constexpr int tenSeconds = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (kindName (c.kind) + " settling on " + juce::String (c.value));
        MeterOnScreen rig (values, c.kind);
        publish (c.kind, c.kind == Kind::GainReduction ? 18.0f : 1.0f);
        rig.tick();

        // From a full bar to the value: the first tick moves the bar (unless it stays full), and
        // no tick asks for more than one repaint.
        publish (c.kind, c.value);
        const auto firstRequests = rig.tick();
        EXPECT_EQ (firstRequests, rig.meter.getDisplayLevel() < 1.0f ? 1 : 0);
        for (int i = 1; i < tenSeconds; ++i)
            EXPECT_LE (rig.tick(), 1);

        int settled = 0;
        for (int i = 0; i < tenSeconds; ++i)
            settled += rig.tick();
        EXPECT_EQ (settled, 0);
    }
}
