#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kov::bench
{
// What the gate's algorithm cannot avoid, as a bare loop: the linked peak, the envelope rule,
// the one-pole gain rule and the multiply, in the gate's own single-precision arithmetic and
// order (compiled, like the gate, without contraction). No hold, no parameter reads, no meters,
// no denormal guard. With hold at 0 it must give the gate's output to the bit, which the
// benchmark checks before it times anything. `arrives` false leaves out the rule that a step
// which moves nothing reaches its target, as the gate was before it: the rule's cost.
struct RecursionFloor
{
    RecursionFloor (double sampleRate, float thresholdDb, float rangeDb, float attackMs, float releaseMs, bool arrives = true) noexcept;

    void process (juce::AudioBuffer<float>& block) noexcept;

    float threshold, floorGain, attack, release, envelopeCoeff;
    bool arrives;
    float envelope = 0.0f;
    float gain = 1.0f;
};
} // namespace kov::bench
