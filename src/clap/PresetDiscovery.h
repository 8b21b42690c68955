#pragma once

#include <clap/clap.h>

namespace kov::clap
{
// The factory presets as CLAP 1.2's preset discovery lists them: one provider, whose one location
// is the plug-in itself, each preset loaded by its name through the preset-load extension.
const clap_preset_discovery_factory_t& presetDiscoveryFactory() noexcept;
} // namespace kov::clap
