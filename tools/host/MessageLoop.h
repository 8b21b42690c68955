#pragma once

#include <juce_events/juce_events.h>

namespace juce::detail
{
// JUCE's one-message dispatch step, the one runDispatchLoopUntil() loops over; our builds switch
// modal loops off, which removes runDispatchLoopUntil().
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace kov::host
{
// Runs the message loop by hand for a while, as a host's would run: timers, repaints, window events.
inline void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace kov::host
