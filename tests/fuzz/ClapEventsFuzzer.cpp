// libFuzzer target: a host drives an activated, processing instance of the built CLAP with a
// script the input spells (ScriptReader): blocks of 1 to the maximum frames, in place or not,
// carrying parameter values and modulation (our ids and any other, any double: NaN, infinities,
// huge, denormal; at frames in time order, several at one frame), other and damaged events,
// flushes, resets, stops and starts, and deactivation and activation at another rate, size and
// channel count. After every call:
// - process answers CONTINUE, the output is finite, no louder than the input at any sample, and
//   the input itself wherever BYPASS is on (from its event's frame);
// - each value read through params.get_value is finite and within its range; one the host set
//   since the last reading is its last finite value, limited and snapped (BYPASS on from 0.5);
//   any other is exactly what it was (modulation, NaN, infinities, unknown ids, other events,
//   resets and reactivation change none);
// - the state saved holds the values get_value reads (so modulation never reaches it) and is the
//   same bytes as the last save when no value was set in between; at the end, loaded into another
//   instance, it gives the same settings and that instance saves the same bytes.
// The host here runs its audio-thread calls on the main thread, marked as the audio thread, so
// every input replays alike.

#include "ClapFuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace
{
namespace cf = kov::fuzz::clap;
using kov::fuzz::require;

constexpr std::uint32_t signalLength = 1 << 15;
constexpr std::uint32_t startBlock = kov::fuzz::blockSize;

// The host, its two instances and what the checks remember.
struct Session
{
    std::unique_ptr<kov::host::ClapInstance> gate = cf::makeInstance();
    std::unique_ptr<kov::host::ClapInstance> reader = cf::makeInstance(); // loads what `gate` saves
    const clap_plugin_audio_ports_config_t* configs = gate->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    std::vector<std::uint8_t> freshState;

    // Loud bursts that decay, quiet noise, silence and a steady tone, on two channels, so any
    // threshold and times meet levels on both sides of them within a few blocks.
    std::vector<float> signal[2];
    std::vector<float> scratch[2];
    kov::host::ClapEvents events { 1024 };

    double rate = kov::fuzz::sampleRate;
    std::uint32_t maxFrames = startBlock;
    std::uint32_t channels = 2;

    // The checks' memory within one input.
    cf::Values lastRead {};
    std::array<std::optional<double>, cf::numParameters> setSinceRead;
    std::optional<std::vector<std::uint8_t>> lastSaved;
    bool setSinceSave = false;
    std::uint32_t signalPosition = 0;

    Session()
    {
        require (configs != nullptr && configs->select != nullptr);
        juce::Random random (7);
        for (auto& ch : signal)
            ch.resize (signalLength);
        for (std::uint32_t i = 0; i < signalLength; ++i)
        {
            const auto segment = (i / 2048) % 4;
            const float t = (float) (i % 2048) / 2048.0f;
            const float noise = 1.0e-5f * (2.0f * random.nextFloat() - 1.0f);
            const float tone = std::sin (0.07f * (float) i);
            const float sample = segment == 0   ? 0.9f * std::exp (-6.0f * t) * tone + noise
                                 : segment == 1 ? noise
                                 : segment == 2 ? 0.0f
                                                : 0.05f * tone;
            signal[0][i] = sample;
            signal[1][i] = -0.7f * sample + noise;
        }
        for (auto& ch : scratch)
            ch.resize (cf::largestBlock);

        require (gate->activate (rate, 1, maxFrames));
        onAudioThread ([this] { require (gate->startProcessing()); });
        auto saved = gate->saveState();
        require (saved.has_value());
        freshState = std::move (*saved);
    }

    template <typename Work>
    static void onAudioThread (Work&& work)
    {
        const kov::host::ClapHost::AudioThreadScope audio;
        work();
    }

    // Each input starts from the same place: 48 kHz stereo, blocks up to 512, no modulation, the
    // gate's state emptied, a fresh instance's values.
    void begin()
    {
        if (rate != kov::fuzz::sampleRate || maxFrames != startBlock || channels != 2)
            reactivate (kov::fuzz::sampleRate, startBlock, false);
        events.clear();
        for (std::size_t i = 0; i + 1 < cf::numParameters; ++i)
            events.pushParamMod (0, cf::idOf (i), 0.0);
        onAudioThread ([this] {
            gate->reset();
            gate->flush (&events);
        });
        require (gate->loadState (freshState));
        lastRead = cf::values (*gate);
        setSinceRead.fill (std::nullopt);
        lastSaved.reset();
        setSinceSave = true;
        signalPosition = 0;
    }

    void reactivate (double newRate, std::uint32_t newMaxFrames, bool mono)
    {
        onAudioThread ([this] { gate->stopProcessing(); });
        gate->deactivate();
        require (configs->select (&gate->plugin(), mono ? 1 : 0));
        require (gate->activate (newRate, 1, newMaxFrames));
        onAudioThread ([this] { require (gate->startProcessing()); });
        rate = newRate;
        maxFrames = newMaxFrames;
        channels = mono ? 1 : 2;
    }

    // The events of one block or flush, into `events`, in time order. A value event remembers
    // what it set, for the next reading.
    void readEvents (cf::ScriptReader& script, std::uint32_t frames)
    {
        events.clear();
        const std::uint32_t count = script.byte() % cf::eventsPerCall;
        std::uint32_t time = 0;
        for (std::uint32_t n = 0; n < count; ++n)
        {
            const auto kind = script.byte();
            const auto id = script.id();
            time = std::min (time + (std::uint32_t (script.byte()) * frames >> 8), frames - 1);
            const double value = script.value (id);
            switch (kind % 8)
            {
                case 0: case 1: case 2:
                    require (events.pushParamValue (time, id, value));
                    if (id >= 1 && id <= cf::numParameters && std::isfinite (value))
                    {
                        setSinceRead[id - 1] = value;
                        setSinceSave = true;
                    }
                    break;
                case 3: case 4: case 5:
                    require (events.pushParamMod (time, id, value));
                    break;
                case 6:
                    if ((kind & 8) != 0)
                        require (events.pushGesture (time, id, (kind & 16) != 0));
                    else
                    {
                        clap_event_note_t note {};
                        note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
                        note.note_id = -1;
                        note.key = 60;
                        note.velocity = value;
                        require (events.push (note.header));
                    }
                    break;
                default:
                {
                    // A value event from another event space, or one whose size says it is shorter
                    // than a value or modulation event.
                    clap_event_param_value_t change {};
                    const bool modulation = (kind & 8) != 0;
                    change.header = { sizeof (change), time, CLAP_CORE_EVENT_SPACE_ID,
                                      static_cast<std::uint16_t> (modulation ? CLAP_EVENT_PARAM_MOD : CLAP_EVENT_PARAM_VALUE), 0 };
                    if ((kind & 16) != 0)
                        change.header.space_id = static_cast<std::uint16_t> (1 + (kind >> 5));
                    else
                        change.header.size = static_cast<std::uint32_t> (sizeof (clap_event_header_t) + (kind >> 5));
                    change.param_id = id;
                    change.note_id = change.port_index = change.channel = change.key = -1;
                    change.value = value;
                    require (events.push (change.header));
                    break;
                }
            }
        }
    }

    void process (cf::ScriptReader& script)
    {
        const auto frames = 1u + script.u16() % maxFrames;
        const bool inPlace = (script.byte() & 1) != 0;
        readEvents (script, frames);

        if (signalPosition + frames > signalLength)
            signalPosition = 0;
        const float* in[2] = { signal[0].data() + signalPosition, signal[1].data() + signalPosition };
        float* out[2] = { scratch[0].data(), scratch[1].data() };
        if (inPlace)
            for (std::uint32_t ch = 0; ch < channels; ++ch)
                std::copy_n (in[ch], frames, out[ch]);

        const float* const* source = inPlace ? static_cast<const float* const*> (out) : in;
        clap_process_status status = CLAP_PROCESS_ERROR;
        onAudioThread ([&] { status = gate->process (source, out, channels, frames, &events); });
        require (status == CLAP_PROCESS_CONTINUE);

        // BYPASS over the block, as its events set it from their frames.
        bool bypassed = lastRead[cf::bypassIndex] == 1.0;
        std::size_t next = 0;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            for (; next < events.size() && events.at (next)->time <= i; ++next)
            {
                const auto* e = events.at (next);
                if (e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE
                    || e->size < sizeof (clap_event_param_value_t))
                    continue;
                const auto& change = reinterpret_cast<const clap_event_param_value_t&> (*e);
                if (change.param_id == cf::idOf (cf::bypassIndex) && std::isfinite (change.value))
                    bypassed = change.value >= 0.5;
            }
            for (std::uint32_t ch = 0; ch < channels; ++ch)
            {
                const float x = in[ch][i], y = out[ch][i];
                require (std::isfinite (y) && std::abs (y) <= std::abs (x));
                if (bypassed)
                    require (std::memcmp (&x, &y, sizeof (float)) == 0);
            }
        }
        signalPosition += frames;
    }

    void flush (cf::ScriptReader& script)
    {
        readEvents (script, 1);
        onAudioThread ([this] { gate->flush (&events); });
    }

    void checkValues()
    {
        const auto now = cf::values (*gate);
        cf::requireWithinRanges (now);
        for (std::size_t i = 0; i < cf::numParameters; ++i)
        {
            if (! setSinceRead[i].has_value())
                require (std::memcmp (&now[i], &lastRead[i], sizeof (double)) == 0);
            else if (i == cf::bypassIndex)
                require (now[i] == (*setSinceRead[i] >= 0.5 ? 1.0 : 0.0));
            else
                require (cf::heldNear (i, *setSinceRead[i], now[i]));
        }
        lastRead = now;
        setSinceRead.fill (std::nullopt);
    }

    void checkState()
    {
        auto saved = gate->saveState();
        require (saved.has_value() && ! cf::holdsOtherValues (*saved, lastRead));
        if (lastSaved.has_value() && ! setSinceSave)
            require (*saved == *lastSaved);
        lastSaved = std::move (saved);
        setSinceSave = false;
    }

    // Once an input: loading takes most of a state check's time.
    void checkStateReadsBack()
    {
        checkState();
        require (reader->loadState (*lastSaved));
        require (cf::sameSettings (cf::values (*reader), lastRead));
        const auto again = reader->saveState();
        require (again.has_value() && *again == *lastSaved);
    }

    void run (const std::uint8_t* data, std::size_t size)
    {
        begin();
        cf::ScriptReader script (data, size);
        while (! script.done())
        {
            switch (cf::opOf (script.byte()))
            {
                case cf::Op::process: process (script); break;
                case cf::Op::flush: flush (script); break;
                case cf::Op::reset: onAudioThread ([this] { gate->reset(); }); break;
                case cf::Op::reactivate:
                {
                    const double newRate = cf::rates[script.byte() % std::size (cf::rates)];
                    const auto newMaxFrames = 1u + script.u16() % cf::largestBlock;
                    reactivate (newRate, newMaxFrames, (script.byte() & 1) != 0);
                    break;
                }
                case cf::Op::restart:
                    onAudioThread ([this] {
                        gate->stopProcessing();
                        require (gate->startProcessing());
                    });
                    break;
                case cf::Op::save: checkState(); break;
                case cf::Op::mainLoop: kov::host::ClapHost::runMainLoopOnce (0); break;
            }
            checkValues();
        }
        checkStateReadsBack();

        // What the blocks asked of the main thread, as a host's loop runs it; no complaint from
        // the plug-in about how this host called it, and no host call of its own out of place.
        kov::host::ClapHost::runMainLoopOnce (0);
        checkValues();
        require (gate->host().logs().empty() && reader->host().logs().empty());
        require (gate->host().misplacedCalls().empty() && reader->host().misplacedCalls().empty());
    }
};

// Never destroyed: libFuzzer leaves through exit(), after the plug-in's statics may be gone.
Session* session = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    session = new Session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    session->run (data, size);
    return 0;
}
