// A project's bytes reach the VST3 bundle through IComponent::setState, and JUCE's client reads
// its own trailer from them before our state check sees anything. However damaged or hostile
// those bytes, the host must survive, the settings must be untouched or exactly what the state
// inside says, and the audio after must be finite.

#include "HostedGate.h"
#include "SavedSettings.h"
#include "Vst3ComponentState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using kov::test::savedBy010;
using kov::test::settingsBefore;

// Saved by the bundle before JUCE's state paths were mended (0.1.0), with the settings
// savedBy010 and the host's own bypass on.
juce::MemoryBlock earlierProject()
{
    juce::MemoryBlock bytes;
    juce::File (KOV_TEST_DATA_DIR).getChildFile ("vst3-component-state-0.1.0.bin").loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock concat (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock result;
    for (const auto& part : parts)
        result.append (part.getData(), part.getSize());
    return result;
}

juce::MemoryBlock bytes (const char* text, size_t size) { return { text, size }; }
juce::MemoryBlock text (const char* text) { return bytes (text, std::strlen (text)); }

juce::MemoryBlock le64 (std::uint64_t value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    return { &value, sizeof (value) };
}

const juce::MemoryBlock marker = text ("JUCEPrivateData");

// JUCE's trailer around private data: a zero, the data, its size, the marker.
juce::MemoryBlock trailer (const juce::MemoryBlock& privateData, std::uint64_t claimedSize)
{
    return concat ({ le64 (0), privateData, le64 (claimedSize), marker });
}

// A private tree nested far deeper than any stack allows when read level by level.
juce::MemoryBlock deeplyNestedTree (int levels)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < levels; ++i)
    {
        out.writeString ("a");
        out.writeCompressedInt (0); // no properties
        out.writeCompressedInt (1); // one child
    }
    return out.getMemoryBlock();
}

// Private data naming one property twice: the reader compares the second value with the first.
juce::MemoryBlock propertyTwice (const juce::var& first, const juce::var& second)
{
    juce::MemoryOutputStream out;
    out.writeString ("a");
    out.writeCompressedInt (2);
    for (const auto* value : { &first, &second })
    {
        out.writeString ("x");
        value->writeToStream (out);
    }
    out.writeCompressedInt (0); // no children
    return out.getMemoryBlock();
}

// Private data giving the host's bypass as text that is not UTF-8: 0xFC or 0xF9, then a byte
// that does not continue it, reads as white space, and skipping white space stepped over the end
// of the text by the length the byte announces.
juce::MemoryBlock bypassAsBrokenText()
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    out.writeCompressedInt (8);
    out.writeByte (5); // text, without the zero the framework writes after it
    out.write ("\xfc\xfa\x01\x00\xf9\x01\x03", 7);
    out.writeCompressedInt (0); // no children
    return out.getMemoryBlock();
}

// Private data holding an array whose count is the given bytes, in writeCompressedInt's form.
juce::MemoryBlock arrayCountedBy (std::initializer_list<std::uint8_t> count)
{
    juce::MemoryOutputStream out;
    out.writeString ("a");
    out.writeCompressedInt (1);
    out.writeString ("x");
    out.writeCompressedInt (1 + static_cast<int> (count.size())); // the value's size: type and count
    out.writeByte (7);                                             // an array
    for (auto byte : count)
        out.writeByte (static_cast<char> (byte));
    out.writeCompressedInt (0); // no children
    return out.getMemoryBlock();
}

enum class Expect
{
    untouched,     // the settings from before
    stateInside,   // the settings the state inside holds
    defaults       // a state that names no setting: every one takes its default
};

struct Case
{
    const char* name;
    juce::MemoryBlock bytes;
    Expect expect;
    kov::host::StreamKind stream = kov::host::StreamKind::sized;
};

std::vector<Case> damagedProjects()
{
    const auto project = earlierProject();
    const auto state = kov::host::processorBytesOf (project);
    const auto size = static_cast<std::uint64_t> (state.getSize());
    const auto deep = deeplyNestedTree (200000);
    // Two empty blocks hold null pointers.
    const auto twice = propertyTwice (juce::MemoryBlock(), juce::MemoryBlock());
    const auto brokenBypass = bypassAsBrokenText();
    // Comparing the two turns the NaN into text.
    const auto nanThenText = propertyTwice (juce::Array<juce::var> { std::numeric_limits<double>::quiet_NaN() },
                                            juce::Array<juce::var> { "b" });
    // The most negative int: -2^31 with the sign in the size byte, and 2^31, which reads as it.
    const auto countNegated = arrayCountedBy ({ 0x84, 0x00, 0x00, 0x00, 0x80 });
    const auto countTooLarge = arrayCountedBy ({ 0x04, 0x00, 0x00, 0x00, 0x80 });
    using kov::host::StreamKind;

    return {
        { "the whole project", project, Expect::stateInside },
        { "the whole project, from a stream that does not tell its size", project, Expect::stateInside, StreamKind::readOnly },
        { "a trailer size far too large", concat ({ state, trailer ({}, 0x40000000) }), Expect::stateInside },
        { "the 36-byte block: an empty root, a far too large size and the marker",
          concat ({ bytes ("PARAMETERS\0\0\0", 13), le64 (0x40000000), marker }), Expect::defaults },
        { "a size that wraps the length to the end of the block", concat ({ state, trailer ({}, ~std::uint64_t { 0 } - 22) }), Expect::stateInside },
        { "the largest size", concat ({ state, trailer ({}, ~std::uint64_t { 0 }) }), Expect::stateInside },
        { "a size one byte more than the block holds", concat ({ state, trailer ({}, size + 1) }), Expect::stateInside },
        { "a size one byte more, from a stream that does not tell its size", concat ({ state, trailer ({}, size + 1) }),
          Expect::stateInside, StreamKind::readOnly },
        { "a size that takes the whole block as private data", concat ({ state, trailer ({}, size) }), Expect::untouched },
        { "a size of zero", concat ({ state, trailer ({}, 0) }), Expect::stateInside },
        { "the marker alone", marker, Expect::untouched },
        { "a size and the marker, no room for the zero before them", concat ({ le64 (0), marker }), Expect::untouched },
        { "the marker cut short", concat ({ state, le64 (0), le64 (0), text ("JUCEPrivateDat") }), Expect::stateInside },
        { "private data nested 200,000 deep", concat ({ state, trailer (deep, deep.getSize()) }), Expect::stateInside },
        { "private data naming a property twice, each an empty binary value", concat ({ state, trailer (twice, twice.getSize()) }),
          Expect::stateInside },
        { "private data giving the bypass as broken UTF-8 text", concat ({ state, trailer (brokenBypass, brokenBypass.getSize()) }),
          Expect::stateInside },
        { "private data naming a property twice, as NaN and then as text", concat ({ state, trailer (nanThenText, nanThenText.getSize()) }),
          Expect::stateInside },
        { "private data holding an array counted by -2^31",
          concat ({ state, trailer (countNegated, countNegated.getSize()) }), Expect::stateInside },
        { "private data holding an array counted by 2^31, which an int reads as -2^31",
          concat ({ state, trailer (countTooLarge, countTooLarge.getSize()) }), Expect::stateInside },
    };
}

// In a child process: the built bundle through JUCE's VST3 host set to settingsBefore,
// then the case's bytes through IComponent::setState, then a second of audio.
std::string survives (const Case& c)
{
    kov::host::PluginHost host;
    juce::String error;
    auto plugin = host.load (48000.0, 512, error);
    if (plugin == nullptr)
        return "the bundle did not load: " + error.toStdString();

    const auto project = earlierProject();
    const auto earlier = kov::test::withSettings (kov::host::processorBytesOf (project), settingsBefore);
    if (! kov::host::setComponentState (*plugin, earlier.getData(), earlier.getSize()))
        return "the settings from before were refused";

    kov::host::setComponentState (*plugin, c.bytes.getData(), c.bytes.getSize(), c.stream);

    const auto want = c.expect == Expect::untouched ? settingsBefore
                    : c.expect == Expect::defaults  ? kov::test::defaultSettings()
                                                    : savedBy010;
    const auto saved = kov::host::getComponentState (*plugin);
    if (! saved)
        return "the plug-in saved nothing afterwards";
    if (auto difference = kov::test::compareSettings (kov::test::settingsIn (kov::host::processorBytesOf (*saved)), want); ! difference.empty())
        return difference;

    auto audio = kov::test::secondOfNoise();
    kov::host::processInBlocks (*plugin, audio, 512);
    return kov::test::checkFinite (audio);
}
} // namespace

TEST (HostDamagedProject, TheHostSurvivesEveryFramingAndKeepsOrTakesExactlyTheStateInside)
{
    ASSERT_EQ (kov::test::compareSettings (kov::test::settingsIn (kov::host::processorBytesOf (earlierProject())), savedBy010), "");

    for (const auto& c : damagedProjects())
    {
        SCOPED_TRACE (c.name);
        KOV_EXPECT_IN_CHILD_PROCESS (survives (c));
    }
}

// A project saved before the mend comes back byte for byte: the settings, and the host's bypass
// that JUCE keeps in its trailer.
TEST (HostDamagedProject, AProjectSavedByAnEarlierBuildRestoresAsBefore)
{
    auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto project = earlierProject();
    ASSERT_GT (project.getSize(), 0u);
    ASSERT_TRUE (kov::host::setComponentState (*plugin, project.getData(), project.getSize()));

    const auto saved = kov::host::getComponentState (*plugin);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (*saved, project);
}
