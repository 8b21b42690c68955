/*
 * Checks the gate's audio ports as a CLAP host sees them: one main input and one main output, both
 * stereo or both mono. The first test reads the descriptions of a fresh instance, from the ports
 * themselves to the two selectable configurations. The second changes the layout, by request list
 * or by configuration id, and after each attempt reads the ports back through mainPort. For each
 * request list it then activates the instance and runs a block through processWith, so that what
 * is described and what is processed must agree. Layout changes have to come before activation or
 * after deactivation.
 */
#include "ClapGate.h"

#include <gtest/gtest.h>

using namespace kov::test::clap;

namespace
{
// Holds copies of the texts as strings, so that the defaulted comparison goes by their content;
// the C strings in CLAP's own struct would compare by address.
struct Port
{
    std::string name;
    std::uint32_t channels;
    std::string type;

    bool operator== (const Port&) const = default;
};

// The main port as the plug-in describes it now, after checking what every port must be.
std::optional<Port> mainPort (const ClapInstance& instance, bool isInput)
{
    const auto* ports = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    clap_audio_port_info_t info {};
    // An empty result equals no Port, so a missing extension, a wrong port count or a failed query
    // shows up as a failed comparison at the caller.
    if (ports == nullptr || ports->count (&instance.plugin(), isInput) != 1 || ! ports->get (&instance.plugin(), 0, isInput, &info))
        return std::nullopt;
    // These are EXPECT and not ASSERT because GoogleTest's ASSERT returns without a value, which
    // does not compile in a function that returns one.
    EXPECT_EQ (info.id, 0u);
    EXPECT_EQ (info.flags, (std::uint32_t) CLAP_AUDIO_PORT_IS_MAIN) << "main, 32-bit only";
    // The input and the output both have id 0 and name 0 as their partner, which tells the host
    // that it may pass one buffer for both, as processInPlace does.
    EXPECT_EQ (info.in_place_pair, 0u);
    // A port type may be null in CLAP, and a std::string must not be built from a null pointer.
    return Port { info.name, info.channel_count, info.port_type != nullptr ? info.port_type : "(null)" };
}

const Port stereoIn { "Input", 2, "stereo" }, stereoOut { "Output", 2, "stereo" }, monoIn { "Input", 1, "mono" }, monoOut { "Output", 1, "mono" };

// A block of the given channels in and out: what process answers.
clap_process_status processWith (ClapInstance& instance, std::uint32_t channels)
{
    // The instance must already be active. The status starts as an error, so a block that was not
    // run cannot pass for a processed one.
    clap_process_status status = CLAP_PROCESS_ERROR;
    ClapInstance::onAudioThread ([&] {
        instance.startProcessing();
        Channels audio (kov::test::constant ((int) channels, 64, 0.25f));
        status = processInPlace (instance, audio, 0, 64);
        instance.stopProcessing();
    });
    return status;
}
} // namespace

// One main stereo input and output, latency 0 and tail 0; two configurations, stereo and mono.
TEST (ClapPorts, OneMainStereoPairNoLatencyNoTailAndTwoConfigurations)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    const auto* plugin = &instance->plugin();

    EXPECT_EQ (mainPort (*instance, true), stereoIn);
    EXPECT_EQ (mainPort (*instance, false), stereoOut);
    const auto* ports = instance->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    clap_audio_port_info_t info {};
    // Index 1 would be a second input, which does not exist.
    EXPECT_FALSE (ports->get (plugin, 1, true, &info));

    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = instance->extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);
    EXPECT_EQ (latency->get (plugin), 0u);
    EXPECT_EQ (tail->get (plugin), 0u);

    const auto* configs = instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    ASSERT_NE (configs, nullptr);
    ASSERT_EQ (configs->count (plugin), 2u);
    // Each configuration's id equals its index, and the same ids are used with select and
    // current_config further on.
    const struct
    {
        clap_id id;
        const char* name;
        std::uint32_t channels;
        const char* type;
    } expected[] = { { 0, "Stereo", 2, CLAP_PORT_STEREO }, { 1, "Mono", 1, CLAP_PORT_MONO } };
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        clap_audio_ports_config_t config {};
        ASSERT_TRUE (configs->get (plugin, i, &config));
        EXPECT_EQ (config.id, expected[i].id);
        EXPECT_STREQ (config.name, expected[i].name);
        EXPECT_EQ (config.input_port_count, 1u);
        EXPECT_EQ (config.output_port_count, 1u);
        EXPECT_TRUE (config.has_main_input && config.has_main_output);
        EXPECT_EQ (config.main_input_channel_count, expected[i].channels);
        EXPECT_EQ (config.main_output_channel_count, expected[i].channels);
        EXPECT_STREQ (config.main_input_port_type, expected[i].type);
        EXPECT_STREQ (config.main_output_port_type, expected[i].type);
    }
    clap_audio_ports_config_t none {};
    // Two configurations make index 2 the first one past the end.
    EXPECT_FALSE (configs->get (plugin, 2, &none));

    const auto* configInfo = instance->extension<clap_plugin_audio_ports_config_info_t> (CLAP_EXT_AUDIO_PORTS_CONFIG_INFO);
    ASSERT_NE (configInfo, nullptr);
    // The compat id is the extension's earlier draft name; both must lead to the same struct, so a
    // host gets the same answers by either.
    EXPECT_EQ (configInfo, instance->extension<clap_plugin_audio_ports_config_info_t> (CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT));
    EXPECT_EQ (configInfo->current_config (plugin), 0u);
    // The arguments after the plug-in are the configuration's id, the port index and whether it is
    // an input. This asks for the mono output while stereo is current, so a configuration can be
    // described without being selected.
    ASSERT_TRUE (configInfo->get (plugin, 1, 0, false, &info));
    EXPECT_EQ (info.channel_count, 1u);
    EXPECT_STREQ (info.port_type, CLAP_PORT_MONO);
    // The first refusal is for an unknown configuration, the second for a second port in a known
    // one.
    EXPECT_FALSE (configInfo->get (plugin, 2, 0, true, &info));
    EXPECT_FALSE (configInfo->get (plugin, 0, 1, true, &info));
}

// Mono in and out, chosen by either way hosts have, and back to stereo; every other layout is
// refused and changes nothing; nothing changes while active. Process takes buffers of the
// layout's channels and refuses others.
TEST (ClapPorts, MonoThroughEitherWayAndEveryOtherLayoutRefused)
{
    using Request = clap_audio_port_configuration_request_t;
    // The port index comes last here, unlike in the CLAP struct, so that it can default to 0; just
    // one row asks for another port. The final null means that no port details are given.
    const auto request = [] (bool isInput, std::uint32_t channels, const char* type, std::uint32_t index = 0) {
        return Request { isInput, index, channels, type, nullptr };
    };
    struct Case
    {
        const char* name;
        std::vector<Request> requests;
        bool taken;
        std::uint32_t channels; // after
    };
    // A request is taken when input and output end up with the same layout, mono or stereo. Asking
    // for one side alone to be mono fails, because the other would stay stereo. Without a port
    // type the channel count decides, but a type that contradicts the count is refused. An empty
    // list asks for no change and succeeds.
    const Case cases[] = {
        { "both mono", { request (true, 1, CLAP_PORT_MONO), request (false, 1, CLAP_PORT_MONO) }, true, 1 },
        { "both mono, no port type", { request (true, 1, nullptr), request (false, 1, nullptr) }, true, 1 },
        { "both stereo", { request (true, 2, CLAP_PORT_STEREO), request (false, 2, CLAP_PORT_STEREO) }, true, 2 },
        { "nothing asked", {}, true, 2 },
        { "the input alone mono", { request (true, 1, CLAP_PORT_MONO) }, false, 2 },
        { "the output alone mono", { request (false, 1, CLAP_PORT_MONO) }, false, 2 },
        { "mono in, stereo out", { request (true, 1, CLAP_PORT_MONO), request (false, 2, CLAP_PORT_STEREO) }, false, 2 },
        { "one channel called stereo", { request (true, 1, CLAP_PORT_STEREO), request (false, 1, CLAP_PORT_STEREO) }, false, 2 },
        { "two channels of surround", { request (true, 2, CLAP_PORT_SURROUND), request (false, 2, CLAP_PORT_SURROUND) }, false, 2 },
        { "three channels", { request (true, 3, nullptr), request (false, 3, nullptr) }, false, 2 },
        { "no channels", { request (true, 0, nullptr), request (false, 0, nullptr) }, false, 2 },
        { "a second port", { request (true, 1, CLAP_PORT_MONO, 1), request (false, 1, CLAP_PORT_MONO, 1) }, false, 2 },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row starts from a fresh instance and thus from stereo, which is why the refused
        // rows expect two channels afterwards.
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        const auto* plugin = &instance->plugin();
        const auto* configurable = instance->extension<clap_plugin_configurable_audio_ports_t> (CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
        ASSERT_NE (configurable, nullptr);
        EXPECT_EQ (configurable, instance->extension<clap_plugin_configurable_audio_ports_t> (CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));

        const auto count = (std::uint32_t) c.requests.size();
        // The question and the action must give the same answer. The ports are read after both, so
        // a refused request must have left the layout alone.
        EXPECT_EQ (configurable->can_apply_configuration (plugin, c.requests.data(), count), c.taken);
        EXPECT_EQ (configurable->apply_configuration (plugin, c.requests.data(), count), c.taken);
        EXPECT_EQ (mainPort (*instance, true), c.channels == 1 ? monoIn : stereoIn);
        EXPECT_EQ (mainPort (*instance, false), c.channels == 1 ? monoOut : stereoOut);
        const auto* configInfo = instance->extension<clap_plugin_audio_ports_config_info_t> (CLAP_EXT_AUDIO_PORTS_CONFIG_INFO);
        // A layout chosen through the request list also has to show up as the current
        // configuration: id 1 for mono, 0 for stereo.
        EXPECT_EQ (configInfo->current_config (plugin), c.channels == 1 ? 1u : 0u);

        ASSERT_TRUE (instance->activate (48000.0, 1, 64));
        EXPECT_EQ (processWith (*instance, c.channels), CLAP_PROCESS_CONTINUE);
        // The expression picks the other channel count: 3 - 1 = 2 for a mono instance and 3 - 2 =
        // 1 for a stereo one.
        EXPECT_EQ (processWith (*instance, 3 - c.channels), CLAP_PROCESS_ERROR);
    }

    // The configurations by id, and what an active instance refuses.
    auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    const auto* plugin = &instance->plugin();
    const auto* configs = instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    const auto* configurable = instance->extension<clap_plugin_configurable_audio_ports_t> (CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    EXPECT_TRUE (configs->select (plugin, 1));
    EXPECT_EQ (mainPort (*instance, false), monoOut);
    EXPECT_FALSE (configs->select (plugin, 2));
    // Checked while mono is selected, so a refused id that fell back to the default stereo would
    // be noticed.
    EXPECT_EQ (mainPort (*instance, false), monoOut);
    EXPECT_TRUE (configs->select (plugin, 0));
    EXPECT_EQ (mainPort (*instance, false), stereoOut);
    // A null list is refused when it claims to hold one request; the empty list in the cases above
    // has a count of 0.
    EXPECT_FALSE (configurable->can_apply_configuration (plugin, nullptr, 1));

    ASSERT_TRUE (instance->activate (48000.0, 1, 64));
    const Request mono[] = { request (true, 1, CLAP_PORT_MONO), request (false, 1, CLAP_PORT_MONO) };
    EXPECT_FALSE (configs->select (plugin, 1));
    // The same two requests were taken by an inactive instance above, so being active is the one
    // reason left to refuse them.
    EXPECT_FALSE (configurable->can_apply_configuration (plugin, mono, 2));
    EXPECT_FALSE (configurable->apply_configuration (plugin, mono, 2));
    EXPECT_EQ (mainPort (*instance, false), stereoOut);
    instance->deactivate();
    // After deactivation the identical call succeeds, which shows that the refusals did not
    // outlast the active state.
    EXPECT_TRUE (configurable->apply_configuration (plugin, mono, 2));
    EXPECT_EQ (mainPort (*instance, false), monoOut);
}
