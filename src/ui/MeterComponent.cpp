#include "ui/MeterComponent.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace kov::ui
{
namespace
{
constexpr int pollIntervalMs = 33;          // about 30 Hz
constexpr float floorDb = -60.0f;           // bottom of the level meters' scale
constexpr float fullGainReductionDb = 18.0f;
constexpr float fallPerTick = 0.2f;         // a fifth of the remaining distance: ~0.15 s at 30 Hz
constexpr float dangerLevel = 0.92f;        // about -4.8 dBFS on the level scale
constexpr int labelStripHeight = 15;
constexpr int wellInset = 2;
constexpr float barCornerSize = 3.0f;
} // namespace

MeterComponent::MeterComponent (const MeterValues& valuesToShow, Kind kindToShow, juce::String label)
    : values (valuesToShow),
      kind (kindToShow),
      labelText (std::move (label)),
      requestedBar (barFor (displayLevel))
{
    startTimer (pollIntervalMs);
}

MeterComponent::~MeterComponent()
{
    // First, so no tick can land on a meter that is being torn down.
    stopTimer();
}

float MeterComponent::readTarget() const noexcept
{
    if (kind == Kind::GainReduction)
        return values.gainReductionDb.load (std::memory_order_relaxed) / fullGainReductionDb;

    const auto peak = (kind == Kind::Input ? values.inputPeak : values.outputPeak).load (std::memory_order_relaxed);

    if (! (peak > 0.0f))
        return 0.0f;

    return (std::max (20.0f * std::log10 (peak), floorDb) - floorDb) / -floorDb;
}

void MeterComponent::timerCallback()
{
    // A NaN from a misbehaving block counts as silence; kept, it would freeze the bar for good.
    const auto raw = readTarget();
    const auto target = raw > 0.0f ? std::min (raw, 1.0f) : 0.0f;

    if (displayLevel < target)
        displayLevel = target;
    else
        displayLevel = displayLevel + (target - displayLevel) * fallPerTick;

    // Any change of the bar's top, however small, is repainted: the renderer rounds edges to
    // the nearest 1/256 px, so even a smaller move can change a pixel. A settled level stops
    // moving the top within a few seconds, and from then on nothing is repainted.
    if (const auto bar = barFor (displayLevel); bar != requestedBar)
    {
        repaint (bar.colour == requestedBar.colour ? rowsThatDiffer (bar.top, requestedBar.top) : getLocalBounds());
        requestedBar = bar;
    }
}

juce::Rectangle<int> MeterComponent::rowsThatDiffer (float topA, float topB) const noexcept
{
    // Two bars of one colour differ from the higher top down through the corners under the lower
    // one, with a row more each way as a margin for the renderer's rounding. A bar shorter than
    // two corners has its bottom corners squeezed too; those rows lie within this span already.
    const auto first = static_cast<int> (std::floor (std::min (topA, topB))) - 1;
    const auto last = static_cast<int> (std::ceil (std::max (topA, topB) + barCornerSize)) + 1;
    return { 0, first, getWidth(), last - first + 1 };
}

void MeterComponent::resized()
{
    // A meter whose size changes while on screen is repainted whole by the framework, at the
    // current level; one that is not on screen is painted whole when it next shows.
    requestedBar = barFor (displayLevel);
}

bool MeterComponent::Bar::operator== (const Bar& other) const noexcept
{
    return juce::exactlyEqual (top, other.top) && colour == other.colour;
}

juce::Rectangle<int> MeterComponent::wellBounds() const noexcept
{
    const auto labelHeight = std::min (getHeight(), labelStripHeight);
    return { wellInset, wellInset,
             std::max (0, getWidth() - 2 * wellInset),
             std::max (0, getHeight() - labelHeight - 2 * wellInset) };
}

MeterComponent::Bar MeterComponent::barFor (float level) const
{
    const auto& th = theme();
    const auto colour = [&]
    {
        if (kind == Kind::GainReduction)
            return th.accentDim;
        if (level > dangerLevel)
            return th.danger;
        return kind == Kind::Input ? th.secondary : th.accent;
    }();

    const auto well = wellBounds();
    const auto wellBottom = static_cast<float> (well.getBottom());
    return { wellBottom - static_cast<float> (well.getHeight()) * level, colour };
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& th = theme();
    const auto w = getWidth();
    const auto h = getHeight();

    const auto labelHeight = std::min (h, labelStripHeight);
    g.setColour (th.textFaint);
    g.setFont (monoFont (th.fontSizeXS, true));
    g.drawText (labelText,
                juce::Rectangle<int> (0, h - labelHeight, w, labelHeight).toFloat(),
                juce::Justification::centred, true);

    const auto well = wellBounds();
    g.setColour (th.track);
    g.fillRoundedRectangle (well.toFloat(), barCornerSize);

    const auto bar = barFor (displayLevel);
    const auto wellBottom = static_cast<float> (well.getBottom());
    g.setColour (bar.colour);
    g.fillRoundedRectangle (static_cast<float> (well.getX()), bar.top,
                            static_cast<float> (well.getWidth()), std::max (0.0f, wellBottom - bar.top),
                            barCornerSize);
}
} // namespace kov::ui
