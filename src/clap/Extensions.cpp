/*
 * Answers a host's query for an extension by id with a static table of C function pointers. The
 * lambdas capture nothing: they turn the host's plug-in pointer back into the C++ object through
 * Plugin::from and pass the arguments on, so one set of tables serves every instance.
 * Plugin::extension searches a list of id and table pairs for the one asked for. A few GUI slots
 * answer by themselves, without reaching the instance.
 */
#include "Plugin.h"

#include <cstring>

// The extensions the plug-in offers, as the C tables a host calls: each slot forwards to the
// instance's member of the same name.
namespace kov::clap
{
namespace
{
using P = const clap_plugin_t*;

// The initialisers are positional, so their order must follow the CLAP struct. No return type is
// written, so each member must return exactly the type its slot declares, or the lambda will not
// convert to a function pointer.
const clap_plugin_params_t params {
    [] (P p) { return Plugin::from (p).parameterCount(); },
    [] (P p, std::uint32_t index, clap_param_info_t* info) { return Plugin::from (p).parameterInfo (index, info); },
    [] (P p, clap_id id, double* value) { return Plugin::from (p).parameterValue (id, value); },
    [] (P p, clap_id id, double value, char* text, std::uint32_t capacity) { return Plugin::from (p).valueToText (id, value, text, capacity); },
    [] (P p, clap_id id, const char* text, double* value) { return Plugin::from (p).textToValue (id, text, value); },
    [] (P p, const clap_input_events_t* in, const clap_output_events_t* out) { Plugin::from (p).flush (in, out); },
};

// The bool tells the host whether the whole save or load succeeded.
const clap_plugin_state_t state {
    [] (P p, const clap_ostream_t* stream) { return Plugin::from (p).saveState (stream); },
    [] (P p, const clap_istream_t* stream) { return Plugin::from (p).loadState (stream); },
};

// An index counts within one direction, so input 0 and output 0 are different ports.
const clap_plugin_audio_ports_t audioPorts {
    [] (P p, bool isInput) { return Plugin::from (p).portCount (isInput); },
    [] (P p, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) { return Plugin::from (p).portInfo (index, isInput, info); },
};

// Configurations are listed by index but selected by id, and the two numbers need not agree.
const clap_plugin_audio_ports_config_t audioPortsConfig {
    [] (P p) { return Plugin::from (p).configCount(); },
    [] (P p, std::uint32_t index, clap_audio_ports_config_t* config) { return Plugin::from (p).config (index, config); },
    [] (P p, clap_id id) { return Plugin::from (p).selectConfig (id); },
};

// The config id here may name a configuration other than the selected one.
const clap_plugin_audio_ports_config_info_t audioPortsConfigInfo {
    [] (P p) { return Plugin::from (p).currentConfig(); },
    [] (P p, clap_id config, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) {
        return Plugin::from (p).configPortInfo (config, index, isInput, info);
    },
};

// Both slots have the same signature: swapped, they would still compile, but a mere query would
// then change the ports.
const clap_plugin_configurable_audio_ports_t configurableAudioPorts {
    [] (P p, const clap_audio_port_configuration_request_t* requests, std::uint32_t count) { return Plugin::from (p).canApplyPorts (requests, count); },
    [] (P p, const clap_audio_port_configuration_request_t* requests, std::uint32_t count) { return Plugin::from (p).applyPorts (requests, count); },
};

const clap_plugin_latency_t latency { [] (P p) { return Plugin::from (p).latency(); } };

const clap_plugin_tail_t tail { [] (P p) { return Plugin::from (p).tail(); } };

// The kind decides how location is read; for presets inside the plug-in, CLAP passes a null
// location.
const clap_plugin_preset_load_t presetLoad {
    [] (P p, std::uint32_t kind, const char* location, const char* key) { return Plugin::from (p).loadPreset (kind, location, key); },
};

// The slots that return false or do nothing by themselves decline scaling, resizing, size
// adjustment, a transient window and a title. Show and hide share one member, told apart by its
// bool.
const clap_plugin_gui_t gui {
    [] (P p, const char* api, bool isFloating) { return Plugin::from (p).isGuiApiSupported (api, isFloating); },
    [] (P p, const char** api, bool* isFloating) { return Plugin::from (p).preferredGuiApi (api, isFloating); },
    [] (P p, const char* api, bool isFloating) { return Plugin::from (p).createGui (api, isFloating); },
    [] (P p) { Plugin::from (p).destroyGui(); },
    [] (P, double) { return false; }, // the editor is drawn at the scale JUCE reads from the display
    [] (P p, std::uint32_t* width, std::uint32_t* height) { return Plugin::from (p).guiSize (width, height); },
    [] (P) { return false; },
    [] (P p, clap_gui_resize_hints_t* hints) { return Plugin::from (p).guiResizeHints (hints); },
    [] (P, std::uint32_t*, std::uint32_t*) { return false; },
    [] (P p, std::uint32_t width, std::uint32_t height) { return Plugin::from (p).setGuiSize (width, height); },
    [] (P p, const clap_window_t* window) { return Plugin::from (p).setGuiParent (window); },
    [] (P, const clap_window_t*) { return false; }, // embedded only: no floating window to keep above
    [] (P, const char*) {},
    [] (P p) { return Plugin::from (p).showGui (true); },
    [] (P p) { return Plugin::from (p).showGui (false); },
};

// The flags are dropped, so a readable descriptor and one in error take the same path.
const clap_plugin_posix_fd_support_t posixFdSupport {
    [] (P p, int fd, clap_posix_fd_flags_t) { Plugin::from (p).onFd (fd); },
};

const clap_plugin_timer_support_t timerSupport {
    [] (P p, clap_id id) { Plugin::from (p).onTimer (id); },
};

// The tables have unrelated types, hence the void pointer. The host casts it back according to the
// id, so the compiler cannot catch a wrong pairing.
struct Extension
{
    const char* id;
    const void* table;
};

// A COMPAT id is the extension's draft name. It shares the table of the final id, so older and
// newer hosts reach the same functions.
const Extension extensions[] = {
    { CLAP_EXT_PARAMS, &params },
    { CLAP_EXT_STATE, &state },
    { CLAP_EXT_AUDIO_PORTS, &audioPorts },
    { CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfig },
    { CLAP_EXT_AUDIO_PORTS_CONFIG_INFO, &audioPortsConfigInfo },
    { CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT, &audioPortsConfigInfo },
    { CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, &configurableAudioPorts },
    { CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, &configurableAudioPorts },
    { CLAP_EXT_LATENCY, &latency },
    { CLAP_EXT_TAIL, &tail },
    { CLAP_EXT_PRESET_LOAD, &presetLoad },
    { CLAP_EXT_PRESET_LOAD_COMPAT, &presetLoad },
    { CLAP_EXT_GUI, &gui },
    { CLAP_EXT_POSIX_FD_SUPPORT, &posixFdSupport },
    { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
};
} // namespace

// [thread-safe]
const void* Plugin::extension (const char* id) const noexcept
{
    // strcmp on a null pointer would be undefined.
    if (id == nullptr)
        return nullptr;
    // Compares text, not addresses, since the host has its own copy of the id string. The tables
    // are static, so the returned pointer outlives the call.
    for (const auto& extension : extensions)
        if (std::strcmp (extension.id, id) == 0)
            return extension.table;
    return nullptr;
}
} // namespace kov::clap
