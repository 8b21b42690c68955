/*
 * Checks the gate's factory presets from a CLAP host's two sides: finding them and loading them.
 * The first test walks discovery in a host's order, from the provider to its location to the
 * presets there, and compares them with the literal table and the VST3's program names. The second
 * loads each preset by name into a fresh instance, then compares the values, the reports to the
 * host and the saved state with the VST3 after the same program is chosen. It ends with requests
 * that must be refused without changing the state.
 */
#include "ClapGate.h"
#include "HostedGate.h"
#include "Vst3ComponentState.h"

#include <gtest/gtest.h>

using namespace kov::test::clap;
using kov::host::ClapPresetIndexer;
using kov::test::lv2::parameters;

namespace
{
// The factory presets as the design names them: the five knobs, in the table's order.
struct Preset
{
    const char* name;
    // Five values and not six: BYPASS is no part of a preset, and loading one must leave it alone.
    double values[5];
};
const Preset factoryPresets[] = {
    { "Vocal Clean", { -42.0, 45.0, 1.0, 60.0, 150.0 } },
    { "Drum Tight", { -30.0, 70.0, 0.3, 20.0, 60.0 } },
    { "Guitar Noise", { -50.0, 60.0, 2.0, 80.0, 200.0 } },
    { "Hard Gate", { -36.0, 90.0, 0.5, 10.0, 40.0 } },
    { "Gentle Expand", { -45.0, 12.0, 5.0, 100.0, 300.0 } },
};

std::vector<double> valuesOf (const ClapInstance& instance)
{
    std::vector<double> values;
    // A parameter without a value becomes NaN, which equals nothing, so the comparison with the
    // expected values fails.
    for (const auto id : ids)
        values.push_back (instance.paramValue (id).value_or (std::nan ("")));
    return values;
}
} // namespace

// A host's preset browser finds the five factory presets through the preset-discovery factory:
// one provider, one location inside the plug-in, each preset by its name and for our plug-in.
TEST (ClapPresets, DiscoveryFindsTheFiveFactoryPresets)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    // The factory must also be found under its earlier draft id, as the same object.
    EXPECT_EQ (module->factory (CLAP_PRESET_DISCOVERY_FACTORY_ID), module->factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));

    ClapPresetIndexer indexer (*module);
    const auto providers = indexer.providers();
    ASSERT_EQ (providers.size(), 1u);
    EXPECT_EQ (providers[0].id, "com.kovaudio.gate.presets");
    EXPECT_EQ (providers[0].name, "KOV GATE factory presets");
    EXPECT_EQ (providers[0].vendor, "KOV Audio");

    // This is the plug-in's own id, not the provider's; the two differ by the ".presets" ending.
    EXPECT_FALSE (indexer.start ("com.kovaudio.gate")) << "a provider made for another id";
    EXPECT_FALSE (indexer.start (nullptr));
    const auto* factory = module->presetDiscoveryFactory();
    ASSERT_NE (factory, nullptr);
    // Here the factory is called directly, because the indexer would pass itself along and the
    // null case could not be reached through it.
    EXPECT_EQ (factory->create (factory, nullptr, "com.kovaudio.gate.presets"), nullptr) << "a provider without an indexer";

    // Locations are read after the provider has started, since a CLAP provider declares them to
    // the indexer during its initialisation.
    ASSERT_TRUE (indexer.start ("com.kovaudio.gate.presets"));
    ASSERT_EQ (indexer.locations().size(), 1u);
    const auto& location = indexer.locations()[0];
    EXPECT_EQ (location.flags, (std::uint32_t) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_EQ (location.name, "KOV GATE");
    EXPECT_EQ (location.kind, (std::uint32_t) CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    // A location inside the plug-in has no path, which is why the lookup that follows passes null
    // for it.
    EXPECT_FALSE (location.location.has_value());

    const auto presets = indexer.metadata (location.kind, nullptr);
    ASSERT_TRUE (presets.has_value());
    // This stops the test on a wrong count, as the loop indexes the literal table by the preset's
    // position.
    ASSERT_EQ (presets->size(), std::size (factoryPresets));
    const auto vst3 = kov::test::loadGate (48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    for (size_t i = 0; i < presets->size(); ++i)
    {
        const auto& preset = (*presets)[i];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.name, factoryPresets[i].name);
        // The position counts as well as the name: preset i must be the VST3's program i.
        EXPECT_EQ (preset.name, vst3->getProgramName ((int) i).toStdString()) << "the VST3 names its programs otherwise";
        // The load key is the preset's name, so the loading test can pass the name from the table
        // as the key.
        EXPECT_EQ (preset.loadKey, preset.name);
        EXPECT_EQ (preset.pluginIds, (std::vector<std::pair<std::string, std::string>> { { "clap", "com.kovaudio.gate" } }));
        EXPECT_EQ (preset.flags, (std::uint32_t) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    }

    // Nothing lies anywhere else.
    EXPECT_FALSE (indexer.metadata (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "elsewhere").has_value());
    EXPECT_FALSE (indexer.metadata (CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/usr/share/kov-gate").has_value());
    EXPECT_FALSE (indexer.metadata (CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr).has_value());
    // Read last, so it also covers the three lookups above that find nothing: those must not be
    // reported as errors.
    EXPECT_TRUE (indexer.errors().empty());
}

// Loading a preset through preset-load sets the five knobs to it and leaves BYPASS as it is, as
// choosing the VST3's program does (the same state bytes after), and tells the host; a key or a
// location that is no preset of ours loads nothing and says so.
TEST (ClapPresets, LoadingOneSetsTheKnobsLeavesBypassAndTellsTheHost)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    // Both states are needed: with BYPASS off alone, a load that switched it off would go
    // unnoticed.
    for (const bool bypassed : { false, true })
    {
        for (int index = 0; index < (int) std::size (factoryPresets); ++index)
        {
            const auto& preset = factoryPresets[index];
            SCOPED_TRACE (juce::String (preset.name) + (bypassed ? ", BYPASS on" : ""));
            auto instance = make (*module);
            ASSERT_NE (instance, nullptr);
            ClapEvents setUp (2);
            setUp.pushParamValue (0, bypassId, bypassed ? 1.0 : 0.0);
            // No preset has a threshold of -3.0, so a load that left the knobs alone cannot pass.
            setUp.pushParamValue (0, ids[0], -3.0);
            instance->flush (&setUp);
            // The set-up's own calls are dropped from the host's record, so the counts below
            // belong to the load.
            instance->host().clearRecord();

            ASSERT_TRUE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.name));
            std::vector<double> expected;
            for (size_t i = 0; i < 5; ++i)
                expected.push_back ((double) heldAfter (parameters[i], preset.values[i]));
            // The sixth value is the BYPASS state from the set-up, not something taken from the
            // preset.
            expected.push_back (bypassed ? 1.0 : 0.0);
            EXPECT_EQ (valuesOf (*instance), expected);

            const auto& reports = instance->host().presetsLoaded();
            ASSERT_EQ (reports.size(), 1u);
            EXPECT_EQ (reports[0].locationKind, (std::uint32_t) CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
            EXPECT_FALSE (reports[0].location.has_value());
            EXPECT_EQ (reports[0].loadKey, preset.name);
            EXPECT_TRUE (instance->host().presetErrors().empty());
            EXPECT_EQ (instance->host().calls (ClapHost::Call::paramsRescan), 1);
            // An exact match: the host is told that values changed, and not that names, ranges or
            // the parameter list did.
            EXPECT_EQ (instance->host().rescanFlags(), (std::uint32_t) CLAP_PARAM_RESCAN_VALUES);

            // The VST3 bundle, its program chosen (a different one first: JUCE's client does not
            // pass on a change to the program already current).
            auto vst3 = kov::test::loadGate (48000.0, 512);
            ASSERT_NE (vst3, nullptr);
            kov::host::findParameter (*vst3, "bypass")->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            // The VST3 gets the same starting point as the CLAP instance, as a position from 0 to
            // 1 because that is what setValueNotifyingHost takes.
            kov::host::findParameter (*vst3, "threshold")->setValueNotifyingHost (parameters[0].range().convertTo0to1 (-3.0f));
            // The remainder wraps the last preset round: for index 4 this picks program 0, for
            // index 0 program 1, so it differs from the wanted one every time.
            vst3->setCurrentProgram ((index + 1) % (int) std::size (factoryPresets));
            vst3->setCurrentProgram (index);
            const auto vst3State = kov::host::getComponentState (*vst3);
            ASSERT_TRUE (vst3State.has_value());
            const auto* data = static_cast<const std::uint8_t*> (vst3State->getData());
            // Comparing the saved bytes goes further than the values: it also covers whatever else
            // the state holds, so both formats must write the same state.
            EXPECT_EQ (instance->saveState(), std::vector<std::uint8_t> (data, data + vst3State->getSize()));
        }
    }

    struct Refused
    {
        const char* name;
        std::uint32_t kind;
        const char* location;
        const char* key;
    };
    // The last two rows carry the key of a real preset, so the kind or the location alone must
    // cause the refusal. The second shows that names are matched by case.
    const Refused refused[] = {
        { "an unknown name", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Soft Gate" },
        { "a name in another case", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "hard gate" },
        { "no key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr },
        { "a file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/Hard Gate.preset", "Hard Gate" },
        { "a location inside the plug-in that is not ours", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "elsewhere", "Hard Gate" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        const auto before = instance->saveState();
        EXPECT_FALSE (instance->loadPreset (c.kind, c.location, c.key));
        EXPECT_EQ (instance->saveState(), before);
        ASSERT_EQ (instance->host().presetErrors().size(), 1u);
        const auto& error = instance->host().presetErrors()[0];
        EXPECT_EQ (error.locationKind, c.kind);
        // A null key must be reported as absent, not as an empty text; the check on null also
        // avoids building a string from a null pointer.
        EXPECT_EQ (error.loadKey, c.key != nullptr ? std::optional<std::string> (c.key) : std::nullopt);
        EXPECT_FALSE (error.message.empty());
        EXPECT_TRUE (instance->host().presetsLoaded().empty());
        // Nothing changed, so the host must not be asked to read the values again.
        EXPECT_EQ (instance->host().calls (ClapHost::Call::paramsRescan), 0);
    }

    // The draft id hosts of CLAP 1.1 ask for is the same extension.
    auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->extension<void> (CLAP_EXT_PRESET_LOAD), instance->extension<void> (CLAP_EXT_PRESET_LOAD_COMPAT));
    // Two missing extensions would also compare equal in the check above, so this makes sure that
    // there is one.
    EXPECT_NE (instance->extension<void> (CLAP_EXT_PRESET_LOAD), nullptr);
}
