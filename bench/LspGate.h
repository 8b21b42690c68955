#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kov::bench
{
// LSP Gate Mono or Stereo from Debian's lsp-plugins-ladspa, hosted through JUCE's LADSPA format
// and set as close as its ports allow to the other gates: threshold -40 dB, attack 1 ms,
// release 100 ms, 60 dB of reduction. Null, with the reason in `error`, when it is not installed.
std::unique_ptr<juce::AudioPluginInstance> loadLspGate (int numChannels, double sampleRate, int blockSize, juce::String& error);

// What the loaded gate's ports read, for the report.
juce::String describeLspSettings (juce::AudioPluginInstance&);
} // namespace kov::bench
