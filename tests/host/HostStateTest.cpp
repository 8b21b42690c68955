/*
 * Checks that programs and saved state reach the plug-in's parameters through the host, and that
 * bad state does no lasting harm. Most comparisons use the parameters' displayed texts, gathered
 * in a fixed order by texts, while the defaults test looks into the saved bytes, where small
 * rounding differences would show. The damage test asks only for finite audio afterwards, through
 * gatesFinitely, which needs a plug-in already prepared for blocks of 512.
 */
#include "HostedGate.h"
#include "Lv2Instance.h"
#include "PluginHost.h"
#include "StateRules.h"
#include "Vst3ComponentState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// This order is shared by the results of texts, the expected lists and the values array below.
const char* const ids[] = { "threshold", "range", "attack", "hold", "release", "bypass" };

std::vector<juce::String> texts (juce::AudioProcessor& plugin)
{
    std::vector<juce::String> result;
    for (auto* id : ids)
    {
        auto* parameter = kov::host::findParameter (plugin, id);
        // A placeholder keeps the list at six entries and makes a missing parameter show up in the
        // comparison instead of crashing.
        result.push_back (parameter != nullptr ? parameter->getCurrentValueAsText() : "missing");
    }
    return result;
}

// Finite audio in, finite audio out.
bool gatesFinitely (juce::AudioProcessor& plugin)
{
    // 4096 samples make eight full blocks of 512. The fixed seed repeats the same noise, between
    // -0.5 and 0.5, on each call.
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    kov::host::processInBlocks (plugin, buffer, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST (HostPrograms, OneListOfTheFivePresetsAndTheHostCanChooseThem)
{
    auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), 5);
    std::vector<juce::String> names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        names.push_back (plugin->getProgramName (i));
    EXPECT_EQ (names, (std::vector<juce::String> { "Vocal Clean", "Drum Tight", "Guitar Noise", "Hard Gate", "Gentle Expand" }));

    // Bypass is off by default, so turning it on first shows that choosing a program leaves it
    // alone: both expected lists end in "On".
    kov::host::findParameter (*plugin, "bypass")->setValueNotifyingHost (1.0f);
    // Programs count from zero, so 3 is "Hard Gate" and 4 below is "Gentle Expand".
    plugin->setCurrentProgram (3); // through the client's program-change parameter
    EXPECT_EQ (plugin->getCurrentProgram(), 3);
    EXPECT_EQ (texts (*plugin), (std::vector<juce::String> { "-36.0 dB", "90.0 dB", "0.5 ms", "10.0 ms", "40.0 ms", "On" }));

    plugin->setCurrentProgram (4);
    EXPECT_EQ (texts (*plugin), (std::vector<juce::String> { "-45.0 dB", "12.0 dB", "5.0 ms", "100.0 ms", "300.0 ms", "On" }));
}

TEST (HostState, ASavedProjectRestoresEveryParameterInAFreshInstance)
{
    auto plugin = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // Positions away from the defaults, so that a restore that did nothing would be noticed.
    const float values[] = { 0.13f, 0.77f, 0.31f, 0.62f, 0.05f, 1.0f };
    for (size_t i = 0; i < std::size (ids); ++i)
        kov::host::findParameter (*plugin, ids[i])->setValueNotifyingHost (values[i]);
    const auto saved = texts (*plugin);

    juce::MemoryBlock project;
    plugin->getStateInformation (project);
    ASSERT_GT (project.getSize(), 0u);

    auto fresh = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (fresh, nullptr);
    // Proves that the new instance starts out different, so the match after setStateInformation
    // can only come from the saved project.
    EXPECT_NE (texts (*fresh), saved);
    fresh->setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (texts (*fresh), saved);

    fresh->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (gatesFinitely (*fresh));
}

// What a host keeps of an instance nobody touched holds its defaults as declared, not the
// framework's round trip of them through 0..1: the VST3 component's state in a project, and the
// LV2 state text in a session.
TEST (HostState, AFreshInstanceSavesExactlyItsDefaults)
{
    const auto vst3 = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    const auto component = kov::host::getComponentState (*vst3);
    ASSERT_TRUE (component.has_value());
    const auto vst3Bytes = kov::host::processorBytesOf (*component);
    // An empty string means no differences; otherwise the text printed on failure says what
    // differs.
    EXPECT_EQ (kov::test::differencesFromFreshSettings (vst3Bytes.getData(), vst3Bytes.getSize()), "") << "VST3";

    juce::String error;
    const auto lv2 = kov::host::Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, 512, {}, error);
    ASSERT_NE (lv2, nullptr) << error;
    const auto text = lv2->saveStateText();
    ASSERT_TRUE (text.has_value());
    juce::MemoryBlock lv2Bytes;
    // The LV2 state is base64 text, so it is decoded first and both formats go through the same
    // byte-level comparison.
    ASSERT_TRUE (lv2Bytes.fromBase64Encoding (*text));
    EXPECT_EQ (kov::test::differencesFromFreshSettings (lv2Bytes.getData(), lv2Bytes.getSize()), "") << "LV2";
}

TEST (HostState, DamagedProjectsLeaveAWorkingPlugin)
{
    auto source = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (source, nullptr);
    juce::MemoryBlock project;
    source->getStateInformation (project);

    juce::Random random (77);
    juce::MemoryBlock noise (600);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    // In turn: nothing at all, the first half of a real project, its first nine bytes, and 600
    // bytes of seeded noise.
    const juce::MemoryBlock cases[] = { {}, juce::MemoryBlock (project.getData(), project.getSize() / 2),
                                        juce::MemoryBlock (project.getData(), 9), noise };
    for (const auto& bytes : cases)
    {
        // A new instance for each case keeps the effects of one damaged state out of the next.
        auto plugin = kov::test::loadGate (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->setStateInformation (bytes.getData(), (int) bytes.getSize());
        plugin->prepareToPlay (48000.0, 512);
        EXPECT_TRUE (gatesFinitely (*plugin)) << bytes.getSize() << " bytes";
    }
}
