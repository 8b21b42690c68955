/*
 * Checks how the built LV2 bundle presents itself to a host. The first test scans the bundle,
 * loads the plug-in from it and then searches the process's loaded libraries for the bundle's
 * binary. The second loads an instance through the shared helper, runs one silent block and
 * compares the host's parameters with the table in Lv2Gate.h. The tests share no state. ASSERT
 * guards what later lines dereference or depend on, while EXPECT lets the remaining checks still
 * report.
 */
#include "HostedGate.h"
#include "Lv2Gate.h"

#include <gtest/gtest.h>

TEST (Lv2Identity, TheBundleUnderTestLoadsByItsUri)
{
    kov::host::PluginHost host (kov::host::PluginHost::builtLv2Bundle());
    const auto descriptions = host.scan();

    // An empty result must stop the test here, since front() on an empty list is undefined.
    ASSERT_EQ (descriptions.size(), 1u) << host.getBundle().getFullPathName();
    const auto& d = descriptions.front();
    EXPECT_EQ (d.fileOrIdentifier, "urn:kovaudio:gate");
    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.name, "KOV GATE");
    EXPECT_EQ (d.manufacturerName, "KOV Audio");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    juce::String error;
    const auto plugin = host.load (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    // The code running is the bundle's own library, and no other copy of it is loaded.
    const auto binary = host.getBinary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
    int copies = 0;
    bool ours = false;
    for (const auto& library : kov::host::loadedLibraries())
    {
        // Copies are counted by file name but ours is matched by full path, so a library of the
        // same name loaded from another folder makes the count 2 even when the bundle's own is
        // present.
        if (library.getFileName() == binary.getFileName())
            ++copies;
        ours = ours || library == binary;
    }
    EXPECT_TRUE (ours) << binary.getFullPathName() << " is not loaded";
    EXPECT_EQ (copies, 1);

    EXPECT_EQ (plugin->getName(), "KOV GATE");
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST (Lv2Parameters, OurSixWithNamesRangesAndDefaultsBesideTheHostsBypass)
{
    const auto plugin = kov::test::loadLv2Gate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // Ours, and the host's bypass (the plug-in's "enabled" port), which is not our "bypass".
    EXPECT_EQ (plugin->getParameters().size(), 7);
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_NE (hostBypass, kov::host::findParameter (*plugin, "bypass"));

    // Must come before the loop, which reads current values as well as defaults.
    kov::test::lv2::exchangeParameters (*plugin);

    for (const auto& row : kov::test::lv2::parameters)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = kov::host::findParameter (*plugin, row.id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getName (64), row.name);
        EXPECT_TRUE (parameter->isAutomatable());

        // The host's ends of the range (numbers; "bypass" has its texts), and where the default
        // sits on it.
        if (! parameter->isBoolean())
        {
            EXPECT_FLOAT_EQ (parameter->getText (0.0f, 64).getFloatValue(), row.minimum);
            EXPECT_FLOAT_EQ (parameter->getText (1.0f, 64).getFloatValue(), row.maximum);
        }
        // The row's skew plays no part here: threshold gives (-40 + 80) / 80 = 0.5, and attack (1
        // - 0.1) / 99.9, about 0.009, despite its skew of 0.4.
        const auto defaultPosition = (row.defaultValue - row.minimum) / (row.maximum - row.minimum);
        EXPECT_NEAR (parameter->getDefaultValue(), defaultPosition, 1.0e-6f);
        EXPECT_NEAR (kov::test::lv2::plainValue (*parameter, row), row.defaultValue, 1.0e-4f)
            << "a fresh instance holds its defaults";
    }

    // "bypass" is a switch, with the plug-in's texts.
    auto* bypass = kov::host::findParameter (*plugin, "bypass");
    ASSERT_NE (bypass, nullptr);
    EXPECT_TRUE (bypass->isBoolean());
    EXPECT_EQ (bypass->getText (0.0f, 64), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 64), "On");
}
