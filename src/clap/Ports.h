#pragma once

#include <clap/clap.h>

#include <cstdint>

namespace kov::clap
{
// One main input and one main output with the same channels: stereo, or mono once a host asks
// for it through one of the two ways hosts choose a layout. [main-thread, inactive to change]
class Ports
{
public:
    std::uint32_t channels() const noexcept { return numChannels; }

    // clap.audio-ports
    bool info (std::uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept;

    // clap.audio-ports-config and its info
    static std::uint32_t configCount() noexcept;
    static bool config (std::uint32_t index, clap_audio_ports_config_t& config) noexcept;
    bool selectConfig (clap_id id) noexcept;
    clap_id currentConfig() const noexcept;
    static bool configPortInfo (clap_id config, std::uint32_t index, bool isInput, clap_audio_port_info_t& info) noexcept;

    // clap.configurable-audio-ports
    bool canApply (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) const noexcept;
    bool apply (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) noexcept;

private:
    // The channels of the input and output after the requests; 0 and 0 if a request is not ours.
    struct Layout
    {
        std::uint32_t input, output;
    };
    Layout requested (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) const noexcept;

    std::uint32_t numChannels = 2;
};
} // namespace kov::clap
