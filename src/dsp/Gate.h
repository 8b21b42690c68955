#pragma once

// What the gate does to audio, apart from any plug-in format: a peak detector linked across the
// channels, the hold, the target gain and its attack and release smoothing, on plain float
// channels in single precision. GateProcessor feeds it the parameters once per block.

#include "dsp/BlockPeaks.h"

#include <cstdint>

namespace kov::dsp
{
// The parameters' raw values in their own units, as one block reads them.
struct GateSettings
{
    float thresholdDb = -40.0f;
    float rangeDb = 60.0f;
    float attackMs = 1.0f;
    float holdMs = 50.0f;
    float releaseMs = 100.0f;
};

// The meters' peaks of one block.
struct Peaks
{
    float input = 0.0f;
    float output = 0.0f;
};

class Gate
{
public:
    // Opens the gate fully, empties the detector and stops any hold; later blocks run at this rate.
    void prepare (double sampleRate) noexcept;

    // Takes the settings for the next blocks. Only what changed since the last call, bit for bit,
    // is worked out again, so every coefficient has the value it would have if worked out anew.
    void setSettings (const GateSettings& settings) noexcept;

    // Gates the channels in place. With no channels the state evolves as for silence.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // The same for one or two channels and at least minimumLanedBlock samples, measuring the
    // block's peaks before and after in the same pass.
    Peaks processMeasuringPeaks (float* const* channels, int numChannels, int numSamples) noexcept;

    // The gain reduction of the current gain in dB, 0 to 120.
    float gainReductionDb() noexcept;

private:
    struct Recursion;

    template <int FixedChannels>
    void run (float* const* channels, int numChannels, int numSamples) noexcept;
    template <int NumChannels>
    Peaks runMeasuringPeaks (float* const* channels, int numSamples) noexcept;

    double sampleRate = 48000.0;

    // Coefficients, from the settings and the rate.
    float thresholdGain = 1.0f;
    float floorGain = 0.001f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelopeCoeff = 0.0f;
    int holdSamples = 0;

    // What they were last worked out from; nothing before the first block.
    GateSettings source;
    double sourceRate = 0.0;
    bool sourceValid = false;

    // The state carried from block to block.
    float envelope = 0.0f;
    float gain = 1.0f;
    int holdCounter = 0;

    // A gain resting where it settled keeps its reading without another logarithm.
    float reportedGain = 1.0f;
    float reportedGainReductionDb = 0.0f;
    bool reportedValid = false;
};
} // namespace kov::dsp
