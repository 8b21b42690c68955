/*
 * Answers the host's port queries from a single channel count shared by input and output, and
 * changes that count on request. The host can pick a layout by config id or send a list of
 * per-port requests. Such a list is first folded into a layout, then checked, and only then
 * stored, so a refused one leaves the count as it was. Port details for the layout in force and
 * for a config merely asked about come from the same helper.
 */
#include "Ports.h"

#include <cstring>
#include <iterator>

namespace kov::clap
{
namespace
{
struct Config
{
    clap_id id;
    const char* name;
    std::uint32_t channels;
};

// Each entry needs its own channel count as well as its own id, because currentConfig() finds the
// id by comparing channels.
constexpr Config configs[] = { { 0, "Stereo", 2 }, { 1, "Mono", 1 } };

const char* portType (std::uint32_t channels) noexcept
{
    return channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
}

void fillPortInfo (std::uint32_t channels, bool isInput, clap_audio_port_info_t& info) noexcept
{
    info = {};
    info.id = 0;
    // Copies one byte less than the array holds; the zeroed struct supplies the terminator even if
    // a name fills the rest.
    std::strncpy (info.name, isInput ? "Input" : "Output", sizeof (info.name) - 1);
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = channels;
    info.port_type = portType (channels);
    // Names the port of the other direction, whose id is also 0, so the host may pass one buffer
    // for both.
    info.in_place_pair = 0;
}

const Config* findConfig (clap_id id) noexcept
{
    for (const auto& config : configs)
        if (config.id == id)
            return &config;
    return nullptr;
}
} // namespace

bool Ports::info (std::uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept
{
    if (index != 0)
        return false;
    fillPortInfo (numChannels, isInput, info);
    return true;
}

std::uint32_t Ports::configCount() noexcept
{
    return static_cast<std::uint32_t> (std::size (configs));
}

bool Ports::config (std::uint32_t index, clap_audio_ports_config_t& config) noexcept
{
    if (index >= configCount())
        return false;
    const auto& ours = configs[index];
    config = {};
    config.id = ours.id;
    std::strncpy (config.name, ours.name, sizeof (config.name) - 1);
    config.input_port_count = 1;
    config.output_port_count = 1;
    config.has_main_input = true;
    config.main_input_channel_count = ours.channels;
    config.main_input_port_type = portType (ours.channels);
    config.has_main_output = true;
    config.main_output_channel_count = ours.channels;
    config.main_output_port_type = portType (ours.channels);
    return true;
}

bool Ports::selectConfig (clap_id id) noexcept
{
    const auto* config = findConfig (id);
    if (config == nullptr)
        return false;
    numChannels = config->channels;
    return true;
}

clap_id Ports::currentConfig() const noexcept
{
    for (const auto& config : configs)
        if (config.channels == numChannels)
            return config.id;
    return CLAP_INVALID_ID;
}

bool Ports::configPortInfo (clap_id id, std::uint32_t index, bool isInput, clap_audio_port_info_t& info) noexcept
{
    const auto* config = findConfig (id);
    if (config == nullptr || index != 0)
        return false;
    fillPortInfo (config->channels, isInput, info);
    return true;
}

Ports::Layout Ports::requested (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) const noexcept
{
    // Starts from the channels in force, so a side no request mentions keeps its own: from stereo,
    // a lone mono request for the input gives 1 and 2, which canApply() refuses.
    Layout layout { numChannels, numChannels };
    if (requests == nullptr && count > 0)
        return { 0, 0 };

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto& request = requests[i];
        // Without a type the channel count alone decides; a type that is given must agree with it,
        // so 2 channels marked mono are refused.
        const bool knownType = request.port_type == nullptr
                            || (request.channel_count == 1 && std::strcmp (request.port_type, CLAP_PORT_MONO) == 0)
                            || (request.channel_count == 2 && std::strcmp (request.port_type, CLAP_PORT_STEREO) == 0);
        if (request.port_index != 0 || (request.channel_count != 1 && request.channel_count != 2) || ! knownType)
            return { 0, 0 };
        (request.is_input ? layout.input : layout.output) = request.channel_count;
    }
    return layout;
}

bool Ports::canApply (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) const noexcept
{
    const auto layout = requested (requests, count);
    return layout.input != 0 && layout.input == layout.output;
}

bool Ports::apply (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) noexcept
{
    if (! canApply (requests, count))
        return false;
    // Either side would do here, since canApply() has found them equal and not zero.
    numChannels = requested (requests, count).input;
    return true;
}
} // namespace kov::clap
