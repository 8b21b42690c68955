/*
 * Checks what a host learns about the plugin before any audio runs: the channel layouts it
 * accepts, its fixed properties and buses, and the factory function that creates it. Layouts are
 * only queried, never applied, so a single processor can answer for the whole table.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// An empty optional leaves the bus out of the layout altogether. That differs from
// Set::disabled(), which adds a bus without channels; the table below needs both.
juce::AudioProcessor::BusesLayout makeLayout (std::optional<Set> in, std::optional<Set> out)
{
    juce::AudioProcessor::BusesLayout layout;
    if (in)
        layout.inputBuses.add (*in);
    if (out)
        layout.outputBuses.add (*out);
    return layout;
}
} // namespace

TEST (ProcessorShell, LayoutRule)
{
    struct Case
    {
        const char* name;
        std::optional<Set> in, out;
        bool accepted;
    };
    // It has two channels, as stereo does, but is a different set: acceptance depends on the
    // channel types and not on the count alone.
    const Set discretePair = Set::discreteChannels (2);
    const Case cases[] = {
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "disabled/stereo", Set::disabled(), Set::stereo(), false },
        { "disabled/disabled", Set::disabled(), Set::disabled(), false },
        { "discrete pair", discretePair, discretePair, false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "no input bus", std::nullopt, Set::stereo(), false },
        { "no output bus", Set::stereo(), std::nullopt, false },
    };

    GateProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (c.in, c.out)), c.accepted) << c.name;
}

TEST (ProcessorShell, Identity)
{
    GateProcessor processor;
    EXPECT_EQ (processor.getName(), "KOV GATE");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // No parameter is announced to the host as its bypass control, although the layout has one
    // with the id "bypass".
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
}

TEST (ProcessorShell, FactoryMakesAFreshProcessor)
{
    // The factory hands over ownership through a raw pointer. The cast below gives null both for a
    // null result and for a processor of another class.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<GateProcessor*> (processor.get()), nullptr);
}
