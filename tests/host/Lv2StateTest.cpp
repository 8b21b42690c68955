#include "HostedGate.h"
#include "Lv2Gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string_view>

namespace
{
namespace lv2 = kov::test::lv2;

// The settings every factory preset applies, in the table's order (bypass apart).
struct Preset
{
    const char* name;
    float values[5];
};
const Preset factoryPresets[] = {
    { "Vocal Clean", { -42.0f, 45.0f, 1.0f, 60.0f, 150.0f } },
    { "Drum Tight", { -30.0f, 70.0f, 0.3f, 20.0f, 60.0f } },
    { "Guitar Noise", { -50.0f, 60.0f, 2.0f, 80.0f, 200.0f } },
    { "Hard Gate", { -36.0f, 90.0f, 0.5f, 10.0f, 40.0f } },
    { "Gentle Expand", { -45.0f, 12.0f, 5.0f, 100.0f, 300.0f } },
};

// Well below every step: a value read back within it is the grid value meant.
constexpr float withinStep = 0.01f;

// The saved state's property that holds the processor's own bytes, as base64 text in the session.
const juce::String stateProperty = "urn:kovaudio:gate:StateString";

// The base64 text of the processor's bytes in a saved session, and where it sits.
juce::Range<int> findProcessorBytes (const juce::String& session)
{
    const auto property = session.indexOf (stateProperty);
    if (property < 0)
        return {};
    const auto open = session.indexOfChar (property, '"');
    const auto close = session.indexOfChar (open + 1, '"');
    return open >= 0 && close > open ? juce::Range<int> (open + 1, close) : juce::Range<int>();
}

juce::MemoryBlock processorBytes (const juce::MemoryBlock& session)
{
    const auto text = session.toString();
    const auto where = findProcessorBytes (text);
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (text.substring (where.getStart(), where.getEnd()));
    return bytes;
}

// The session with other processor bytes in place of its own.
juce::MemoryBlock withProcessorBytes (const juce::MemoryBlock& session, const juce::MemoryBlock& bytes)
{
    const auto text = session.toString();
    const auto where = findProcessorBytes (text);
    const auto edited = text.replaceSection (where.getStart(), where.getLength(), bytes.toBase64Encoding());
    return { edited.toRawUTF8(), edited.getNumBytesAsUTF8() };
}

// A project of JUCE's VST3 host whose plug-in state is these bytes.
juce::MemoryBlock vst3State (const juce::MemoryBlock& processorBytes)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (processorBytes.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

// The VST3 bundle's six values in plain units, in the table's order.
std::vector<float> vst3Values (juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    for (const auto& row : lv2::parameters)
    {
        const auto position = kov::host::findParameter (plugin, row.id)->getValue();
        values.push_back (std::string_view (row.id) == "bypass" ? (position >= 0.5f ? 1.0f : 0.0f)
                                                                : row.range().convertFrom0to1 (position));
    }
    return values;
}

void setAll (juce::AudioProcessor& plugin, const std::vector<float>& values)
{
    for (size_t i = 0; i < std::size (lv2::parameters); ++i)
        lv2::setPlainValue (*kov::host::findParameter (plugin, lv2::parameters[i].id), lv2::parameters[i], values[i]);
    lv2::exchangeParameters (plugin);
}

void expectValues (const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR (got[i], want[i], withinStep) << lv2::parameters[i].id;
}

// Noise in, finite audio out.
void expectWorkingGate (juce::AudioProcessor& plugin)
{
    juce::AudioBuffer<float> buffer (2, 48000);
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
    kov::host::processInBlocks (plugin, buffer, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << ", sample " << i;
}
} // namespace

TEST (Lv2Presets, FiveListedByNameEachAppliesItsValuesAndLeavesBypassAlone)
{
    auto plugin = kov::test::loadLv2Gate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), (int) std::size (factoryPresets));

    // JUCE's host lists the presets in no fixed order: they are found by name.
    std::map<juce::String, int> indexByName;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        indexByName[plugin->getProgramName (i)] = i;

    auto* bypass = kov::host::findParameter (*plugin, "bypass");
    ASSERT_NE (bypass, nullptr);

    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        ASSERT_EQ (indexByName.count (preset.name), 1u);

        // Bypass on before one half of the presets and off before the other: none may touch it.
        const float bypassBefore = (&preset - factoryPresets) % 2 == 0 ? 1.0f : 0.0f;
        bypass->setValue (bypassBefore);
        lv2::exchangeParameters (*plugin);

        plugin->setCurrentProgram (indexByName[preset.name]);
        lv2::exchangeParameters (*plugin);

        std::vector<float> expected (std::begin (preset.values), std::end (preset.values));
        expected.push_back (bypassBefore);
        expectValues (lv2::plainValues (*plugin), expected);
    }

    // Chosen again after a knob moved, the current preset applies its values again.
    const auto hardGate = indexByName["Hard Gate"];
    plugin->setCurrentProgram (hardGate);
    lv2::setPlainValue (*kov::host::findParameter (*plugin, "threshold"), lv2::parameters[0], -10.0f);
    lv2::exchangeParameters (*plugin);
    plugin->setCurrentProgram (hardGate);
    lv2::exchangeParameters (*plugin);
    EXPECT_NEAR (lv2::plainValues (*plugin)[0], -36.0f, withinStep);
}

TEST (Lv2State, TheSessionCarriesTheProcessorsStateAndRestoresItInAFreshInstance)
{
    const std::vector<float> settings { -23.4f, 71.5f, 12.3f, 321.0f, 876.0f, 1.0f };

    auto plugin = kov::test::loadLv2Gate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    setAll (*plugin, settings);

    juce::MemoryBlock session;
    plugin->getStateInformation (session);

    // Inside the session: the processor's own bytes, its value tree of the six parameters.
    const auto bytes = processorBytes (session);
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (tree.isValid()) << session.toString();
    EXPECT_EQ (tree.getType().toString(), "PARAMETERS");
    for (size_t i = 0; i < std::size (lv2::parameters); ++i)
    {
        const auto child = tree.getChildWithProperty ("id", lv2::parameters[i].id);
        ASSERT_TRUE (child.isValid()) << lv2::parameters[i].id;
        EXPECT_NEAR ((float) child.getProperty ("value"), settings[i], withinStep) << lv2::parameters[i].id;
    }

    // The very bytes the VST3 bundle keeps in a project with the same settings (its client
    // appends data of its own after them).
    auto vst3 = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    for (size_t i = 0; i < std::size (lv2::parameters); ++i)
        kov::host::findParameter (*vst3, lv2::parameters[i].id)->setValue (lv2::parameters[i].range().convertTo0to1 (settings[i]));
    juce::MemoryBlock project;
    vst3->getStateInformation (project);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("IComponent"), nullptr);
    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    ASSERT_GE (component.getSize(), bytes.getSize());
    EXPECT_EQ (juce::MemoryBlock (component.getData(), bytes.getSize()), bytes);

    auto fresh = kov::test::loadLv2Gate (48000.0, 512);
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (session.getData(), (int) session.getSize());
    lv2::exchangeParameters (*fresh);
    expectValues (lv2::plainValues (*fresh), settings);

    // The host makes a new instance at every prepare and carries the state across.
    fresh->prepareToPlay (96000.0, 256);
    lv2::exchangeParameters (*fresh);
    expectValues (lv2::plainValues (*fresh), settings);
}

// Damaged bytes inside a session follow the processor's own rules for damaged state: whatever
// the VST3 bundle makes of the same bytes, the LV2 bundle makes of them too, and both go on.
TEST (Lv2State, DamagedStatesAreTakenAsInTheVst3BundleAndLeaveAWorkingPlugin)
{
    const std::vector<float> before { -12.0f, 30.0f, 7.5f, 250.0f, 600.0f, 1.0f };

    auto source = kov::test::loadLv2Gate (48000.0, 512);
    ASSERT_NE (source, nullptr);
    setAll (*source, { -55.0f, 80.0f, 0.5f, 5.0f, 20.0f, 0.0f });
    juce::MemoryBlock session;
    source->getStateInformation (session);
    const auto bytes = processorBytes (session);
    ASSERT_GT (bytes.getSize(), 100u);

    juce::Random random (77);
    juce::MemoryBlock noise (600);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    auto halfThenNoise = juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2);
    halfThenNoise.append (noise.getData(), 64);

    struct Case
    {
        const char* name;
        juce::MemoryBlock processorBytes;
    };
    const Case cases[] = {
        { "no bytes", {} },
        { "the first half", juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2) },
        { "nine bytes", juce::MemoryBlock (bytes.getData(), 9) },
        { "noise", noise },
        { "noise after the first half", halfThenNoise },
    };

    int changedSomething = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = kov::test::loadLv2Gate (48000.0, 512);
        auto vst3 = kov::test::loadGate (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        ASSERT_NE (vst3, nullptr);
        setAll (*plugin, before);
        for (size_t i = 0; i < std::size (lv2::parameters); ++i)
            kov::host::findParameter (*vst3, lv2::parameters[i].id)->setValue (lv2::parameters[i].range().convertTo0to1 (before[i]));

        const auto damaged = withProcessorBytes (session, c.processorBytes);
        plugin->setStateInformation (damaged.getData(), (int) damaged.getSize());
        lv2::exchangeParameters (*plugin);

        const auto project = vst3State (c.processorBytes);
        vst3->setStateInformation (project.getData(), (int) project.getSize());

        const auto taken = lv2::plainValues (*plugin);
        expectValues (taken, vst3Values (*vst3));
        changedSomething += taken != before ? 1 : 0;

        plugin->prepareToPlay (48000.0, 512);
        expectWorkingGate (*plugin);
    }
    EXPECT_GT (changedSomething, 0) << "no case applied anything: the comparison proves little";

    // Sessions that are not whole: the host reads nothing from them and the plug-in goes on.
    const auto text = session.toString();
    const juce::String brokenSessions[] = { text.substring (0, text.length() / 2), "@prefix broken", juce::String() };
    for (const auto& broken : brokenSessions)
    {
        auto plugin = kov::test::loadLv2Gate (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        setAll (*plugin, before);
        plugin->setStateInformation (broken.toRawUTF8(), (int) broken.getNumBytesAsUTF8());
        lv2::exchangeParameters (*plugin);
        expectValues (lv2::plainValues (*plugin), before);
        plugin->prepareToPlay (48000.0, 512);
        expectWorkingGate (*plugin);
    }
}
