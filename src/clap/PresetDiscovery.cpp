/*
 * Offers the built-in presets to a host's preset browser through CLAP's C callback tables. The
 * host reads the one descriptor, creates a provider by that descriptor's id, and calls its init,
 * which declares the location to the indexer. Asked for that location's metadata, the provider
 * walks the preset table and reports each entry to the host's receiver. The provider lives on the
 * heap until the host calls its destroy callback.
 */
#include "PresetDiscovery.h"

#include "ParameterTable.h"

#include <cstring>
#include <new>

namespace kov::clap
{
namespace
{
const clap_preset_discovery_provider_descriptor_t providerDescriptor {
    CLAP_VERSION_INIT, KOV_CLAP_ID ".presets", "KOV GATE factory presets", "KOV Audio"
};

const clap_preset_discovery_location_t location {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "KOV GATE", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr
};

// One provider, made for one indexer; it keeps nothing of its own but the indexer.
struct Provider
{
    explicit Provider (const clap_preset_discovery_indexer_t& indexerToUse);

    bool init() const noexcept
    {
        return indexer.declare_location != nullptr && indexer.declare_location (&indexer, &location);
    }

    static bool metadata (std::uint32_t kind, const char* where, const clap_preset_discovery_metadata_receiver_t* receiver) noexcept
    {
        // Presets inside the plug-in have no path, so a location with any text in it is refused.
        if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || (where != nullptr && *where != '\0') || receiver == nullptr
            || receiver->begin_preset == nullptr)
            return false;

        const clap_universal_plugin_id_t ours { "clap", KOV_CLAP_ID };
        for (const auto& preset : kov::params::factoryPresets)
        {
            // The name is passed twice, as the title shown and as the load key that later
            // identifies the preset. A receiver returning false ends the walk early, which still
            // counts as success.
            if (! receiver->begin_preset (receiver, preset.name, preset.name))
                break;
            if (receiver->add_plugin_id != nullptr)
                receiver->add_plugin_id (receiver, &ours);
            if (receiver->set_flags != nullptr)
                receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        }
        return true;
    }

    // Held by reference, so the indexer must outlive the provider.
    const clap_preset_discovery_indexer_t& indexer;
    // The host holds a pointer to this member, so the object must stay at its address.
    clap_preset_discovery_provider_t provider;
};

Provider& providerOf (const clap_preset_discovery_provider_t* provider) noexcept
{
    return *static_cast<Provider*> (provider->provider_data);
}

// The pattern copied into each Provider. Its provider_data is null here, so the callbacks work
// only through a copy the constructor has completed.
const clap_preset_discovery_provider_t providerTable {
    &providerDescriptor,
    nullptr,
    [] (const clap_preset_discovery_provider_t* p) { return providerOf (p).init(); },
    [] (const clap_preset_discovery_provider_t* p) { delete &providerOf (p); },
    [] (const clap_preset_discovery_provider_t*, std::uint32_t kind, const char* where,
        const clap_preset_discovery_metadata_receiver_t* receiver) { return Provider::metadata (kind, where, receiver); },
    [] (const clap_preset_discovery_provider_t*, const char*) -> const void* { return nullptr; },
};

Provider::Provider (const clap_preset_discovery_indexer_t& indexerToUse) : indexer (indexerToUse), provider (providerTable)
{
    provider.provider_data = this;
}

const clap_preset_discovery_factory_t factory {
    [] (const clap_preset_discovery_factory_t*) -> std::uint32_t { return 1; },
    [] (const clap_preset_discovery_factory_t*, std::uint32_t index) {
        return index == 0 ? &providerDescriptor : nullptr;
    },
    [] (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
        const char* id) -> const clap_preset_discovery_provider_t* {
        if (indexer == nullptr || id == nullptr || std::strcmp (id, providerDescriptor.id) != 0)
            return nullptr;
        // An exception must not cross into the host's C call, so failed allocation becomes null.
        auto* made = new (std::nothrow) Provider (*indexer);
        return made != nullptr ? &made->provider : nullptr;
    },
};
} // namespace

const clap_preset_discovery_factory_t& presetDiscoveryFactory() noexcept
{
    return factory;
}
} // namespace kov::clap
