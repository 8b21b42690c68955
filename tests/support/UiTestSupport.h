#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace juce::detail
{
// JUCE's own one-message dispatch step, the one runDispatchLoopUntil() loops over. Our builds
// switch modal loops off, which removes runDispatchLoopUntil(), so tests call the step directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace kov::test
{
// Renders a component the way its parent would, with the software renderer, at scale 1.
inline juce::Image renderComponent (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline juce::Image blankImage (int width, int height)
{
    return { juce::Image::ARGB, width, height, true, juce::SoftwareImageType() };
}

inline juce::uint32 argbAt (const juce::Image& image, juce::Point<int> pixel)
{
    return image.getPixelAt (pixel.x, pixel.y).getARGB();
}

// The pixel that contains the point at this radius and rotary angle (radians, zero at twelve
// o'clock, clockwise) about a centre.
inline juce::Point<int> pixelAt (juce::Point<float> centre, float radius, float angle)
{
    return { static_cast<int> (std::floor (centre.x + radius * std::sin (angle))),
             static_cast<int> (std::floor (centre.y - radius * std::cos (angle))) };
}

// Pixels with any coverage at all, outside the given rectangle.
inline int countPaintedPixelsOutside (const juce::Image& image, const juce::RectangleList<int>& allowed)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! allowed.containsPoint (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                ++count;
    return count;
}

inline int countPixelsOfColour (const juce::Image& image, juce::uint32 argb)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getARGB() == argb)
                ++count;
    return count;
}

// Runs the message loop until the condition holds or two seconds have passed; returns the condition.
inline bool dispatchMessagesUntil (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    return condition();
}
} // namespace kov::test
