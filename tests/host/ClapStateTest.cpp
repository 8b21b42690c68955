#include "ClapGate.h"
#include "HostedGate.h"
#include "Lv2Instance.h"
#include "SavedSettings.h"
#include "StateRules.h"
#include "Vst3ComponentState.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kov::test::clap;
using kov::test::lv2::parameters;
using Bytes = std::vector<std::uint8_t>;

namespace
{
Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

// The six settings through the host, as plain values: a flush while inactive.
void setThroughHost (ClapInstance& instance, const std::vector<double>& settings)
{
    ClapEvents events (8);
    for (size_t i = 0; i < settings.size(); ++i)
        events.pushParamValue (0, ids[i], settings[i]);
    instance.flush (&events);
}

std::vector<double> valuesOf (const ClapInstance& instance)
{
    std::vector<double> values;
    for (const auto id : ids)
        values.push_back (instance.paramValue (id).value_or (std::nan ("")));
    return values;
}

// What the plug-in holds for settings a host or a state set: each on its grid, as the VST3 holds it.
std::vector<double> heldValues (const std::vector<double>& settings)
{
    std::vector<double> held;
    for (size_t i = 0; i < settings.size(); ++i)
        held.push_back (i == 5 ? (settings[i] >= 0.5 ? 1.0 : 0.0) : (double) heldAfter (parameters[i], settings[i]));
    return held;
}

// The VST3 bundle's component state with the same settings set through JUCE's host.
Bytes vst3StateWith (const std::vector<double>& settings, int program = -1)
{
    auto vst3 = kov::test::loadGate (48000.0, 512);
    if (vst3 == nullptr)
        return {};
    for (size_t i = 0; i < settings.size(); ++i)
    {
        const auto& row = parameters[i];
        const auto value = (float) std::clamp (settings[i], (double) row.minimum, (double) row.maximum);
        kov::host::findParameter (*vst3, row.id)->setValueNotifyingHost (i == 5 ? (value >= 0.5f ? 1.0f : 0.0f) : row.range().convertTo0to1 (value));
    }
    if (program >= 0)
        vst3->setCurrentProgram (program);
    const auto state = kov::host::getComponentState (*vst3);
    return state ? bytesOf (*state) : Bytes {};
}

// What the VST3 bundle saves once it has restored these bytes.
Bytes vst3Resaved (const Bytes& bytes)
{
    auto vst3 = kov::test::loadGate (48000.0, 512);
    if (vst3 == nullptr || ! kov::host::setComponentState (*vst3, bytes.data(), bytes.size()))
        return {};
    const auto state = kov::host::getComponentState (*vst3);
    return state ? bytesOf (*state) : Bytes {};
}

Bytes lv2StateOf (const Bytes& processorBytes)
{
    juce::String error;
    const auto lv2 = kov::host::Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, 512, {}, error);
    EXPECT_NE (lv2, nullptr) << error;
    if (lv2 == nullptr)
        return {};
    if (! processorBytes.empty())
    {
        EXPECT_EQ (lv2->restoreStateText (blockOf (processorBytes).toBase64Encoding()), LV2_STATE_SUCCESS);
    }
    juce::MemoryBlock saved;
    const auto text = lv2->saveStateText();
    EXPECT_TRUE (text.has_value() && saved.fromBase64Encoding (*text));
    return bytesOf (saved);
}

const std::vector<double> someSettings { -12.0, 30.0, 7.5, 250.0, 600.0, 1.0 };
} // namespace

// Saving writes exactly what the VST3 bundle saves for the same settings, however they were set,
// so a project moves between the two formats.
TEST (ClapState, SavesExactlyTheBytesTheVst3Saves)
{
    struct Case
    {
        const char* name;
        std::vector<double> settings; // none for a fresh instance
        enum class Route { flush, process, preset } route;
    };
    const Case cases[] = {
        { "a fresh instance", {}, Case::Route::flush },
        { "values through flush", someSettings, Case::Route::flush },
        { "values in process, saved before the main thread heard of them", { -61.3, 88.8, 0.1, 0.0, 2000.0, 0.0 }, Case::Route::process },
        { "off the grid and out of range", { -35.04, 100.0, 33.33, 12.6, 1.0, 0.7 }, Case::Route::flush },
        { "the preset Hard Gate over BYPASS on", { -40.0, 60.0, 1.0, 50.0, 100.0, 1.0 }, Case::Route::preset },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        if (c.route == Case::Route::process)
        {
            ASSERT_TRUE (instance->activate (48000.0, 1, 64));
            ClapInstance::onAudioThread ([&] {
                instance->startProcessing();
                ClapEvents events (8);
                for (size_t i = 0; i < c.settings.size(); ++i)
                    events.pushParamValue ((std::uint32_t) (7 * i), ids[i], c.settings[i]);
                Channels audio (kov::test::constant (2, 64, 0.0f));
                processInPlace (*instance, audio, 0, 64, &events);
                instance->stopProcessing();
            });
        }
        else
        {
            setThroughHost (*instance, c.settings);
        }
        if (c.route == Case::Route::preset)
        {
            ASSERT_TRUE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Hard Gate"));
        }

        const auto saved = instance->saveState();
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (*saved, vst3StateWith (c.settings, c.route == Case::Route::preset ? 3 : -1));
        if (c.settings.empty())
        {
            EXPECT_EQ (kov::test::differencesFromFreshSettings (saved->data(), saved->size()), "");
        }
    }
}

// Loading takes what any of the three formats saved, this build's or an earlier one's, through
// the same state check: the values the bytes hold, with no rescan (the host asked for the load;
// Qtractor marks its session changed on every rescan, so a session would be changed as it
// opens); saved again,
// the VST3's bytes for them. The CLAP's bytes restore in the VST3 bundle, and saving, loading
// into a fresh instance and saving again gives the same bytes.
TEST (ClapState, LoadsWhatEveryFormatSavedAndSavesItBackAsTheVst3Does)
{
    const auto vst3Saved = vst3StateWith (someSettings);
    ASSERT_FALSE (vst3Saved.empty());
    juce::MemoryBlock earlierVst3;
    ASSERT_TRUE (juce::File (KOV_TEST_DATA_DIR).getChildFile ("vst3-component-state-0.1.0.bin").loadFileAsData (earlierVst3));
    juce::MemoryBlock earlierLv2;
    ASSERT_TRUE (earlierLv2.fromBase64Encoding (juce::File (KOV_TEST_DATA_DIR).getChildFile ("lv2-state-0.1.0.txt").loadFileAsString().trim()));
    const std::vector<double> savedBy010 (kov::test::savedBy010.begin(), kov::test::savedBy010.end());

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    Bytes clapSaved;
    {
        auto source = make (*module);
        setThroughHost (*source, someSettings);
        clapSaved = source->saveState().value_or (Bytes {});
    }

    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<double> settings;
    };
    const Case cases[] = {
        { "the VST3 bundle's", vst3Saved, someSettings },
        { "the LV2 bundle's", lv2StateOf (bytesOf (kov::host::processorBytesOf (blockOf (vst3Saved)))), someSettings },
        { "the LV2 bundle's, fresh", lv2StateOf ({}), { -40.0, 60.0, 1.0, 50.0, 100.0, 0.0 } },
        { "the CLAP's own", clapSaved, someSettings },
        { "the VST3 bundle's of 0.1.0, its host bypass on", bytesOf (earlierVst3), savedBy010 },
        { "the LV2 bundle's of 0.1.0", bytesOf (earlierLv2), savedBy010 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.bytes.empty());
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->loadState (c.bytes));
        EXPECT_EQ (valuesOf (*instance), heldValues (c.settings));
        EXPECT_EQ (instance->host().calls (ClapHost::Call::paramsRescan), 0);

        const auto saved = instance->saveState();
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (*saved, vst3Resaved (bytesOf (kov::host::processorBytesOf (blockOf (c.bytes))))) << "the VST3 saves other bytes";
        EXPECT_EQ (vst3Resaved (*saved), *saved) << "the VST3 does not take the CLAP's bytes back as they are";

        auto fresh = make (*module);
        ASSERT_TRUE (fresh->loadState (*saved));
        EXPECT_EQ (fresh->saveState(), saved);
    }
}

// A host's stream may move a few bytes at a time: the same state goes through. One that fails,
// or holds nothing, random bytes or far more than any state of ours, loads nothing: load
// answers false and every value, and what the instance saves, stays as it was.
TEST (ClapState, StreamsInSmallPiecesWorkAndFailingOrForeignOnesLoadNothing)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    Bytes state;
    {
        auto source = make (*module);
        setThroughHost (*source, someSettings);
        state = source->saveState().value_or (Bytes {});
        ASSERT_FALSE (state.empty());
    }
    const auto size = state.size();

    struct SaveCase
    {
        const char* name;
        kov::host::ClapStreamBehaviour stream;
        bool saves;
    };
    const SaveCase saves[] = {
        { "a byte at a time", { 1, std::nullopt }, true },
        { "seven bytes at a time", { 7, std::nullopt }, true },
        { "failing at once", { SIZE_MAX, 0 }, false },
        { "failing after 100 bytes", { 13, 100 }, false },
        { "failing before the last byte", { SIZE_MAX, size - 1 }, false },
        { "failing only once all is written", { SIZE_MAX, size }, true },
    };
    for (const auto& c : saves)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        setThroughHost (*instance, someSettings);
        kov::host::ClapStreamUse use;
        const auto saved = instance->saveState (c.stream, &use);
        EXPECT_EQ (saved.has_value(), c.saves);
        if (c.saves)
        {
            EXPECT_EQ (saved, state);
        }
        EXPECT_EQ (use.callsAfterEnd, 0) << "it wrote on after the stream failed";
    }

    juce::Random random (5);
    Bytes noise (600);
    for (auto& b : noise)
        b = (std::uint8_t) random.nextInt (256);
    Bytes huge = state;
    huge.resize (2 << 20, 0);

    struct LoadCase
    {
        const char* name;
        Bytes bytes;
        kov::host::ClapStreamBehaviour stream;
        bool loads;
    };
    const LoadCase loads[] = {
        { "a byte at a time", state, { 1, std::nullopt }, true },
        { "three bytes at a time", state, { 3, std::nullopt }, true },
        { "failing at once", state, { SIZE_MAX, 0 }, false },
        { "failing after 50 bytes", state, { 5, 50 }, false },
        { "failing at the end instead of ending", state, { SIZE_MAX, size }, false },
        { "empty", {}, {}, false },
        { "random bytes", noise, {}, false },
        { "a state and then two megabytes of zeros", huge, { 65536, std::nullopt }, false },
    };
    const std::vector<double> before { -70.0, 9.0, 42.0, 5.0, 1500.0, 0.0 };
    for (const auto& c : loads)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        setThroughHost (*instance, before);
        const auto savedBefore = instance->saveState();
        instance->host().clearRecord();

        kov::host::ClapStreamUse use;
        EXPECT_EQ (instance->loadState (c.bytes, c.stream, &use), c.loads);
        EXPECT_EQ (use.callsAfterEnd, 0) << "it read on after the stream ended or failed";
        if (c.loads)
        {
            EXPECT_EQ (use.bytes, c.bytes.size()) << "it did not read the stream to its end";
            EXPECT_EQ (valuesOf (*instance), heldValues (someSettings));
            EXPECT_EQ (instance->saveState(), state);
        }
        else
        {
            EXPECT_EQ (valuesOf (*instance), heldValues (before));
            EXPECT_EQ (instance->saveState(), savedBefore);
            EXPECT_EQ (instance->host().calls (ClapHost::Call::paramsRescan), 0);
        }
    }

    // A state cut short is no state the check refuses (it applies what it can read): whatever it
    // takes of it, it takes as the VST3 bundle does.
    const Bytes half (state.begin(), state.begin() + (long) size / 2);
    auto instance = make (*module);
    EXPECT_TRUE (instance->loadState (half, { 9, std::nullopt }));
    EXPECT_EQ (instance->saveState(), vst3Resaved (half));
}
