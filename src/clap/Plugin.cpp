/*
 * Answers a CLAP host's calls for one plug-in instance and passes the work to a JUCE processor, to
 * Parameters, to the ports and to the editor window. Calls enter through `pluginTable`, and the
 * expected order is create, init, activate, startProcessing, process, stopProcessing, deactivate,
 * destroy. The flags `active` and `processing` follow that order; a call that breaks it is noted
 * in `contract`, and tellHost is called from main-thread methods only. In process, host events cut
 * the block into runs, while main-thread methods bring waiting host changes into JUCE before the
 * processor is prepared or saved.
 */
#include "Plugin.h"

#include "ParameterTable.h"
#include "State.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace kov::clap
{
const clap_plugin_descriptor_t& descriptor() noexcept
{
    // The list has no count, so the final nullptr marks its end. Both objects are static because
    // the host keeps pointers to them after the call returns.
    static const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_GATE,
                                            CLAP_PLUGIN_FEATURE_EXPANDER,     CLAP_PLUGIN_FEATURE_MONO,
                                            CLAP_PLUGIN_FEATURE_STEREO,       nullptr };
    static const clap_plugin_descriptor_t ours {
        CLAP_VERSION_INIT,
        KOV_CLAP_ID,
        "KOV GATE",
        "KOV Audio",
        "",
        "",
        "",
        KOV_VERSION,
        "Linked feed-forward noise gate and downward expander",
        features,
    };
    return ours;
}

//==============================================================================
const clap_plugin_t* Plugin::create (const clap_host_t* host)
{
    if (host == nullptr || ! clap_version_is_compatible (host->clap_version))
        return nullptr;
    // The host holds only the address of the member `plugin`; the object around it lives until
    // destroy deletes it.
    return &(new Plugin (*host))->plugin;
}

namespace
{
// The table is defined at the end of the file, and extern makes this a declaration so the
// constructor can copy from it.
extern const clap_plugin_t pluginTable;
} // namespace

Plugin::Plugin (const clap_host_t& hostToUse) : clapHost (hostToUse)
{
    // Each instance needs its own copy of the table, since `plugin_data` differs from one to the
    // next.
    plugin = pluginTable;
    plugin.plugin_data = this;
}

// [main-thread] The host's extensions may be asked for from here on.
bool Plugin::init()
{
    host.init();
    contract.expectMainThread();
    // JUCE's message thread is the host's main thread, whichever thread made the instance.
    if (auto* messages = juce::MessageManager::getInstance(); ! messages->isThisTheMessageThread())
        messages->setCurrentThreadAsMessageThread();
    // A host that cannot run the loop still gets a working instance for audio; `messageLoop` stays
    // empty and createGui then returns false.
    if (MessageLoop::canRun (host))
    {
        messageLoop.emplace();
        (*messageLoop)->attach (host);
    }
    return true;
}

// [main-thread & !active]
void Plugin::destroy()
{
    contract.expectMainThread();
    // An instance destroyed while active is deactivated first, so the processor's resources are
    // released on this path too.
    if (active)
    {
        contract.broken (Contract::destroyedWhileActive);
        deactivate();
    }
    // The breach has to be told now, as there is no later call on this instance.
    contract.tellHost();
    // The window goes while the message loop is still attached, and the loop is detached while
    // `host` still exists. The delete comes last because no member may be touched after it.
    window.destroy();
    if (messageLoop.has_value())
        (*messageLoop)->detach (host);
    delete this;
}

// [main-thread & !active] A rate above 0, 1 <= min <= max frames.
bool Plugin::activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFramesToUse)
{
    contract.expectMainThread();
    if (active)
    {
        contract.broken (Contract::activatedTwice);
        contract.tellHost();
        return false;
    }
    // The finite test is needed beside the comparison: infinity is above 0, and a NaN is not <= 0
    // either. A minimum of 64 with a maximum of 32 is refused too, and the processor is left
    // untouched in each case.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || maxFramesToUse < 1 || minFrames > maxFramesToUse)
    {
        contract.broken (Contract::activatedWithBadArguments);
        contract.tellHost();
        return false;
    }

    // Changes the host made earlier reach JUCE's parameters before prepareToPlay runs, so the
    // processor is not prepared with older values.
    parameters.showHostChanges();
    // JUCE takes an int, and a plain cast could turn 3000000000 frames negative; the limit makes
    // it 2147483647. `maxFrames` keeps the host's own figure for the check in process.
    const int blockSize = static_cast<int> (std::min<std::uint32_t> (maxFramesToUse, INT_MAX));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    // Amounts left from an earlier activation are dropped, while the parameter values stay.
    parameters.clearModulation();
    maxFrames = maxFramesToUse;
    active = true;
    return true;
}

// [main-thread & active]
void Plugin::deactivate()
{
    contract.expectMainThread();
    if (! active)
    {
        contract.broken (Contract::inactiveCall);
        contract.tellHost();
        return;
    }
    active = false;
    processing = false;
    processor.releaseResources();
    // Host changes taken during the last blocks are shown now instead of waiting for onMainThread.
    parameters.showHostChanges();
}

// [audio-thread & active & !processing]
bool Plugin::startProcessing() noexcept
{
    contract.expectAudioThread();
    if (! active)
    {
        // This is the audio thread, so the breach is only noted here and tellHost is left to a
        // main-thread call.
        contract.broken (Contract::inactiveCall);
        return false;
    }
    processing = true;
    return true;
}

// [audio-thread & active & processing]
void Plugin::stopProcessing() noexcept
{
    contract.expectAudioThread();
    processing = false;
}

// [audio-thread & active] Opens the gate and empties its detector; the parameters stay.
void Plugin::reset() noexcept
{
    contract.expectAudioThread();
    // The processor is prepared only between activate and deactivate, so its gate is not touched
    // outside that span.
    if (active)
        processor.resetGate();
    else
        contract.broken (Contract::inactiveCall);
}

// [main-thread]
void Plugin::onMainThread()
{
    contract.expectMainThread();
    contract.tellHost();
    // This call answers the callback that Parameters::apply requests when the first host change is
    // waiting.
    parameters.showHostChanges();
}

//==============================================================================
float* const* Plugin::prepareOutput (const clap_process_t& process) noexcept
{
    const auto numChannels = ports.channels();
    // A port is usable when its first buffer has 32-bit data, exactly the chosen number of
    // channels and no null channel. With a mono configuration, a two-channel buffer fails.
    const auto whole = [numChannels] (const clap_audio_buffer_t* buffers, std::uint32_t count) {
        if (buffers == nullptr || count < 1 || buffers[0].data32 == nullptr || buffers[0].channel_count != numChannels)
            return false;
        return std::all_of (buffers[0].data32, buffers[0].data32 + numChannels, [] (const float* ch) { return ch != nullptr; });
    };

    if (! whole (process.audio_outputs, process.audio_outputs_count))
        return nullptr;
    float* const* output = process.audio_outputs[0].data32;
    // A set bit tells the host that a channel holds one constant value. The mask is cleared
    // because the output may now vary, and a stale bit could let the host read only the first
    // sample.
    process.audio_outputs[0].constant_mask = 0;

    if (! whole (process.audio_inputs, process.audio_inputs_count))
    {
        // Silence in place of what cannot be read: the gate's state runs on as for silence.
        contract.broken (Contract::processWithBadBuffers);
        for (std::uint32_t ch = 0; ch < numChannels; ++ch)
            std::fill_n (output[ch], process.frames_count, 0.0f);
        return output;
    }

    // In place when the host hands the same buffers, else the input copied over first.
    const float* const* input = process.audio_inputs[0].data32;
    // Channels are compared one by one, since a host may share the buffer of one and not of the
    // other.
    for (std::uint32_t ch = 0; ch < numChannels; ++ch)
        if (input[ch] != output[ch])
            std::copy_n (input[ch], process.frames_count, output[ch]);
    return output;
}

void Plugin::run (float* const* output, std::uint32_t offset, std::uint32_t frames, kov::dsp::Peaks& peaks) noexcept
{
    // Both pointers move to the first frame of the run, so the processor works in place on that
    // part alone. In mono the output array may hold a single pointer, so output[1] is not read.
    float* channels[2] = { output[0] + offset, ports.channels() > 1 ? output[1] + offset : nullptr };
    const auto runPeaks = processor.processRun (channels, static_cast<int> (ports.channels()), static_cast<int> (frames),
                                                parameters.settings(), parameters.bypassed());
    // The largest peak over the runs is kept, so the meters cover the whole block: runs peaking at
    // 0.2, 0.7 and 0.4 give 0.7.
    peaks.input = std::max (peaks.input, runPeaks.input);
    peaks.output = std::max (peaks.output, runPeaks.output);
}

// [audio-thread & active & processing] Events apply at their own frame: the block is gated in
// runs between them, each with the values in force at its start.
clap_process_status Plugin::process (const clap_process_t& process) noexcept
{
    if (! active)
    {
        contract.broken (Contract::inactiveCall);
        return CLAP_PROCESS_ERROR;
    }
    // A missing start or an overlong block is only noted and the block is still gated; in this
    // method only an inactive instance or an unusable output ends in an error.
    if (! processing)
        contract.broken (Contract::processWithoutStart);
    // The gate keeps nothing per frame, so a longer block than promised is still safe to gate.
    if (process.frames_count > maxFrames)
        contract.broken (Contract::processBeyondMaximum);

    // Very small numbers in a decaying signal can slow the processor down badly, so they are
    // flushed to zero until this method returns.
    const juce::ScopedNoDenormals noDenormals;

    const auto* in = process.in_events;
    // A list without its functions counts as empty, so a host may leave events out altogether.
    const std::uint32_t numEvents = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size (in) : 0;
    std::uint32_t nextEvent = 0;
    // The events have to be sorted by time, because `nextEvent` only moves forward. With events at
    // 0, 64, 64 and 200, a call with 0 applies the first and returns 64; a call with 64 applies
    // the next two and returns 200.
    const auto applyEventsUntil = [&] (std::uint32_t frame) {
        // The next event's frame after `frame`, having applied those before it.
        for (; nextEvent < numEvents; ++nextEvent)
        {
            const auto* event = in->get (in, nextEvent);
            if (event == nullptr)
                continue;
            // The event stays unapplied and the next call starts with it. No time is greater than
            // UINT32_MAX, so a call with that frame applies everything left.
            if (event->time > frame)
                return event->time;
            parameters.apply (*event);
        }
        // This stands for no further event; the loop below limits it to the block's end.
        return UINT32_MAX;
    };

    // The editor's changes are sent before the buffers are checked, so they leave even when the
    // block cannot be processed.
    if (process.out_events != nullptr && process.out_events->try_push != nullptr)
        parameters.sendEditorChanges (*process.out_events);

    const auto frames = process.frames_count;
    float* const* output = prepareOutput (process);
    if (output == nullptr)
    {
        // Nothing to write into: the events still count, so the host's values hold.
        applyEventsUntil (UINT32_MAX);
        contract.broken (Contract::processWithBadBuffers);
        return CLAP_PROCESS_ERROR;
    }

    kov::dsp::Peaks peaks;
    // The returned time is always later than `start`, so every run has at least one frame and the
    // loop ends. In a block of 512 with events at 0 and 100, the runs are 0 to 100 and 100 to 512.
    // A block of 0 frames skips the loop, and its events are applied below.
    for (std::uint32_t start = 0; start < frames;)
    {
        const auto end = std::min (applyEventsUntil (start), frames);
        run (output, start, end - start, peaks);
        start = end;
    }
    applyEventsUntil (UINT32_MAX); // any the host placed at or after the block's end

    // BYPASS is read after the last event, so the meter shows no reduction if the block ends
    // bypassed, even when its earlier runs were gated.
    processor.publishMeters (peaks.input, peaks.output, parameters.bypassed() ? 0.0f : processor.gainReductionDb());
    return CLAP_PROCESS_CONTINUE;
}

//==============================================================================
std::uint32_t Plugin::parameterCount() noexcept
{
    contract.expectMainThread();
    return Parameters::numParameters;
}

bool Plugin::parameterInfo (std::uint32_t index, clap_param_info_t* info) noexcept
{
    contract.expectMainThread();
    return info != nullptr && parameters.info (index, *info);
}

bool Plugin::parameterValue (clap_id id, double* value) noexcept
{
    contract.expectMainThread();
    return value != nullptr && parameters.value (id, *value);
}

bool Plugin::valueToText (clap_id id, double value, char* text, std::uint32_t capacity)
{
    contract.expectMainThread();
    return parameters.valueToText (id, value, text, capacity);
}

bool Plugin::textToValue (clap_id id, const char* text, double* value)
{
    contract.expectMainThread();
    return value != nullptr && parameters.textToValue (id, text, *value);
}

// [active ? audio-thread : main-thread] Host changes outside processing, and the editor's to the host.
void Plugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    if (active)
        contract.expectAudioThread();
    else
        contract.expectMainThread();

    // No audio is running through this call, so the events' times are ignored and they apply in
    // list order.
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
        for (std::uint32_t i = 0, n = in->size (in); i < n; ++i)
            if (const auto* event = in->get (in, i))
                parameters.apply (*event);
    if (out != nullptr && out->try_push != nullptr)
        parameters.sendEditorChanges (*out);
    // While inactive this is the main thread, so JUCE's parameters can be set at once. While
    // active it is the audio thread, where their listeners must not run, and the callback
    // requested by apply does it later.
    if (! active)
        parameters.showHostChanges();
}

//==============================================================================
// [main-thread]
bool Plugin::saveState (const clap_ostream_t* stream)
{
    contract.expectMainThread();
    if (stream == nullptr)
        return false;
    // The state is written from JUCE's parameters, so a host change still waiting would be missing
    // from it without this step.
    parameters.showHostChanges();
    return kov::clap::saveState (processor, *stream);
}

// [main-thread] All or nothing: the values change only once the whole state is read and taken.
// The host asked for the load and reads the values as it needs them: a rescan here would mark
// every session changed as it opens (Qtractor does), so there is none.
bool Plugin::loadState (const clap_istream_t* stream)
{
    contract.expectMainThread();
    if (stream == nullptr)
        return false;
    // The stream is read to its end result before anything is changed, so a failed read returns
    // with the current values intact.
    const auto state = readState (*stream);
    if (! state.has_value())
        return false;
    parameters.replaceAll ([&] { processor.setStateInformation (state->getData(), static_cast<int> (state->getSize())); });
    return true;
}

// [main-thread] A factory preset by its name: the five knobs; BYPASS stays.
bool Plugin::loadPreset (std::uint32_t locationKind, const char* location, const char* loadKey)
{
    contract.expectMainThread();
    // A preset inside the plug-in has no path, so a null location and an empty one are both
    // accepted.
    const bool inPlugin = locationKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && (location == nullptr || *location == '\0');
    const auto* presets = std::begin (kov::params::factoryPresets);
    const auto* end = std::end (kov::params::factoryPresets);
    // The key is tested for null before the search because strcmp needs a real string. Each way of
    // failing leaves `found` at the end and shares the report below.
    const auto* found = inPlugin && loadKey != nullptr
                          ? std::find_if (presets, end, [loadKey] (const auto& p) { return std::strcmp (p.name, loadKey) == 0; })
                          : end;
    if (found == end)
    {
        host.presetLoadFailed (locationKind, location, loadKey, "KOV GATE has no such factory preset");
        return false;
    }
    // The position in the table is used as JUCE's program number, so the third preset is program 2
    // and both lists must keep the same order.
    parameters.replaceAll ([&] { processor.setCurrentProgram (static_cast<int> (found - presets)); });
    // replaceAll keeps the new knob values out of the queue of editor changes, so the host gets no
    // events for them and has to be told to read them again.
    host.rescanParameterValues();
    host.presetLoaded (locationKind, location, loadKey);
    return true;
}

//==============================================================================
// [main-thread]
std::uint32_t Plugin::portCount (bool) noexcept
{
    contract.expectMainThread();
    return 1;
}

bool Plugin::portInfo (std::uint32_t index, bool isInput, clap_audio_port_info_t* info) noexcept
{
    contract.expectMainThread();
    return info != nullptr && ports.info (index, isInput, *info);
}

std::uint32_t Plugin::configCount() noexcept
{
    contract.expectMainThread();
    return Ports::configCount();
}

bool Plugin::config (std::uint32_t index, clap_audio_ports_config_t* config) noexcept
{
    contract.expectMainThread();
    return config != nullptr && Ports::config (index, *config);
}

// [main-thread & !active]
bool Plugin::selectConfig (clap_id id)
{
    contract.expectMainThread();
    // The audio thread reads the channel count in prepareOutput and run, so it must not change
    // while the instance is active.
    if (active)
    {
        contract.broken (Contract::activeCall);
        contract.tellHost();
        return false;
    }
    if (! ports.selectConfig (id))
        return false;
    // The processor's buses follow only once the ports have accepted the choice, so the two agree
    // on the number of channels.
    useChannels();
    return true;
}

clap_id Plugin::currentConfig() noexcept
{
    contract.expectMainThread();
    return ports.currentConfig();
}

bool Plugin::configPortInfo (clap_id config, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) noexcept
{
    contract.expectMainThread();
    return info != nullptr && Ports::configPortInfo (config, index, isInput, *info);
}

bool Plugin::canApplyPorts (const clap_audio_port_configuration_request_t* requests, std::uint32_t count) noexcept
{
    contract.expectMainThread();
    // Asking while active is no breach of the contract; the answer is simply no.
    return ! active && ports.canApply (requests, count);
}

// [main-thread & !active]
bool Plugin::applyPorts (const clap_audio_port_configuration_request_t* requests, std::uint32_t count)
{
    contract.expectMainThread();
    if (active)
    {
        contract.broken (Contract::activeCall);
        contract.tellHost();
        return false;
    }
    if (! ports.apply (requests, count))
        return false;
    useChannels();
    return true;
}

void Plugin::useChannels()
{
    // Input and output get the same set, as the gate works in place. Both callers refuse an active
    // instance, so the next activate prepares the processor with the new layout.
    const auto set = ports.channels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
}

//==============================================================================
// [main-thread] The editor embedded in the host's X11 window.
bool Plugin::isGuiApiSupported (const char* api, bool isFloating) noexcept
{
    contract.expectMainThread();
    // The names are compared as text, since the host's pointer need not be the one behind our
    // constant.
    return ! isFloating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
}

bool Plugin::preferredGuiApi (const char** api, bool* isFloating) noexcept
{
    contract.expectMainThread();
    if (api == nullptr || isFloating == nullptr)
        return false;
    *api = CLAP_WINDOW_API_X11;
    *isFloating = false;
    return true;
}

// The extension is there for every host, since some decide once, with a bare host of their own,
// whether a plug-in has an editor at all (Qtractor's scan); a host that can run neither JUCE's
// descriptors nor a timer gets no window from create, rather than one that never draws.
bool Plugin::createGui (const char* api, bool isFloating)
{
    contract.expectMainThread();
    return messageLoop.has_value() && isGuiApiSupported (api, isFloating) && window.create();
}

void Plugin::destroyGui()
{
    contract.expectMainThread();
    window.destroy();
}

bool Plugin::guiSize (std::uint32_t* width, std::uint32_t* height) noexcept
{
    contract.expectMainThread();
    if (width == nullptr || height == nullptr)
        return false;
    *width = EditorWindow::width();
    *height = EditorWindow::height();
    return true;
}

bool Plugin::guiResizeHints (clap_gui_resize_hints_t* hints) noexcept
{
    contract.expectMainThread();
    if (hints == nullptr)
        return false;
    *hints = {};
    return true;
}

bool Plugin::setGuiSize (std::uint32_t width, std::uint32_t height) noexcept
{
    contract.expectMainThread();
    // The editor has one fixed size, so anything else is refused, even if it differs by a single
    // pixel; the empty hints above say the same.
    return width == EditorWindow::width() && height == EditorWindow::height();
}

bool Plugin::setGuiParent (const clap_window_t* parent)
{
    contract.expectMainThread();
    return parent != nullptr && window.setParent (*parent);
}

bool Plugin::showGui (bool visible)
{
    contract.expectMainThread();
    return window.setVisible (visible);
}

void Plugin::onFd (int fd)
{
    contract.expectMainThread();
    // An instance that got no loop in init has nothing to pass the call to, so it is ignored;
    // onTimer does the same.
    if (messageLoop.has_value())
        (*messageLoop)->onFd (fd);
}

void Plugin::onTimer (clap_id id)
{
    contract.expectMainThread();
    if (messageLoop.has_value())
        (*messageLoop)->onTimer (id);
}

//==============================================================================
namespace
{
// The entries are matched by position and must follow the field order of clap_plugin_t. The second
// is `plugin_data`, null until the constructor fills it in the instance's copy. The lambdas
// capture nothing, which is what lets them become C function pointers.
const clap_plugin_t pluginTable {
    &descriptor(),
    nullptr,
    [] (const clap_plugin_t* p) { return Plugin::from (p).init(); },
    [] (const clap_plugin_t* p) { Plugin::from (p).destroy(); },
    [] (const clap_plugin_t* p, double rate, std::uint32_t min, std::uint32_t max) { return Plugin::from (p).activate (rate, min, max); },
    [] (const clap_plugin_t* p) { Plugin::from (p).deactivate(); },
    [] (const clap_plugin_t* p) { return Plugin::from (p).startProcessing(); },
    [] (const clap_plugin_t* p) { Plugin::from (p).stopProcessing(); },
    [] (const clap_plugin_t* p) { Plugin::from (p).reset(); },
    [] (const clap_plugin_t* p, const clap_process_t* process) { return process != nullptr ? Plugin::from (p).process (*process) : CLAP_PROCESS_ERROR; },
    [] (const clap_plugin_t* p, const char* id) { return Plugin::from (p).extension (id); },
    [] (const clap_plugin_t* p) { Plugin::from (p).onMainThread(); },
};
} // namespace
} // namespace kov::clap
