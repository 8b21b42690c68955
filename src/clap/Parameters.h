#pragma once

#include "HostProxy.h"
#include "SpscQueue.h"

#include "PluginProcessor.h"

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kov::clap
{
// The gate's six parameters as a CLAP host sees them. The values the audio thread gates with live
// here, in plain units as the processor holds them, so host events apply at their own frame and
// the audio thread never touches JUCE's parameters (setting one calls its listeners under a
// lock). JUCE's parameters stay what the editor and the saved state read: the host's changes reach
// them on the main thread, and the editor's reach the host as output events.
class Parameters : private juce::AudioProcessorListener
{
public:
    static constexpr std::size_t numParameters = 6;
    static constexpr std::size_t numKnobs = 5;

    Parameters (GateProcessor& processor, const HostProxy& host);
    ~Parameters() override;

    Parameters (const Parameters&) = delete;
    Parameters& operator= (const Parameters&) = delete;

    // clap.params, [main-thread]
    bool info (std::uint32_t index, clap_param_info_t& info) const noexcept;
    bool value (clap_id id, double& value) const noexcept;
    bool valueToText (clap_id id, double value, char* text, std::uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;

    // [audio-thread, or main-thread while inactive] One event from the host: a parameter's value
    // or its modulation; anything else, an unknown id or a value that is not finite is ignored.
    void apply (const clap_event_header_t& event) noexcept;
    // The settings and BYPASS in force now, the knobs with their modulation: read once a run.
    kov::dsp::GateSettings settings() const noexcept;
    bool bypassed() const noexcept;
    // The editor's changes since the last call, to the host.
    void sendEditorChanges (const clap_output_events_t& out) noexcept;
    void clearModulation() noexcept;

    // [main-thread] The host's changes into JUCE's parameters, for the editor and the state.
    void showHostChanges();
    // [main-thread] Sets the processor's parameters with `change` (a state or preset load) without
    // reporting each to the host as the editor's, then takes them for the audio.
    template <typename Change>
    void replaceAll (Change&& change)
    {
        showHostChanges();
        {
            const juce::ScopedValueSetter<bool> quiet (applyingHostChange, true);
            change();
        }
        takeProcessorValues();
    }

private:
    struct EditorChange
    {
        enum class Kind : std::uint8_t { gestureBegin, value, gestureEnd };
        Kind kind = Kind::value;
        std::uint8_t index = 0;
        float value = 0.0f;
    };

    // The parameter's index for a CLAP id, or numParameters.
    static std::size_t indexOf (clap_id id) noexcept;
    // What the processor holds once the host sets `value`: limited, snapped, in float.
    static float held (std::size_t index, double value) noexcept;
    void takeProcessorValues() noexcept;
    void queue (EditorChange change);

    // juce::AudioProcessorListener: the editor's changes, [main-thread].
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    GateProcessor& processor;
    const HostProxy& host;
    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
    std::array<std::atomic<float>*, numParameters> processorValues {};

    std::array<std::atomic<float>, numParameters> values {};
    std::array<double, numKnobs> modulation {}; // audio thread
    std::uint32_t modulated = 0;                // a bit per knob with an amount, audio thread
    std::atomic<std::uint32_t> changedByHost { 0 }; // a bit per parameter not yet shown
    SpscQueue<EditorChange, 1024> editorChanges;    // main thread to the audio thread or flush
    bool applyingHostChange = false;                // main thread
};
} // namespace kov::clap
