#include "ClapGate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kov::test::clap;

namespace
{
std::vector<std::string> featuresOf (const clap_plugin_descriptor_t& descriptor)
{
    std::vector<std::string> features;
    for (auto* const* f = descriptor.features; f != nullptr && *f != nullptr && features.size() < 64; ++f)
        features.emplace_back (*f);
    return features;
}
} // namespace

// What a host's scan reads before it makes anything: the entry, the factories it answers for,
// and the one descriptor.
TEST (ClapIdentity, TheEntryItsFactoriesAndTheOneDescriptor)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (module->entry().clap_version));

    struct FactoryCase
    {
        const char* id;
        bool answered;
    };
    const FactoryCase factories[] = {
        { CLAP_PLUGIN_FACTORY_ID, true },
        { CLAP_PRESET_DISCOVERY_FACTORY_ID, true },
        { CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT, true },
        { "clap.plugin-factory ", false },
        { "clap.plugin-invalidation-factory/1", false },
        { "clap.plugin-state-converter-factory/1", false },
        { "", false },
        { nullptr, false },
    };
    for (const auto& c : factories)
        EXPECT_EQ (module->factory (c.id) != nullptr, c.answered) << (c.id != nullptr ? c.id : "(null)");

    const auto* factory = module->pluginFactory();
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);

    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, "com.kovaudio.gate");
    EXPECT_STREQ (descriptor->name, "KOV GATE");
    EXPECT_STREQ (descriptor->vendor, "KOV Audio");
    EXPECT_STREQ (descriptor->version, KOV_VERSION);
    EXPECT_STREQ (descriptor->description, "Linked feed-forward noise gate and downward expander");
    EXPECT_EQ (std::strchr (descriptor->description, '\n'), nullptr) << "one line";
    EXPECT_STREQ (descriptor->url, "");
    EXPECT_STREQ (descriptor->manual_url, "");
    EXPECT_STREQ (descriptor->support_url, "");
    EXPECT_EQ (featuresOf (*descriptor), (std::vector<std::string> { "audio-effect", "gate", "expander", "mono", "stereo" }));

    // An instance's own descriptor is the factory's.
    const auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->plugin().desc, descriptor);
}

// Only our id, asked by a host the plug-in can work with, makes a plug-in; the factory answers
// everything else with null, as a host scanning many plug-ins expects.
TEST (ClapIdentity, OnlyOurIdForAUsableHostMakesAPlugin)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto* factory = module->pluginFactory();
    ASSERT_NE (factory, nullptr);

    ClapHost usable;
    ClapHost::Offer old;
    old.version = { 0, 26, 0 }; // the development versions before 1.0 are not compatible
    ClapHost tooOld (old);

    struct Case
    {
        const char* name;
        const clap_host_t* host;
        const char* id;
        bool made;
    };
    const Case cases[] = {
        { "our id", usable.get(), "com.kovaudio.gate", true },
        { "our id and a space", usable.get(), "com.kovaudio.gate ", false },
        { "our id and more", usable.get(), "com.kovaudio.gate.presets", false },
        { "a prefix of it", usable.get(), "com.kovaudio.gat", false },
        { "another case", usable.get(), "com.kovaudio.Gate", false },
        { "empty", usable.get(), "", false },
        { "no id", usable.get(), nullptr, false },
        { "no host", nullptr, "com.kovaudio.gate", false },
        { "a host of CLAP 0.26", tooOld.get(), "com.kovaudio.gate", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto* plugin = factory->create_plugin (factory, c.host, c.id);
        EXPECT_EQ (plugin != nullptr, c.made);
        if (plugin != nullptr)
        {
            // Made, never initialised: destroy is all a host owes it.
            plugin->destroy (plugin);
        }
    }
    EXPECT_EQ (usable.misplacedCalls(), "") << "the plug-in used the host before init";
}

// A host unloads a module when the last of its instances goes, and may load it again later.
TEST (ClapIdentity, UnloadedAndLoadedAgainItWorksAsBefore)
{
    std::vector<float> firstRun, secondRun;
    for (auto* run : { &firstRun, &secondRun })
    {
        const auto module = openBuilt();
        ASSERT_NE (module, nullptr);
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->activate (48000.0, 1, 512));
        Channels audio (kov::test::burstsOverNoise (2, 4800, 48000.0));
        ClapInstance::onAudioThread ([&] {
            ASSERT_TRUE (instance->startProcessing());
            for (int start = 0; start < audio.length(); start += 480)
                EXPECT_EQ (processInPlace (*instance, audio, start, 480), CLAP_PROCESS_CONTINUE);
            instance->stopProcessing();
        });
        *run = audio.data[0];
        instance.reset(); // before its module goes, as a host does
    }
    EXPECT_EQ (firstRun, secondRun);
}
