/*
 * Carries parameter values between a CLAP host, the audio thread and JUCE's parameters, with the
 * atomic array `values` in the middle. Host events go through apply into `values` and mark a bit
 * in `changedByHost`; showHostChanges later takes the marked ones into JUCE. Editor changes arrive
 * as listener callbacks, which write `values` and queue an entry that sendEditorChanges turns into
 * an output event. Modulation is kept apart from the values and added only when settings reads the
 * knobs.
 */
#include "Parameters.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kov::clap
{
namespace
{
// The ids a host stores in its projects: never change them.
struct Row
{
    clap_id id;
    const kov::params::FloatParameter* knob; // null for BYPASS
};

// A row's position is the index used in the processor's parameter list, in `values` and in the bit
// masks. The five knobs come first and BYPASS last, because settings reads 0 to 4 as knobs and
// bypassed reads index numKnobs.
constexpr Row rows[] = {
    { 1, &kov::params::threshold }, { 2, &kov::params::range }, { 3, &kov::params::attack },
    { 4, &kov::params::hold },      { 5, &kov::params::release }, { 6, nullptr },
};
static_assert (std::size (rows) == Parameters::numParameters);

void copyText (const juce::String& text, char* out, std::uint32_t capacity) noexcept
{
    // Our texts are ASCII, so cutting at a byte is cutting at a character.
    const auto* utf8 = text.toRawUTF8();
    // The capacity must be at least 1, which valueToText checks: 0 - 1 would wrap to a huge number
    // and lift the limit. With a capacity of 4, "-12.5" is cut to "-12" and the terminator goes
    // into out[3].
    const auto length = std::min<std::size_t> (std::strlen (utf8), capacity - 1);
    std::memcpy (out, utf8, length);
    out[length] = '\0';
}
} // namespace

Parameters::Parameters (GateProcessor& processorToUse, const HostProxy& hostToUse)
    : processor (processorToUse), host (hostToUse)
{
    const auto& all = processor.getParameters();
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        // The processor's list has to start with these six in table order, each a
        // RangedAudioParameter, since the pointer is used on the next line.
        parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        // The value-tree state owns these atomics, so the pointers last as long as the processor.
        // Keeping them avoids a lookup by string id in the callbacks.
        processorValues[i] = processor.apvts.getRawParameterValue (parameters[i]->paramID);
        jassert (parameters[i]->paramID == (rows[i].knob != nullptr ? rows[i].knob->id : kov::params::bypassId));
    }
    takeProcessorValues();
    processor.addListener (this);
}

Parameters::~Parameters()
{
    // The processor keeps a raw pointer to this listener, so it must outlive this object and
    // forget it here.
    processor.removeListener (this);
}

std::size_t Parameters::indexOf (clap_id id) noexcept
{
    for (std::size_t i = 0; i < numParameters; ++i)
        if (rows[i].id == id)
            return i;
    return numParameters;
}

float Parameters::held (std::size_t index, double value) noexcept
{
    // BYPASS has two states split at one half: 0.49 gives 0 and 0.5 gives 1. Callers pass finite
    // values only, because a NaN compares false with both limits and would come through the clamp
    // unchanged.
    const auto* knob = rows[index].knob;
    if (knob == nullptr)
        return value >= 0.5 ? 1.0f : 0.0f;
    // Limited in double first: a double beyond float's range has no float to become.
    const auto limited = static_cast<float> (std::clamp (value, static_cast<double> (knob->minimum),
                                                         static_cast<double> (knob->maximum)));
    return kov::params::heldValue (*knob, limited);
}

void Parameters::takeProcessorValues() noexcept
{
    // This overwrites every value, so a host change that JUCE has not seen yet would be undone.
    // replaceAll therefore calls showHostChanges first, which matters for a parameter its `change`
    // leaves alone.
    for (std::size_t i = 0; i < numParameters; ++i)
        values[i].store (processorValues[i]->load (std::memory_order_relaxed), std::memory_order_relaxed);
}

//==============================================================================
bool Parameters::info (std::uint32_t index, clap_param_info_t& info) const noexcept
{
    if (index >= numParameters)
        return false;

    const auto& row = rows[index];
    // Clearing first also ends the names: strncpy writes at most sizeof - 1 bytes and adds no
    // terminator to a longer name, so the last byte has to be zero already.
    info = {};
    info.id = row.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (row.knob != nullptr)
    {
        // BYPASS does not get this flag: `modulation` has no slot for it and apply ignores
        // modulation events for its id.
        info.flags |= CLAP_PARAM_IS_MODULATABLE;
        std::strncpy (info.name, row.knob->name, sizeof (info.name) - 1);
        info.min_value = row.knob->minimum;
        info.max_value = row.knob->maximum;
        info.default_value = row.knob->defaultValue;
    }
    else
    {
        info.flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
        std::strncpy (info.name, kov::params::bypassName, sizeof (info.name) - 1);
        info.min_value = 0.0;
        info.max_value = 1.0;
        info.default_value = 0.0;
    }
    return true;
}

bool Parameters::value (clap_id id, double& value) const noexcept
{
    const auto index = indexOf (id);
    if (index == numParameters)
        return false;
    // The value is given without modulation, and it includes host changes that have not reached
    // JUCE's parameters yet.
    value = values[index].load (std::memory_order_relaxed);
    return true;
}

// The texts JUCE's VST3 client shows and reads for the same parameter.
bool Parameters::valueToText (clap_id id, double value, char* text, std::uint32_t capacity) const
{
    const auto index = indexOf (id);
    if (index == numParameters || text == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;
    const auto& parameter = *parameters[index];
    copyText (parameter.getText (parameter.convertTo0to1 (held (index, value)), 128), text, capacity);
    return true;
}

bool Parameters::textToValue (clap_id id, const char* text, double& value) const
{
    const auto index = indexOf (id);
    if (index == numParameters || text == nullptr)
        return false;
    const auto& parameter = *parameters[index];
    // The text becomes a 0 to 1 position, then plain units, then passes through held, so the host
    // receives the value it would read back after setting it.
    const float plain = parameter.convertFrom0to1 (parameter.getValueForText (juce::String::fromUTF8 (text)));
    if (! std::isfinite (plain))
        return false;
    value = held (index, plain);
    return true;
}

//==============================================================================
void Parameters::apply (const clap_event_header_t& event) noexcept
{
    // Type numbers have a meaning only within their space, so this test must come before the type
    // is compared and the event cast.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;

    if (event.type == CLAP_EVENT_PARAM_VALUE && event.size >= sizeof (clap_event_param_value_t))
    {
        const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
        const auto index = indexOf (change.param_id);
        if (index == numParameters || ! std::isfinite (change.value))
            return;
        // The value is stored before its bit is set, and the release pairs with the acquire in
        // showHostChanges, so a bit seen there brings this value or a newer one. Only the step
        // from 0 asks for a callback: if bit 0 is waiting and bit 2 follows, the mask goes from 1
        // to 5 and one request serves both.
        values[index].store (held (index, change.value), std::memory_order_relaxed);
        if (changedByHost.fetch_or (1u << index, std::memory_order_acq_rel) == 0)
            host.requestCallback();
    }
    else if (event.type == CLAP_EVENT_PARAM_MOD && event.size >= sizeof (clap_event_param_mod_t))
    {
        const auto& change = reinterpret_cast<const clap_event_param_mod_t&> (event);
        const auto index = indexOf (change.param_id);
        if (index < numKnobs && std::isfinite (change.amount))
        {
            // The amount replaces the previous one and sets no bit in `changedByHost`, so
            // modulation reaches neither the editor nor the saved state. An amount of exactly 0
            // clears the knob's bit, which lets settings skip it again.
            modulation[index] = change.amount;
            modulated = juce::exactlyEqual (change.amount, 0.0) ? modulated & ~(1u << index) : modulated | (1u << index);
        }
    }
}

kov::dsp::GateSettings Parameters::settings() const noexcept
{
    float knob[numKnobs];
    for (std::size_t i = 0; i < numKnobs; ++i)
        knob[i] = values[i].load (std::memory_order_relaxed);
    // Most blocks are not modulated: the values as they are, with no limiting and snapping.
    if (modulated != 0)
        for (std::size_t i = 0; i < numKnobs; ++i)
            if ((modulated & (1u << i)) != 0)
                knob[i] = held (i, static_cast<double> (knob[i]) + modulation[i]);
    // The order is the table's: threshold, range, attack, hold, release. It has to match the order
    // in which GateSettings is filled.
    return { knob[0], knob[1], knob[2], knob[3], knob[4] };
}

bool Parameters::bypassed() const noexcept
{
    return values[numKnobs].load (std::memory_order_relaxed) >= 0.5f;
}

void Parameters::clearModulation() noexcept
{
    // These members are not atomic, so this must not run alongside apply or settings; activate
    // calls it before it sets `active`.
    modulation.fill (0.0);
    modulated = 0;
}

void Parameters::sendEditorChanges (const clap_output_events_t& out) noexcept
{
    EditorChange change;
    while (editorChanges.pop (change))
    {
        const auto id = rows[change.index].id;
        if (change.kind == EditorChange::Kind::value)
        {
            clap_event_param_value_t event {};
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = id;
            // In CLAP, -1 is the wildcard: the change concerns the whole plug-in and no single
            // note, port, channel or key.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = change.value;
            out.try_push (&out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            const auto type = change.kind == EditorChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                              : CLAP_EVENT_PARAM_GESTURE_END;
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, static_cast<std::uint16_t> (type), 0 };
            event.param_id = id;
            out.try_push (&out, &event.header);
        }
    }
}

//==============================================================================
void Parameters::showHostChanges()
{
    // Reading and clearing in one step loses nothing: an event that lands afterwards finds 0, sets
    // its bit and asks for a new callback.
    const auto changed = changedByHost.exchange (0, std::memory_order_acq_rel);
    if (changed == 0)
        return;

    // setValueNotifyingHost calls this object's listener methods before it returns. Without the
    // flag they would queue the host's own change as an edit and send it back.
    const juce::ScopedValueSetter<bool> quiet (applyingHostChange, true);
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        if ((changed & (1u << i)) != 0)
        {
            auto& parameter = *parameters[i];
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (values[i].load (std::memory_order_relaxed)));
        }
    }
}

void Parameters::queue (EditorChange change)
{
    // A host that never flushes fills the ring; the audio keeps the editor's values regardless.
    editorChanges.push (change);
    // While the host is not processing, no process call empties the ring, so a flush has to be
    // asked for.
    host.requestParameterFlush();
}

void Parameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float)
{
    if (applyingHostChange || index < 0 || index >= (int) numParameters)
        return;
    // JUCE's value-tree state has taken the value already: its raw value is what the
    // processor's own blocks would gate with.
    const float value = processorValues[(std::size_t) index]->load (std::memory_order_relaxed);
    // No bit is set in `changedByHost`, because JUCE already has this value.
    values[(std::size_t) index].store (value, std::memory_order_relaxed);
    queue ({ EditorChange::Kind::value, static_cast<std::uint8_t> (index), value });
}

void Parameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (! applyingHostChange && index >= 0 && index < (int) numParameters)
        queue ({ EditorChange::Kind::gestureBegin, static_cast<std::uint8_t> (index), 0.0f });
}

void Parameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (! applyingHostChange && index >= 0 && index < (int) numParameters)
        queue ({ EditorChange::Kind::gestureEnd, static_cast<std::uint8_t> (index), 0.0f });
}
} // namespace kov::clap
