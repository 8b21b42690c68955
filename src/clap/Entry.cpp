#include "Plugin.h"
#include "PresetDiscovery.h"

#include <cstring>

// What a host finds in "KOV GATE.clap": the entry, its plug-in factory with our one plug-in, and
// the factory presets' discovery.
namespace
{
const clap_plugin_factory_t pluginFactory {
    [] (const clap_plugin_factory_t*) -> std::uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, std::uint32_t index) {
        return index == 0 ? &kov::clap::descriptor() : nullptr;
    },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
        if (id == nullptr || std::strcmp (id, kov::clap::descriptor().id) != 0)
            return nullptr;
        return kov::clap::Plugin::create (host);
    },
};

const void* factory (const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;
    if (std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 || std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &kov::clap::presetDiscoveryFactory();
    return nullptr;
}
} // namespace

// JUCE starts with the first instance and stops with the last, so the entry itself holds nothing.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    factory,
};
