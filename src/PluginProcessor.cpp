#include "PluginProcessor.h"

#include "Params.h"
#include "PluginEditor.h"
#include "Presets.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

namespace
{
// exp10f is a GNU extension; Apple's libm names it __exp10f.
inline float exp10Single (float x) noexcept
{
#if defined(__APPLE__)
    return __exp10f (x);
#else
    return exp10f (x);
#endif
}

// One-pole coefficient for a time constant of ms milliseconds. The period is formed in double
// in this order and rounded once, so every build and host gets the same bits.
inline float timeCoefficient (float ms, double sampleRate) noexcept
{
    const auto periodSamples = static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate);
    return expf (-1.0f / periodSamples);
}

// Truncates toward zero like a plain cast, but saturates instead of being undefined
// for out-of-range or NaN hold times.
inline int toSampleCount (double samples) noexcept
{
    if (! (samples > static_cast<double> (INT_MIN)))
        return std::isnan (samples) ? 0 : INT_MIN;
    if (samples >= static_cast<double> (INT_MAX))
        return INT_MAX;
    return static_cast<int> (samples);
}

// ValueTree::readFromData believes every count in the bytes: one damaged byte can make it
// reserve billions of child slots, grow an array to billions of elements or loop over billions
// of properties, and deep nesting recurses until the stack runs out. So a state is walked here
// first and refused if any count is more than the remaining bytes could hold, a value is of a
// kind our state never holds, or it nests deeper than ours ever does. Bytes that simply end
// early are no danger: the reader returns what it could read, and that part is applied.
class SavedStateCheck
{
public:
    SavedStateCheck (const void* data, int size) noexcept
        : next (static_cast<const unsigned char*> (data)), remaining (static_cast<size_t> (size)) {}

    bool isSafeToRead() noexcept
    {
        readTree (0);
        return ! refused;
    }

private:
    static constexpr int maximumDepth = 4;      // ours: the parameters and a child for each
    static constexpr int smallCountAllowance = 64; // so a state cut short is never refused for its counts

    // Each step returns false to stop the walk: either the bytes ended (fine) or `refused` is set.
    bool readTree (int depth) noexcept
    {
        int numProperties = 0, numChildren = 0;

        if (depth > maximumDepth)
            return refuse();
        if (! readName() || ! readCount (numProperties, 3)) // name + value: 3 bytes at least
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! readName() || ! readValue())
                return false;

        if (! readCount (numChildren, 4)) // type, property count, child count: 4 bytes at least
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! readTree (depth + 1))
                return false;

        return true;
    }

    bool refuse() noexcept
    {
        refused = true;
        return false;
    }

    // A non-empty UTF-8 string with its terminating zero (a name cut off by the end is fine).
    bool readName() noexcept
    {
        if (remaining == 0)
            return false;
        const auto* end = static_cast<const unsigned char*> (std::memchr (next, 0, remaining));
        if (end == nullptr)
            return skip (remaining);
        if (end == next)
            return refuse();
        return skip (static_cast<size_t> (end - next) + 1);
    }

    // OutputStream::writeCompressedInt's form: a byte with the length (top bit: negative), then
    // that many little-endian bytes. Counts and sizes are never negative.
    bool readCompressedInt (int& value) noexcept
    {
        if (remaining == 0)
            return false;

        const auto length = static_cast<size_t> (next[0] & 0x7f);
        if ((next[0] & 0x80) != 0 || length > 4)
            return refuse();
        if (remaining < 1 + length)
            return skip (remaining);

        std::uint32_t number = 0;
        for (size_t i = 0; i < length; ++i)
            number |= static_cast<std::uint32_t> (next[1 + i]) << (8 * i);

        if (number > static_cast<std::uint32_t> (INT_MAX))
            return refuse();

        value = static_cast<int> (number);
        return skip (1 + length);
    }

    bool readCount (int& count, size_t minimumBytesEach) noexcept
    {
        if (! readCompressedInt (count))
            return false;
        if (count > smallCountAllowance && static_cast<size_t> (count) > remaining / minimumBytesEach)
            return refuse();
        return true;
    }

    // var::writeToStream's form: a size, then a type byte and size - 1 bytes of value. Only the
    // plain types a parameter's id or value can take; arrays and binary blobs are never ours.
    bool readValue() noexcept
    {
        int size = 0;
        if (! readCompressedInt (size))
            return false;
        if (size == 0)
            return true; // no value
        if (remaining == 0)
            return false;

        const auto bytes = static_cast<size_t> (size);
        switch (next[0])
        {
            case 1:          return bytes == 5 ? skip (bytes) : refuse(); // int
            case 2: case 3:  return bytes == 1 ? skip (bytes) : refuse(); // true, false
            case 4: case 6:  return bytes == 9 ? skip (bytes) : refuse(); // double, int64
            case 5:          return skip (bytes);                          // string: read up to the end
            default:         return refuse();
        }
    }

    // Past the end means the bytes ended: the walk stops there without refusing.
    bool skip (size_t count) noexcept
    {
        if (count > remaining)
        {
            next += remaining;
            remaining = 0;
            return false;
        }
        next += count;
        remaining -= count;
        return true;
    }

    const unsigned char* next;
    size_t remaining;
    bool refused = false;
};

// The framework finds a child's parameter by turning its "id" into text, and the text of a NaN
// number is undefined behaviour; the gate must never see a non-finite value. Our own state holds
// each id as text and only finite numbers, so a child whose id is anything else is dropped (the
// other parameters still come back, as from a state cut short), and a non-finite number is
// dropped wherever it stands: a "value" then counts as missing and its parameter takes its default.
void keepOnlyWhatOurStateHolds (juce::ValueTree& tree, bool isRoot)
{
    static const juce::Identifier id ("id"), value ("value");

    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        const auto& property = tree.getProperty (name);
        const bool finite = name == value ? std::isfinite (static_cast<double> (property))
                                          : ! property.isDouble() || std::isfinite (static_cast<double> (property));
        if (! finite)
            tree.removeProperty (name, nullptr);
    }

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (isRoot && child.hasProperty (id) && ! child.getProperty (id).isString())
            tree.removeChild (i, nullptr);
        else
            keepOnlyWhatOurStateHolds (child, false);
    }
}

constexpr float envelopeTimeMs = 5.0f;
constexpr float minimumAttackMs = 0.1f;
constexpr float minimumReleaseMs = 1.0f;
constexpr float minimumReportedGain = 0.000001f; // 120 dB
} // namespace

GateProcessor::GateProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    thresholdParam = apvts.getRawParameterValue (Params::ID::threshold);
    rangeParam = apvts.getRawParameterValue (Params::ID::range);
    attackParam = apvts.getRawParameterValue (Params::ID::attack);
    holdParam = apvts.getRawParameterValue (Params::ID::hold);
    releaseParam = apvts.getRawParameterValue (Params::ID::release);
    bypassParam = apvts.getRawParameterValue (Params::ID::bypass);

    // The value-tree state starts each raw value from a round trip through the normalised
    // default, which is off in the last bits (a 50 ms hold reads 49.9999962). Start from the
    // declared default itself, so a fresh instance gates exactly like one set by hand.
    for (auto* parameter : getParameters())
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            apvts.getRawParameterValue (floatParameter->paramID)->store (floatParameter->get());
}

const juce::String GateProcessor::getName() const { return "KOV GATE"; }

void GateProcessor::prepareToPlay (double newSampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    holdCounter = 0;
}

void GateProcessor::releaseResources() {}

double GateProcessor::getTailLengthSeconds() const { return 0.0; }
bool GateProcessor::acceptsMidi() const { return false; }
bool GateProcessor::producesMidi() const { return false; }
bool GateProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* GateProcessor::createEditor()
{
    return new GateEditor (*this);
}

bool GateProcessor::hasEditor() const { return true; }

bool GateProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return in == out;
}

//==============================================================================
namespace
{
inline bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

inline bool sameBits (double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}

// The gate's state and settings for one block, held in locals so nothing is re-read through
// `this` per sample. next() is the per-sample rule: envelope, hold, target, gain.
struct Recursion
{
    float envelope, gain;
    int holdCounter;
    const float envelopeCoeff, threshold, floorGain, attack, release;
    const int holdSamples;

    // An infinite sample would pin the envelope at infinity and the gate open for good;
    // the largest finite float decays like any other level. Finite input is unaffected.
    static inline float finite (float peak) noexcept
    {
        return peak > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : peak;
    }

    // peak: the linked magnitude, NaN ignored, made finite().
    inline float next (float peak) noexcept
    {
        if (peak > envelope)
            envelope = peak;
        else
            envelope = peak + (envelope - peak) * envelopeCoeff;

        float target;
        if (envelope >= threshold)
        {
            holdCounter = holdSamples;
            target = 1.0f;
        }
        else if (holdCounter > 0)
        {
            --holdCounter;
            target = 1.0f;
        }
        else
        {
            target = floorGain;
        }

        // Two arms, not a chosen coefficient: g++ then keeps a branch, which the predictor gets
        // right nearly always, where a compare-and-blend would lengthen every step of the chain.
        if (target > gain)
            gain = target + (gain - target) * attack;
        else
            gain = target + (gain - target) * release;
        return gain;
    }

    // One frame of `chans` channels at index i, in the plain per-sample order: linked peak, then
    // the recursion, then the gain on every channel.
    inline void processFrame (float* const* channels, int chans, int i) noexcept
    {
        float peak = 0.0f;
        for (int ch = 0; ch < chans; ++ch)
        {
            const float a = std::fabs (channels[ch][i]);
            if (a > peak)
                peak = a;
        }

        const float g = next (finite (peak));

        for (int ch = 0; ch < chans; ++ch)
            channels[ch][i] = g * channels[ch][i];
    }
};

#if JUCE_USE_SSE_INTRINSICS
// What juce::FloatVectorOperations::findMinAndMax keeps for a run of 8 samples or more: a min
// and a max for each of the four lanes (position % 4 from the start), folded in order at the
// end with the last n % 4 samples. Reproducing it exactly lets the meters come out of the gate's
// own loop with the same bits as JUCE's getMagnitude, NaNs and signed zeros included, instead of
// two more passes over the block.
struct LaneExtremes
{
    // min (+inf, v) and max (-inf, v) are v itself, NaN and -0 too: the first vector seeds.
    __m128 low = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128 high = _mm_set1_ps (-std::numeric_limits<float>::infinity());

    inline void include (__m128 v) noexcept
    {
        low = _mm_min_ps (low, v);
        high = _mm_max_ps (high, v);
    }

    // AudioBuffer::getMagnitude (channel, ...) from the lanes and the samples after them.
    float magnitude (const float* tail, int tailLength) const noexcept
    {
        alignas (16) float l[4], h[4];
        _mm_store_ps (l, low);
        _mm_store_ps (h, high);
        auto range = juce::Range<float> (juce::jmin (l[0], l[1], l[2], l[3]), juce::jmax (h[0], h[1], h[2], h[3]));
        for (int i = 0; i < tailLength; ++i)
            range = range.getUnionWith (tail[i]);
        return juce::jmax (range.getStart(), -range.getStart(), range.getEnd(), -range.getEnd());
    }
};
#endif

// The value juce::AudioBuffer::getMagnitude (0, numSamples) returns, found several times faster
// for the blocks the gate's loop does not measure itself (bypassed, tiny or unusual layouts).
// JUCE's search carries one min and one max accumulator, so each step waits for the one before.
// Without NaNs its answer is the largest |x| (+0 when nothing is above zero, denormals included
// under the denormal guard), which the order of the search cannot change; with a NaN it depends
// on where the NaN sits, so JUCE itself answers for such a block.
float blockMagnitude (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    if (buffer.hasBeenCleared())
        return 0.0f;

    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 max0 = _mm_setzero_ps(), max1 = max0, max2 = max0, max3 = max0;
    __m128 sum0 = max0, sum1 = max0; // a sum of magnitudes is NaN exactly when one of them is
    float tailMax = 0.0f, tailSum = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        int i = 0;

        for (; i + 16 <= numSamples; i += 16)
        {
            const __m128 a = _mm_and_ps (_mm_loadu_ps (x + i), absMask);
            const __m128 b = _mm_and_ps (_mm_loadu_ps (x + i + 4), absMask);
            const __m128 c = _mm_and_ps (_mm_loadu_ps (x + i + 8), absMask);
            const __m128 d = _mm_and_ps (_mm_loadu_ps (x + i + 12), absMask);
            max0 = _mm_max_ps (max0, a);
            max1 = _mm_max_ps (max1, b);
            max2 = _mm_max_ps (max2, c);
            max3 = _mm_max_ps (max3, d);
            sum0 = _mm_add_ps (sum0, _mm_add_ps (a, b));
            sum1 = _mm_add_ps (sum1, _mm_add_ps (c, d));
        }

        for (; i < numSamples; ++i)
        {
            const float a = std::fabs (x[i]);
            tailMax = a > tailMax ? a : tailMax;
            tailSum += a;
        }
    }

    const __m128 sums = _mm_add_ps (sum0, sum1);
    if (_mm_movemask_ps (_mm_cmpunord_ps (sums, sums)) != 0 || std::isnan (tailSum))
        return buffer.getMagnitude (0, numSamples);

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_max_ps (_mm_max_ps (max0, max1), _mm_max_ps (max2, max3)));

    // Compared as JUCE's jmax compares, so a lone denormal reads +0 as it does there.
    float magnitude = 0.0f;
    for (const float lane : { lanes[0], lanes[1], lanes[2], lanes[3], tailMax })
        magnitude = magnitude < lane ? lane : magnitude;
    return magnitude;
#else
    return buffer.getMagnitude (0, numSamples);
#endif
}
} // namespace

void GateProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), bufferChannels);

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, numSamples);

    if (bypassParam->load (std::memory_order_relaxed) >= 0.5f)
    {
        // The audio stays as it came, so both peaks are the same.
        const float peak = blockMagnitude (buffer, numSamples);
        meterValues.inputPeak.store (peak, std::memory_order_relaxed);
        meterValues.outputPeak.store (peak, std::memory_order_relaxed);
        meterValues.gainReductionDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    updateCoefficients (thresholdParam->load (std::memory_order_relaxed),
                        rangeParam->load (std::memory_order_relaxed),
                        attackParam->load (std::memory_order_relaxed),
                        holdParam->load (std::memory_order_relaxed),
                        releaseParam->load (std::memory_order_relaxed));

    float inputPeak = 0.0f, outputPeak = 0.0f;

#if JUCE_USE_SSE_INTRINSICS
    if (numSamples >= 8 && (outs == 1 || outs == 2))
    {
        const bool arrivedClear = buffer.hasBeenCleared();
        float* const* channels = buffer.getArrayOfWritePointers();

        if (outs == 1)
            runGateMetered<1> (channels, numSamples, inputPeak, outputPeak);
        else
            runGateMetered<2> (channels, numSamples, inputPeak, outputPeak);

        // Channels past the gated ones (none with our layouts) pass untouched; JUCE's order of
        // folding channel peaks is kept.
        for (int ch = outs; ch < bufferChannels; ++ch)
        {
            const float peak = buffer.getMagnitude (ch, 0, numSamples);
            inputPeak = juce::jmax (inputPeak, peak);
            outputPeak = juce::jmax (outputPeak, peak);
        }

        if (arrivedClear)
            inputPeak = 0.0f;
    }
    else
#endif
    {
        inputPeak = blockMagnitude (buffer, numSamples);

        float* const* channels = buffer.getArrayOfWritePointers();
        switch (outs)
        {
            case 1:  runGate<1> (channels, outs, numSamples); break;
            case 2:  runGate<2> (channels, outs, numSamples); break;
            default: runGate<0> (channels, outs, numSamples); break;
        }

        outputPeak = blockMagnitude (buffer, numSamples);
    }

    // A gain resting where it settled (open, or on the floor) keeps its reading.
    if (! reportedGainValid || ! sameBits (gain, reportedGain))
    {
        lastGainReductionDb = -20.0f * log10f (std::max (gain, minimumReportedGain));
        reportedGain = gain;
        reportedGainValid = true;
    }

    meterValues.inputPeak.store (inputPeak, std::memory_order_relaxed);
    meterValues.outputPeak.store (outputPeak, std::memory_order_relaxed);
    meterValues.gainReductionDb.store (lastGainReductionDb, std::memory_order_relaxed);
}

// A coefficient is worked out again only when what it comes from changed, bit for bit, so it
// has the value it would have if worked out every block; the six libm calls would otherwise be
// a large part of a 64-sample block.
void GateProcessor::updateCoefficients (float thresholdDb, float rangeDb, float attackMs, float holdMs, float releaseMs) noexcept
{
    auto& source = coefficientSource;
    const bool rateChanged = ! source.valid || ! sameBits (sampleRate, source.sampleRate);

    if (! source.valid || ! sameBits (thresholdDb, source.thresholdDb))
        thresholdGain = exp10Single (thresholdDb / 20.0f);

    if (! source.valid || ! sameBits (rangeDb, source.rangeDb))
        floorGain = exp10Single (std::fabs (rangeDb) / -20.0f);

    if (rateChanged || ! sameBits (attackMs, source.attackMs))
        attackCoeff = timeCoefficient (attackMs > minimumAttackMs ? attackMs : minimumAttackMs, sampleRate);

    if (rateChanged || ! sameBits (releaseMs, source.releaseMs))
        releaseCoeff = timeCoefficient (releaseMs > minimumReleaseMs ? releaseMs : minimumReleaseMs, sampleRate);

    if (rateChanged)
        envelopeCoeff = timeCoefficient (envelopeTimeMs, sampleRate);

    if (rateChanged || ! sameBits (holdMs, source.holdMs))
        holdSamples = toSampleCount (static_cast<double> (holdMs) * 0.001 * sampleRate);

    source = { thresholdDb, rangeDb, attackMs, holdMs, releaseMs, sampleRate, true };
}

// The plain per-sample loop, for any channel count (none evolves the state as for silence) and
// for blocks too short for the lane-wise meters. FixedChannels 1 and 2 unroll the channel loops.
template <int FixedChannels>
void GateProcessor::runGate (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int chans = FixedChannels > 0 ? FixedChannels : numChannels;
    Recursion r { envelope, gain, holdCounter, envelopeCoeff, thresholdGain, floorGain, attackCoeff, releaseCoeff, holdSamples };

    for (int i = 0; i < numSamples; ++i)
        r.processFrame (channels, chans, i);

    envelope = r.envelope;
    gain = r.gain;
    holdCounter = r.holdCounter;
}

#if JUCE_USE_SSE_INTRINSICS
// The gate for one or two channels and at least 8 samples, four frames at a time: the frames'
// linked peaks are found side by side, the recursion runs on them one by one, and the four gains
// are applied together. Both meters come from the same loop (see LaneExtremes), so the block is
// read and written once.
template <int NumChannels>
void GateProcessor::runGateMetered (float* const* channels, int numSamples, float& inputPeak, float& outputPeak) noexcept
{
    Recursion r { envelope, gain, holdCounter, envelopeCoeff, thresholdGain, floorGain, attackCoeff, releaseCoeff, holdSamples };

    constexpr auto numChannels = static_cast<size_t> (NumChannels);
    float* x[numChannels];
    for (int ch = 0; ch < NumChannels; ++ch)
        x[ch] = channels[ch];

    const int vectorEnd = numSamples & ~3;
    const int tailLength = numSamples - vectorEnd;

    // The last n % 4 input samples, which JUCE folds in one by one after the lanes.
    float inputTail[numChannels][3] = {};
    for (int ch = 0; ch < NumChannels; ++ch)
        for (int j = 0; j < tailLength; ++j)
            inputTail[ch][j] = x[ch][vectorEnd + j];

    LaneExtremes in[numChannels], out[numChannels];
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());

    for (int i = 0; i < vectorEnd; i += 4)
    {
        __m128 v[numChannels];
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            v[ch] = _mm_loadu_ps (x[ch] + i);
            in[ch].include (v[ch]);
        }

        // The scalar rule, lane by lane: start at 0, a magnitude replaces the peak only if it is
        // greater (max returns its second operand for a NaN, so a NaN never does); then finite()
        // (min returns its second operand, the largest float, for infinity and for a tie).
        __m128 peak = _mm_max_ps (_mm_and_ps (v[0], absMask), zero);
        if constexpr (NumChannels == 2)
            peak = _mm_max_ps (_mm_and_ps (v[1], absMask), peak);
        peak = _mm_min_ps (peak, largest);

        const float g0 = r.next (_mm_cvtss_f32 (peak));
        const float g1 = r.next (_mm_cvtss_f32 (_mm_shuffle_ps (peak, peak, 1)));
        const float g2 = r.next (_mm_cvtss_f32 (_mm_movehl_ps (peak, peak)));
        const float g3 = r.next (_mm_cvtss_f32 (_mm_shuffle_ps (peak, peak, 3)));
        const __m128 g = _mm_setr_ps (g0, g1, g2, g3);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            // The sample as first operand: when both are NaN, x86 keeps the first one's payload,
            // and the scalar loop's multiply has the sample there too.
            const __m128 y = _mm_mul_ps (v[ch], g);
            _mm_storeu_ps (x[ch] + i, y);
            out[ch].include (y);
        }
    }

    for (int i = vectorEnd; i < numSamples; ++i)
        r.processFrame (x, NumChannels, i);

    envelope = r.envelope;
    gain = r.gain;
    holdCounter = r.holdCounter;

    // Without NaNs, by far the usual case, each channel's getMagnitude is its largest |x| whatever
    // the order of the search (the sign of a zero aside, which the fold from +0 cannot see), so
    // the lanes fold in any order.
    __m128 unordered = zero, inMax = zero, outMax = zero;
    float inTailMax = 0.0f, outTailMax = 0.0f;
    bool tailNaN = false;
    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        unordered = _mm_or_ps (unordered, _mm_or_ps (_mm_cmpunord_ps (in[ch].low, in[ch].high), _mm_cmpunord_ps (out[ch].low, out[ch].high)));
        inMax = _mm_max_ps (inMax, _mm_max_ps (_mm_and_ps (in[ch].low, absMask), _mm_and_ps (in[ch].high, absMask)));
        outMax = _mm_max_ps (outMax, _mm_max_ps (_mm_and_ps (out[ch].low, absMask), _mm_and_ps (out[ch].high, absMask)));
        for (int j = 0; j < tailLength; ++j)
        {
            const float a = std::fabs (inputTail[ch][j]), b = std::fabs (x[ch][vectorEnd + j]);
            tailNaN = tailNaN || std::isnan (a) || std::isnan (b);
            inTailMax = a > inTailMax ? a : inTailMax;
            outTailMax = b > outTailMax ? b : outTailMax;
        }
    }

    if (_mm_movemask_ps (unordered) == 0 && ! tailNaN)
    {
        // Compared as JUCE's jmax compares, so a lone denormal reads +0 as it does there.
        const auto fold = [] (__m128 lanes, float tail) {
            alignas (16) float l[4];
            _mm_store_ps (l, lanes);
            float m = 0.0f;
            for (const float v : { l[0], l[1], l[2], l[3], tail })
                m = m < v ? v : m;
            return m;
        };
        inputPeak = fold (inMax, inTailMax);
        outputPeak = fold (outMax, outTailMax);
        return;
    }

    // AudioBuffer::getMagnitude (0, n) to the letter: channel peaks folded from 0 in channel order.
    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        inputPeak = juce::jmax (inputPeak, in[ch].magnitude (inputTail[ch], tailLength));
        outputPeak = juce::jmax (outputPeak, out[ch].magnitude (x[ch] + vectorEnd, tailLength));
    }
}
#endif

//==============================================================================
int GateProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int GateProcessor::getCurrentProgram() { return currentProgram; }

void GateProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    const auto& presets = Presets::getFactoryPresets();
    if (static_cast<size_t> (index) >= presets.size())
        return;

    for (const auto& [id, value] : presets[static_cast<size_t> (index)].paramValues)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const juce::String GateProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index >= 0 && static_cast<size_t> (index) < presets.size())
        return presets[static_cast<size_t> (index)].name;
    return {};
}

void GateProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void GateProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void GateProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Damage past repair, or bytes made to exhaust memory or the stack: keep what we have.
    if (! SavedStateCheck (data, sizeInBytes).isSafeToRead())
        return;

    auto tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    // Another plug-in's data, or damage in the first bytes: keep what we have.
    if (! tree.hasType (apvts.state.getType()))
        return;

    keepOnlyWhatOurStateHolds (tree, true);
    apvts.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GateProcessor();
}
