/*
 * Checks what a host learns about the built VST3 bundle: the description a scan returns, the
 * factory with its class IDs, and a loaded instance with its buses. Class IDs are rebuilt here
 * from their words and compared as hex text, so a mismatch prints readably. The rows expected of
 * the factory are then sought in moduleinfo.json too, which ties both sources to one table. The
 * layout test drives a single instance through a series of requests, each starting from the layout
 * the one before it left.
 */
#include "HostedGate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>

namespace
{
constexpr const char* productName = "KOV GATE";
constexpr const char* vendorName = "KOV Audio";
constexpr const char* versionString = KOV_VERSION; // the CMake project version
constexpr const char* sdkVersion = "VST 3.7.12";
constexpr std::int32_t unicodeFactoryFlag = 1 << 4;
constexpr std::int32_t anyNumberOfInstances = 0x7FFFFFFF;

// Packs four characters into a word, the first in the highest byte: "Kovv" gives 0x4B6F7676. The
// array reference of size five fits a literal of four characters plus its terminator. The cast to
// uint8_t comes first so that a negative char is not sign-extended over the higher bytes.
constexpr std::uint32_t fourCharCode (const char (&code)[5])
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
         | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

// Four 32-bit words, each most significant byte first: two fixed words, then the
// manufacturer and plug-in codes.
std::array<std::uint8_t, 16> classId (std::uint32_t first, std::uint32_t second)
{
    const std::uint32_t words[] = { first, second, fourCharCode ("Kovv"), fourCharCode ("Kgt1") };
    std::array<std::uint8_t, 16> bytes {};
    // i / 4 picks the word and i % 4 the byte in it, with shifts of 24, 16, 8 and 0. For i = 5 and
    // a second word of 0x9182FAEB, the shift by 16 leaves 0x9182, and the cast keeps 0x82.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t (words[i / 4] >> (24 - 8 * (i % 4)));
    return bytes;
}

juce::String hex (const std::array<std::uint8_t, 16>& bytes)
{
    // Group size 0 puts no spaces between bytes, and upper case matches how the IDs are written in
    // moduleinfo.json, where the search is case-sensitive.
    return juce::String::toHexString (bytes.data(), int (bytes.size()), 0).toUpperCase();
}
} // namespace

TEST (HostIdentity, ScanFindsOneEffectWithTheProductIdentity)
{
    kov::host::PluginHost host;
    const auto descriptions = host.scan();

    // Has to be an ASSERT, since front() on an empty result would be undefined.
    ASSERT_EQ (descriptions.size(), 1u) << host.getBundle().getFullPathName();
    const auto& d = descriptions.front();
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, productName);
    EXPECT_EQ (d.manufacturerName, vendorName);
    EXPECT_EQ (d.version, versionString);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
}

TEST (HostIdentity, FactoryListsTheThreeClassesWithTheirIds)
{
    const auto factory = kov::host::PluginHost().readFactory();
    ASSERT_TRUE (factory.has_value()) << "the bundle exports no usable VST3 factory";

    EXPECT_EQ (factory->vendor, vendorName);
    EXPECT_EQ (factory->url, "");
    EXPECT_EQ (factory->email, "");
    EXPECT_EQ (factory->flags, unicodeFactoryFlag);

    struct Case
    {
        const char* category;
        const char* subCategories;
        std::uint32_t firstWord, secondWord;
    };
    const Case expected[] = {
        { "Audio Module Class", "Fx", 0xABCDEF01, 0x9182FAEB },
        { "Component Controller Class", "Fx", 0xABCDEF01, 0x1234ABCD },
        { "Plugin Compatibility Class", "", 0xABCDEF01, 0xC0DEF00D },
    };

    // Guards the indexing below, which walks both lists by the same index and so checks the order
    // of the classes as well.
    ASSERT_EQ (factory->classes.size(), std::size (expected));
    for (std::size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& c = factory->classes[i];
        SCOPED_TRACE (expected[i].category);
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (hex (c.classId), hex (classId (expected[i].firstWord, expected[i].secondWord)));
        EXPECT_EQ (c.name, productName);
        EXPECT_EQ (c.subCategories, expected[i].subCategories);
        EXPECT_EQ (c.vendor, vendorName);
        EXPECT_EQ (c.version, versionString);
        EXPECT_EQ (c.sdkVersion, sdkVersion);
        EXPECT_EQ (c.cardinality, anyNumberOfInstances);
        EXPECT_EQ (c.classFlags, 0u);
    }

    // Hosts that read the bundle's moduleinfo.json instead of the factory see the same classes, in order.
    const auto moduleInfo = kov::host::PluginHost().getBundle().getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    int position = 0;
    for (const auto& c : expected)
    {
        const auto entry = "\"CID\": \"" + hex (classId (c.firstWord, c.secondWord)) + "\"";
        // Searching from the previous match enforces the order. A missing entry gives -1, which
        // fails the check below, and jmax then keeps position where it was for the next row.
        const auto found = moduleInfo.indexOf (position, entry);
        EXPECT_GE (found, position) << entry;
        // The first category after this class ID must be the expected one: the key with its value
        // has to start at the same index as the nearest key of any value.
        EXPECT_EQ (moduleInfo.indexOf (found, "\"Category\": \"" + juce::String (c.category) + "\""),
                   moduleInfo.indexOf (found, "\"Category\""));
        position = juce::jmax (position, found);
    }
    EXPECT_TRUE (moduleInfo.contains ("\"SDKVersion\": \"VST 3.7.12\""));

    // No older plug-in is replaced: the compatibility class answers with an empty list.
    ASSERT_TRUE (factory->compatibilityJson.has_value());
    const auto answer = juce::JSON::parse (*factory->compatibilityJson);
    // Checked before the size because a var that is not an array also reports size 0, so text that
    // failed to parse would otherwise pass as an empty list.
    ASSERT_TRUE (answer.isArray()) << *factory->compatibilityJson;
    EXPECT_EQ (answer.size(), 0);
}

TEST (HostIdentity, InstanceIsAStereoEffectWithAnEditorAndNoMidi)
{
    const auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), productName);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());

    // The bus counts are asserted first because getBus returns null for an index that does not
    // exist.
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

// Speaker arrangements only: VST3 lets a host switch a bus off whatever the plug-in says, and
// JUCE's client then keeps the processor on a layout it supports and feeds it silence.
TEST (HostLayouts, MonoOrStereoOnBothSidesOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };
    // The rows share one instance, so their order matters. Mono/stereo is refused while the layout
    // is mono/mono, and the rows after stereo/stereo must leave stereo in place. Two discrete
    // channels show that a matching channel count is not enough, and the last row shows that a
    // valid request still works after a run of refusals.
    const Case cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "mono again", Set::mono(), Set::mono(), true },
    };

    const auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Taken afresh for each row, because an accepted row changes what the next refusal must
        // preserve.
        const auto before = plugin->getBusesLayout();

        EXPECT_EQ (kov::host::setMainLayout (*plugin, c.in, c.out), c.accepted);

        // A refused request leaves the layout the host had.
        const auto now = plugin->getBusesLayout();
        EXPECT_EQ (now.getMainInputChannelSet(), c.accepted ? c.in : before.getMainInputChannelSet())
            << now.getMainInputChannelSet().getDescription();
        EXPECT_EQ (now.getMainOutputChannelSet(), c.accepted ? c.out : before.getMainOutputChannelSet())
            << now.getMainOutputChannelSet().getDescription();
    }
}
