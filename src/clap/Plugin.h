#pragma once

#include "Gui.h"
#include "HostProxy.h"
#include "Parameters.h"
#include "Ports.h"

#include "PluginProcessor.h"

#include <clap/clap.h>

#include <optional>

namespace kov::clap
{
const clap_plugin_descriptor_t& descriptor() noexcept;

// One instance of the gate as a CLAP plug-in: GateProcessor, its parameters as the host sees them,
// the ports, the editor's window and the host it talks to. Every call states its thread and state
// first; a host that breaks them gets the safe answer and one line in its log.
class Plugin
{
public:
    // [thread-safe] Null for a host the plug-in cannot work with.
    static const clap_plugin_t* create (const clap_host_t* host);
    static Plugin& from (const clap_plugin_t* plugin) noexcept { return *static_cast<Plugin*> (plugin->plugin_data); }

    // clap_plugin
    bool init();
    void destroy();
    bool activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* extension (const char* id) const noexcept;
    void onMainThread();

    // clap.params
    std::uint32_t parameterCount() noexcept;
    bool parameterInfo (std::uint32_t index, clap_param_info_t* info) noexcept;
    bool parameterValue (clap_id id, double* value) noexcept;
    bool valueToText (clap_id id, double value, char* text, std::uint32_t capacity);
    bool textToValue (clap_id id, const char* text, double* value);
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    // clap.state
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);

    // clap.audio-ports, clap.audio-ports-config (and its info), clap.configurable-audio-ports
    std::uint32_t portCount (bool isInput) noexcept;
    bool portInfo (std::uint32_t index, bool isInput, clap_audio_port_info_t* info) noexcept;
    std::uint32_t configCount() noexcept;
    bool config (std::uint32_t index, clap_audio_ports_config_t* config) noexcept;
    bool selectConfig (clap_id id);
    clap_id currentConfig() noexcept;
    bool configPortInfo (clap_id config, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) noexcept;
    bool canApplyPorts (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) noexcept;
    bool applyPorts (const clap_audio_port_configuration_request_t* requests, std::uint32_t count);

    // clap.latency, clap.tail
    std::uint32_t latency() noexcept { return 0; }
    std::uint32_t tail() noexcept { return 0; }

    // clap.preset-load
    bool loadPreset (std::uint32_t locationKind, const char* location, const char* loadKey);

    // clap.gui, clap.posix-fd-support, clap.timer-support
    bool isGuiApiSupported (const char* api, bool isFloating) noexcept;
    bool preferredGuiApi (const char** api, bool* isFloating) noexcept;
    bool createGui (const char* api, bool isFloating);
    void destroyGui();
    bool guiSize (std::uint32_t* width, std::uint32_t* height) noexcept;
    bool guiResizeHints (clap_gui_resize_hints_t* hints) noexcept;
    bool setGuiSize (std::uint32_t width, std::uint32_t height) noexcept;
    bool setGuiParent (const clap_window_t* window);
    bool showGui (bool visible);
    void onFd (int fd);
    void onTimer (clap_id id);

private:
    explicit Plugin (const clap_host_t& host);
    ~Plugin() = default;

    // Gates `frames` frames of the output from `offset` with the settings in force now.
    void run (float* const* output, std::uint32_t offset, std::uint32_t frames, kov::dsp::Peaks& peaks) noexcept;
    // The main output's channels, with the main input's audio in them; null if the host's
    // buffers are not the ports'.
    float* const* prepareOutput (const clap_process_t& process) noexcept;
    void useChannels();

    // JUCE runs for as long as any instance does: the first one starts it, the last one ends it.
    juce::ScopedJuceInitialiser_GUI juceRunning;
    const clap_host_t& clapHost;
    HostProxy host { clapHost };
    Contract contract { host };

    GateProcessor processor;
    Parameters parameters { processor, host };
    Ports ports;
    std::optional<juce::SharedResourcePointer<MessageLoop>> messageLoop; // when the host can run it
    EditorWindow window { processor };

    bool active = false;
    bool processing = false;
    std::uint32_t maxFrames = 0;

    clap_plugin_t plugin {};
};
} // namespace kov::clap
