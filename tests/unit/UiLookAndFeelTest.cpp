#include "ui/KovLookAndFeel.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
constexpr juce::uint32 bodyFill = 0xff2e2e32; // surface 0xff1a1a1e brightened by 0.1

// Renders one knob into an image with a 10-pixel margin around the rotary area.
class UiKnobDrawing : public ::testing::Test
{
protected:
    juce::Image draw (juce::Rectangle<int> area, float sliderPos)
    {
        auto image = kov::test::blankImage (area.getRight() + 10, area.getBottom() + 10);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                      sliderPos, rotary.startAngleRadians, rotary.endAngleRadians, slider);
        return image;
    }

    float angleAt (float proportion) const
    {
        return rotary.startAngleRadians + proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
    }

    kov::ui::KovLookAndFeel lookAndFeel;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    // The knobs keep JUCE's default rotary angles, so these are the ones drawn in the editor.
    const juce::Slider::RotaryParameters rotary = slider.getRotaryParameters();
};
} // namespace

TEST (UiLookAndFeel, ColourTable)
{
    const kov::ui::KovLookAndFeel lookAndFeel;
    struct Case
    {
        const char* name;
        int colourId;
        juce::uint32 argb;
    };
    const Case cases[] = {
        { "window background", juce::ResizableWindow::backgroundColourId, 0xff0c0c0e },
        { "slider text", juce::Slider::textBoxTextColourId, 0xffeceae6 },
        { "slider text outline", juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { "label text", juce::Label::textColourId, 0xffeceae6 },
        { "combo background", juce::ComboBox::backgroundColourId, 0xff0c0c0e },
        { "combo text", juce::ComboBox::textColourId, 0xffeceae6 },
        { "combo outline", juce::ComboBox::outlineColourId, 0xff34343b },
        { "combo arrow", juce::ComboBox::arrowColourId, 0xffe8b24c },
        { "menu background", juce::PopupMenu::backgroundColourId, 0xff141417 },
        { "menu highlight", juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c },
        { "button", juce::TextButton::buttonColourId, 0xff141417 },
        { "button on", juce::TextButton::buttonOnColourId, 0xffe8b24c },
        { "button text off", juce::TextButton::textColourOffId, 0xffa6988a },
        { "button text on", juce::TextButton::textColourOnId, 0xff0c0c0e },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (lookAndFeel.findColour (c.colourId).getARGB(), c.argb);
    }

    // Everything else stays JUCE's dark scheme, including the colours of JUCE's own rotary knob.
    const juce::LookAndFeel_V4 stock;
    for (const int untouchedId : { (int) juce::Slider::rotarySliderFillColourId,
                                   (int) juce::Slider::rotarySliderOutlineColourId,
                                   (int) juce::Slider::thumbColourId,
                                   (int) juce::Slider::textBoxBackgroundColourId,
                                   (int) juce::TextEditor::backgroundColourId,
                                   (int) juce::PopupMenu::textColourId })
    {
        SCOPED_TRACE (untouchedId);
        EXPECT_EQ (lookAndFeel.findColour (untouchedId), stock.findColour (untouchedId));
    }
}

TEST_F (UiKnobDrawing, GeometryAtStartMiddleAndEnd)
{
    // Square, tall and wide areas: the knob is a circle of radius 70 (half the smaller inset side),
    // centred in the area, with arc thickness t = 11.2 and body radius 50.96.
    struct Area
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    const Area areas[] = {
        { "square", { 10, 10, 152, 152 } },
        { "tall", { 10, 10, 152, 232 } },
        { "wide", { 10, 10, 232, 152 } },
    };
    constexpr float radius = 70.0f, thickness = 11.2f, arcRadius = radius - thickness * 0.5f;
    constexpr float bodyRadius = radius - 1.7f * thickness;
    const auto& th = kov::ui::theme();

    for (const auto& area : areas)
    {
        const auto centre = area.bounds.toFloat().getCentre();
        for (const float pos : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (juce::String (area.name) + " at sliderPos " + juce::String (pos));
            const auto image = draw (area.bounds, pos);

            EXPECT_EQ (kov::test::argbAt (image, centre.toInt()), bodyFill);

            // Along the track: value arc up to the value, bare track after it; the glow only
            // beside the value arc, outside the knob radius.
            for (const float along : { 0.1f, 0.3f, 0.7f, 0.9f })
            {
                SCOPED_TRACE ("arc at " + juce::String (along));
                const bool lit = along < pos;
                EXPECT_EQ (kov::test::argbAt (image, kov::test::pixelAt (centre, arcRadius, angleAt (along))),
                           (lit ? th.accent : th.track).getARGB());

                const auto glowPixel = kov::test::pixelAt (centre, arcRadius + 0.75f * thickness, angleAt (along));
                const auto glow = image.getPixelAt (glowPixel.x, glowPixel.y);
                EXPECT_EQ (glow.getAlpha(), lit ? 0x40 : 0x00);
                if (lit)
                {
                    EXPECT_NEAR (glow.getRed(), th.accent.getRed(), 4);
                    EXPECT_NEAR (glow.getGreen(), th.accent.getGreen(), 4);
                    EXPECT_NEAR (glow.getBlue(), th.accent.getBlue(), 4);
                }
            }

            // The pointer lies on the body along the value angle only, from 0.396 Rb out to
            // 0.88 Rb: probed in its middle and 2.5 pixels inside and outside each end.
            constexpr float inner = 0.396f * bodyRadius, outer = 0.88f * bodyRadius;
            const std::pair<float, bool> probes[] = { { 0.7f * bodyRadius, true }, { outer - 2.5f, true }, { outer + 2.5f, false },
                                                      { inner + 2.5f, true },      { inner - 2.5f, false } };
            for (const auto& [distance, onPointer] : probes)
                for (const float along : { 0.0f, 0.5f, 1.0f })
                {
                    SCOPED_TRACE ("pointer probe at " + juce::String (along) + ", " + juce::String (distance) + " px out");
                    EXPECT_EQ (kov::test::argbAt (image, kov::test::pixelAt (centre, distance, angleAt (along))),
                               along == pos && onPointer ? th.accentBright.getARGB() : bodyFill);
                }
        }
    }
}

TEST_F (UiKnobDrawing, StaysInsideItsArea)
{
    // The glow reaches 0.08 R beyond R, inside the 6-pixel inset for every knob up to R = 75.
    // Areas of 12 pixels or less leave R = 0 and draw nothing at all.
    const juce::Rectangle<int> areas[] = {
        { 10, 10, 152, 152 }, { 10, 10, 111, 258 }, { 10, 10, 40, 40 }, { 10, 10, 13, 13 },
        { 10, 10, 12, 12 }, { 10, 10, 12, 60 }, { 10, 10, 60, 12 }, { 10, 10, 0, 0 },
    };
    for (const auto& area : areas)
        for (const float pos : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (area.toString() + " at sliderPos " + juce::String (pos));
            const auto image = draw (area, pos);
            const bool empty = area.getWidth() <= 12 || area.getHeight() <= 12;
            EXPECT_EQ (kov::test::countPaintedPixelsOutside (image, empty ? juce::Rectangle<int>() : area), 0);
        }
}

TEST_F (UiKnobDrawing, IgnoresSliderStateAndColours)
{
    const juce::Rectangle<int> area { 10, 10, 111, 150 };
    const auto reference = draw (area, 0.37f);

    slider.setEnabled (false);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::green);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::blue);
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    const auto changed = draw (area, 0.37f);

    int differing = 0;
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            differing += reference.getPixelAt (x, y) != changed.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
