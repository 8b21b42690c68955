#include "ui/KovLookAndFeel.h"

#include "ui/Theme.h"

#include <algorithm>

namespace kov::ui
{
namespace
{
// Alpha byte of the translucent accent used for the knob glow and the menu highlight (25 %).
constexpr juce::uint8 softAccentAlpha = 0x40;

// Knob geometry, as fractions of the knob radius R, the arc thickness t or the body radius Rb.
constexpr float knobInset = 6.0f;
constexpr float bodyRadiusInArcs = 1.7f;      // Rb = R - 1.7 t
constexpr float bodyBrightening = 0.1f;
constexpr float bodyOutlineThickness = 1.0f;
constexpr float pointerHalfWidthInArcs = 0.32f;
constexpr float pointerTipInBody = 0.88f;
constexpr float pointerLengthInTip = 0.55f;   // of the tip distance, so it ends at 0.396 Rb

juce::PathStrokeType arcStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

juce::Path centredArc (float cx, float cy, float radius, float fromAngle, float toAngle)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, fromAngle, toAngle, true);
    return arc;
}
} // namespace

KovLookAndFeel::KovLookAndFeel()
{
    const auto& th = theme();

    setColour (juce::ResizableWindow::backgroundColourId, th.background);
    setColour (juce::Slider::textBoxTextColourId, th.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, th.text);
    setColour (juce::ComboBox::backgroundColourId, th.background);
    setColour (juce::ComboBox::textColourId, th.text);
    setColour (juce::ComboBox::outlineColourId, th.outline);
    setColour (juce::ComboBox::arrowColourId, th.accent);
    setColour (juce::PopupMenu::backgroundColourId, th.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, th.accent.withAlpha (softAccentAlpha));
    setColour (juce::TextButton::buttonColourId, th.panel);
    setColour (juce::TextButton::buttonOnColourId, th.accent);
    setColour (juce::TextButton::textColourOffId, th.textDim);
    setColour (juce::TextButton::textColourOnId, th.background);
}

KovLookAndFeel::~KovLookAndFeel() = default;

void KovLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float startAngle, float endAngle,
                                       juce::Slider&)
{
    const auto& th = theme();

    const auto left = static_cast<float> (x) + knobInset;
    const auto top = static_cast<float> (y) + knobInset;
    const auto innerWidth = std::max (0.0f, static_cast<float> (width) - 2.0f * knobInset);
    const auto innerHeight = std::max (0.0f, static_cast<float> (height) - 2.0f * knobInset);

    const auto radius = std::min (innerWidth, innerHeight) * 0.5f;

    // Every shape would have zero size; the body outline alone would still leave a 1-pixel dot.
    if (radius <= 0.0f)
        return;

    const auto cx = left + innerWidth * 0.5f;
    const auto cy = top + innerHeight * 0.5f;

    const auto arcThickness = radius * th.knobArcRatio;
    const auto arcRadius = radius - arcThickness * 0.5f; // the arc's outer edge touches R

    g.setColour (th.track);
    g.strokePath (centredArc (cx, cy, arcRadius, startAngle, endAngle), arcStroke (arcThickness));

    const auto valueAngle = startAngle + sliderPos * (endAngle - startAngle);
    const auto valueArc = centredArc (cx, cy, arcRadius, startAngle, valueAngle);

    g.setColour (th.accent.withAlpha (softAccentAlpha));
    g.strokePath (valueArc, arcStroke (2.0f * arcThickness));
    g.setColour (th.accent);
    g.strokePath (valueArc, arcStroke (arcThickness));

    const auto bodyRadius = radius - bodyRadiusInArcs * arcThickness;
    const juce::Rectangle<float> body (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);

    g.setColour (th.surface.brighter (bodyBrightening));
    g.fillEllipse (body);
    g.setColour (th.outline);
    g.drawEllipse (body, bodyOutlineThickness);

    // Built pointing at twelve o'clock about the origin, then turned to the value and moved to the centre.
    const auto pointerHalfWidth = pointerHalfWidthInArcs * arcThickness;
    const auto pointerTip = pointerTipInBody * bodyRadius;
    juce::Path pointer;
    pointer.addRoundedRectangle (-pointerHalfWidth, -pointerTip,
                                 2.0f * pointerHalfWidth, pointerLengthInTip * pointerTipInBody * bodyRadius,
                                 pointerHalfWidth, pointerHalfWidth,
                                 true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (cx, cy));

    g.setColour (th.accentBright);
    g.fillPath (pointer);
}
} // namespace kov::ui
