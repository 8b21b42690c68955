#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// Every test binary runs with JUCE's message manager set up on the main thread, as a host has it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
