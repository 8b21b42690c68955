#pragma once

#include "ClapHost.h"
#include "FuzzSupport.h"
#include "Vst3ComponentState.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the two CLAP fuzzers share: the built .clap loaded as a host loads it, the six parameters
// as a host reads them, a state stream that hands bytes over in pieces, and the byte layouts of
// both fuzzers' inputs, with writers the seed tool uses so its seeds read as they were meant.
namespace kov::fuzz::clap
{
constexpr std::size_t numParameters = std::size (kov::test::lv2::parameters);
constexpr std::size_t bypassIndex = numParameters - 1;

// CLAP ids are the parameters' places in the table, from 1.
constexpr clap_id idOf (std::size_t index) noexcept { return static_cast<clap_id> (index + 1); }

using Values = std::array<double, numParameters>;

// The module, opened once; never closed (libFuzzer leaves through exit()).
inline const kov::host::ClapModule& module()
{
    static const kov::host::ClapModule* const opened = [] {
        std::string error;
        auto loaded = kov::host::ClapModule::open (kov::host::builtClapFile(), error);
        require (loaded != nullptr);
        return loaded.release();
    }();
    return *opened;
}

// An instance with a host that offers what Bitwig Studio and REAPER offer.
inline std::unique_ptr<kov::host::ClapInstance> makeInstance()
{
    std::string error;
    auto instance = kov::host::ClapInstance::create (module(), kov::host::ClapHost::Offer::likeBitwigAndReaper(), error);
    require (instance != nullptr);
    return instance;
}

// The six values through params.get_value.
inline Values values (const kov::host::ClapInstance& instance)
{
    Values read {};
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto value = instance.paramValue (idOf (i));
        require (value.has_value());
        read[i] = *value;
    }
    return read;
}

inline bool sameBits (const Values& a, const Values& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (Values)) == 0;
}

// Finite, within the parameter's range, BYPASS exactly off or on.
inline void requireWithinRanges (const Values& read)
{
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto& row = kov::test::lv2::parameters[i];
        require (std::isfinite (read[i]) && read[i] >= row.minimum && read[i] <= row.maximum);
    }
    require (read[bypassIndex] == 0.0 || read[bypassIndex] == 1.0);
}

// A knob a host set to `value`: limited to the range and on the grid, within rounding of the
// nearest grid point (the parameter's skew brings float error of a few ulps).
inline bool heldNear (std::size_t index, double value, double held)
{
    const auto& row = kov::test::lv2::parameters[index];
    const double limited = std::clamp (value, (double) row.minimum, (double) row.maximum);
    const double slack = 1.0e-4 * std::max (1.0, std::abs (limited));
    const double nearestGridPoint = row.minimum + row.step * std::round ((held - row.minimum) / row.step);
    return std::abs (held - limited) <= 0.5 * row.step + slack && std::abs (held - nearestGridPoint) <= slack;
}

// The same setting, as two loads of one state may give it: JUCE leaves a parameter as it is
// when the stored value is approximately the one it has.
inline bool sameSettings (const Values& a, const Values& b)
{
    for (std::size_t i = 0; i < numParameters; ++i)
        if (! juce::approximatelyEqual ((float) a[i], (float) b[i]))
            return false;
    return a[bypassIndex] == b[bypassIndex];
}

// Whether a state the plug-in saved holds, for some parameter, a child whose value is missing or
// other than the one the parameter has (as floats, by JUCE's approximate equality). JUCE's
// value-tree state writes a parameter's value back into its child only when the parameter moved,
// and into the last child of its id only: a loaded value that the parameter limits or snaps to
// the value it already had stays in the child as it came (or missing), and so does every earlier
// child of the same id. The settings are right, but the bytes depend on what the instance held
// before, so a fresh instance loading them may save others (regression-kept-off-grid-range.state;
// see docs/testing.md).
inline bool holdsOtherValues (const std::vector<std::uint8_t>& saved, const Values& held)
{
    const auto bytes = kov::host::processorBytesOf (juce::MemoryBlock (saved.data(), saved.size()));
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    for (const auto& child : tree)
        for (std::size_t i = 0; i < numParameters; ++i)
            if (child.getProperty ("id").toString() == kov::test::lv2::parameters[i].id
                && (! child.hasProperty ("value")
                    || ! juce::approximatelyEqual ((float) static_cast<double> (child.getProperty ("value")), (float) held[i])))
                return true;
    return false;
}

//==============================================================================
// How a stream moves bytes: all that is asked, one size every time, three sizes in turn, or sizes
// from a small generator; and whether it fails (-1) at a byte offset.
struct StreamPlan
{
    static constexpr std::size_t headerSize = 6;
    enum class Pieces : std::uint8_t { whole, oneSize, threeSizes, scattered };

    Pieces pieces = Pieces::whole;
    bool fails = false;
    std::array<std::uint8_t, 3> sizes {}; // each piece is one more than its byte
    std::uint16_t failAt = 0;             // modulo the stream's length plus one

    // From the first headerSize bytes of an input (missing ones read as zero).
    static StreamPlan read (const std::uint8_t* data, std::size_t size) noexcept
    {
        std::array<std::uint8_t, headerSize> h {};
        std::memcpy (h.data(), data, std::min (size, headerSize));
        StreamPlan plan;
        plan.pieces = static_cast<Pieces> (h[0] & 3);
        plan.fails = (h[0] & 4) != 0;
        plan.sizes = { h[1], h[2], h[3] };
        plan.failAt = static_cast<std::uint16_t> (h[4] | (h[5] << 8));
        return plan;
    }

    std::array<std::uint8_t, headerSize> header() const noexcept
    {
        return { static_cast<std::uint8_t> (static_cast<std::uint8_t> (pieces) | (fails ? 4 : 0)),
                 sizes[0], sizes[1], sizes[2],
                 static_cast<std::uint8_t> (failAt & 0xff), static_cast<std::uint8_t> (failAt >> 8) };
    }
};

class PieceSizes
{
public:
    explicit PieceSizes (const StreamPlan& planToUse) noexcept
        : plan (planToUse), state ((std::uint32_t (plan.sizes[0]) | std::uint32_t (plan.sizes[1]) << 8 | std::uint32_t (plan.sizes[2]) << 16) | 1u)
    {
    }

    std::uint64_t next() noexcept
    {
        switch (plan.pieces)
        {
            case StreamPlan::Pieces::whole: return std::numeric_limits<std::uint64_t>::max();
            case StreamPlan::Pieces::oneSize: return plan.sizes[0] + 1u;
            case StreamPlan::Pieces::threeSizes: return plan.sizes[turn++ % 3] + 1u;
            case StreamPlan::Pieces::scattered:
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                return 1u + state % 97u;
        }
        return 1;
    }

private:
    StreamPlan plan;
    std::uint32_t state;
    std::uint32_t turn = 0;
};

// The host's side of clap.state's load: `size` bytes in the plan's pieces, then 0 (the end), or
// -1 at the plan's offset.
struct SplitInStream
{
    SplitInStream (const std::uint8_t* data, std::size_t size, const StreamPlan& plan) noexcept
        : bytes (data), length (size), pieces (plan)
    {
        if (plan.fails)
            failAt = plan.failAt % (size + 1);
    }

    const std::uint8_t* bytes;
    std::size_t length;
    PieceSizes pieces;
    std::optional<std::size_t> failAt;
    std::size_t position = 0;
    bool ended = false, failed = false;

    clap_istream_t stream { this, [] (const clap_istream_t* s, void* buffer, std::uint64_t asked) -> std::int64_t {
                               auto& self = *static_cast<SplitInStream*> (s->ctx);
                               if (self.failed || (self.failAt && self.position >= *self.failAt))
                               {
                                   self.failed = true;
                                   return -1;
                               }
                               auto n = std::min<std::uint64_t> ({ asked, self.length - self.position, self.pieces.next() });
                               if (self.failAt)
                                   n = std::min<std::uint64_t> (n, *self.failAt - self.position);
                               if (n == 0)
                               {
                                   self.ended = true;
                                   return 0;
                               }
                               std::memcpy (buffer, self.bytes + self.position, n);
                               self.position += n;
                               return static_cast<std::int64_t> (n);
                           } };
};

// The host's side of clap.state's save: takes the plan's pieces, fails (-1) at its offset, which
// lies within what the plug-in has to write.
struct SplitOutStream
{
    SplitOutStream (const StreamPlan& plan, std::size_t expectedLength) noexcept : pieces (plan)
    {
        if (plan.fails)
            failAt = plan.failAt % std::max<std::size_t> (expectedLength, 1);
    }

    PieceSizes pieces;
    std::optional<std::size_t> failAt;
    std::vector<std::uint8_t> bytes;

    clap_ostream_t stream { this, [] (const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                               auto& self = *static_cast<SplitOutStream*> (s->ctx);
                               if (self.failAt && self.bytes.size() >= *self.failAt)
                                   return -1;
                               auto n = std::min<std::uint64_t> (size, self.pieces.next());
                               if (self.failAt)
                                   n = std::min<std::uint64_t> (n, *self.failAt - self.bytes.size());
                               const auto* from = static_cast<const std::uint8_t*> (buffer);
                               self.bytes.insert (self.bytes.end(), from, from + n);
                               return static_cast<std::int64_t> (n);
                           } };
};

inline const clap_plugin_state_t& stateExtension (const kov::host::ClapInstance& instance)
{
    const auto* state = instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    require (state != nullptr && state->save != nullptr && state->load != nullptr);
    return *state;
}

//==============================================================================
// The events fuzzer's input: a script of host calls, one after another, each an operation byte
// and its arguments. Bytes past the end read as zero; the script ends with its bytes.
enum class Op : std::uint8_t
{
    process,      // 0-8 of 16: the commonest
    flush = 9,    // 9-10
    reset = 11,
    reactivate = 12, // deactivate, choose stereo or mono, activate at another rate and size, start
    restart = 13,    // stop_processing, start_processing
    save = 14,       // the state checks
    mainLoop = 15,   // the host's main loop, once
};

inline Op opOf (std::uint8_t byte) noexcept
{
    const auto op = byte % 16;
    if (op <= 8)
        return Op::process;
    if (op <= 10)
        return Op::flush;
    return static_cast<Op> (op);
}

// Event kinds, by their byte: modulo 8, 0-2 a value, 3-5 a modulation, 6 an event of another
// type (with bit 3 a gesture, its end without bit 4; else a note), 7 a damaged parameter event
// (with bit 4 from another event space, else shorter than its type; a modulation with bit 3).
namespace kinds
{
constexpr std::uint8_t value = 0, modulation = 3, note = 6, gestureBegin = 6 | 8 | 16, gestureEnd = 6 | 8,
                       shortValue = 7, foreignValue = 7 | 16, foreignModulation = 7 | 8 | 16;
} // namespace kinds

// Values, by their selector byte modulo 8.
enum class ValueKind : std::uint8_t
{
    inRange,   // u16: a fraction of the parameter's range (0..1 for an unknown id)
    rawBits,   // 8 bytes: any double
    special,   // the selector's upper bits: NaN, infinities, the largest and smallest doubles...
    nearEnd,   // byte: at or just beyond an end of the range
    gridPoint, // u16: a point of the grid, maybe half a step off
    power,     // byte: +-10^n, n from -320 to 315 (the largest are infinite)
    denormal,  // u16: a multiple of the smallest denormal
    wide,      // u16: anywhere in three times the range around it (modulation amounts)
};

inline const double specialValues[] = {
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::signaling_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    0.0,
    -0.0,
    0.5,
    1.0,
    (double) std::numeric_limits<float>::max() * 2.0,
    -(double) std::numeric_limits<float>::max() * 2.0,
    std::nextafter (0.5, 0.0),
    1.0e-300,
    (double) std::numeric_limits<std::int64_t>::max(),
    (double) std::numeric_limits<float>::denorm_min(),
};

class ScriptReader
{
public:
    ScriptReader (const std::uint8_t* data, std::size_t size) noexcept : bytes (data), length (size) {}

    bool done() const noexcept { return position >= length; }
    std::uint8_t byte() noexcept { return position < length ? bytes[position++] : 0; }
    std::uint16_t u16() noexcept { return static_cast<std::uint16_t> (byte() | (byte() << 8)); }
    std::uint32_t u32() noexcept { return std::uint32_t (u16()) | std::uint32_t (u16()) << 16; }
    double f64() noexcept
    {
        std::uint64_t bits = std::uint64_t (u32()) | std::uint64_t (u32()) << 32;
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    // An id: one of ours for a byte below 240, else the next four bytes, any id at all.
    clap_id id() noexcept
    {
        const auto b = byte();
        return b < 240 ? idOf (b % numParameters) : u32();
    }

    double value (clap_id id) noexcept
    {
        const auto selector = byte();
        const bool ours = id >= 1 && id <= numParameters;
        const auto& row = kov::test::lv2::parameters[ours ? id - 1 : 0];
        const double low = ours ? row.minimum : 0.0, high = ours ? row.maximum : 1.0, step = ours ? row.step : 0.5;
        switch (static_cast<ValueKind> (selector % 8))
        {
            case ValueKind::inRange: return low + (high - low) * (u16() / 65535.0);
            case ValueKind::rawBits: return f64();
            case ValueKind::special: return specialValues[(selector / 8) % std::size (specialValues)];
            case ValueKind::nearEnd:
            {
                const auto b = byte();
                const double end = (b & 1) != 0 ? high : low;
                const double offsets[] = { 0.0, 1.0e-9, -1.0e-9, 0.5 * step, -0.5 * step, 1.0, -1.0, 1.0e-3 };
                return end + offsets[(b >> 1) % std::size (offsets)];
            }
            case ValueKind::gridPoint:
            {
                const auto k = u16();
                const double points = std::floor ((high - low) / step) + 1.0;
                const double offset = (k & 1) != 0 ? 0.5 * step : 0.0;
                return low + step * std::fmod ((double) (k >> 1), points) + offset;
            }
            case ValueKind::power:
            {
                const auto b = byte();
                return ((b & 1) != 0 ? -1.0 : 1.0) * std::pow (10.0, (double) (b >> 1) * 5.0 - 320.0);
            }
            case ValueKind::denormal: return std::numeric_limits<double>::denorm_min() * (double) (int16_t) u16();
            case ValueKind::wide: return low - (high - low) + 3.0 * (high - low) * (u16() / 65535.0);
        }
        return 0.0;
    }

private:
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t position = 0;
};

// Rates a reactivation chooses from, by a byte modulo 16: the common ones and odd ones that are
// still above zero.
inline constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 192000.0, 88200.0, 11025.0,
                                    1.0,     384000.0, 32000.0, 1000.0, 705600.0, 0.5, 44100.5, 1.0e6 };
constexpr std::uint32_t largestBlock = 4096;
// Events per block or flush: the count byte modulo this.
constexpr std::uint8_t eventsPerCall = 32;

// Writes scripts for the seed tool, in the layout ScriptReader reads.
class ScriptWriter
{
public:
    struct Event
    {
        std::uint8_t kind; // kinds::
        clap_id id;
        std::uint8_t delta; // the time since the previous event, in 256ths of the block
        double value;       // exactly, as raw bits
    };

    ScriptWriter& process (std::uint16_t frames, bool inPlace, const std::vector<Event>& events)
    {
        put (0);
        put16 (static_cast<std::uint16_t> (frames - 1));
        put (inPlace ? 1 : 0);
        putEvents (events);
        return *this;
    }
    ScriptWriter& flush (const std::vector<Event>& events)
    {
        put (static_cast<std::uint8_t> (Op::flush));
        putEvents (events);
        return *this;
    }
    ScriptWriter& reactivate (std::uint8_t rateIndex, std::uint16_t maxFrames, bool mono)
    {
        put (static_cast<std::uint8_t> (Op::reactivate));
        put (rateIndex);
        put16 (static_cast<std::uint16_t> (maxFrames - 1));
        put (mono ? 1 : 0);
        return *this;
    }
    ScriptWriter& op (Op o)
    {
        put (static_cast<std::uint8_t> (o));
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const noexcept { return script; }

private:
    void put (std::uint8_t b) { script.push_back (b); }
    void put16 (std::uint16_t v)
    {
        put (static_cast<std::uint8_t> (v & 0xff));
        put (static_cast<std::uint8_t> (v >> 8));
    }
    void putEvents (const std::vector<Event>& events)
    {
        require (events.size() < eventsPerCall);
        put (static_cast<std::uint8_t> (events.size()));
        for (const auto& e : events)
        {
            put (e.kind);
            if (e.id >= 1 && e.id <= numParameters)
                put (static_cast<std::uint8_t> (e.id - 1));
            else
            {
                put (255);
                put16 (static_cast<std::uint16_t> (e.id & 0xffff));
                put16 (static_cast<std::uint16_t> (e.id >> 16));
            }
            put (e.delta);
            put (static_cast<std::uint8_t> (ValueKind::rawBits));
            std::uint64_t bits;
            std::memcpy (&bits, &e.value, sizeof (bits));
            for (int i = 0; i < 8; ++i)
                put (static_cast<std::uint8_t> (bits >> (8 * i)));
        }
    }

    std::vector<std::uint8_t> script;
};

} // namespace kov::fuzz::clap
