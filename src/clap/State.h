#pragma once

#include "PluginProcessor.h"

#include <clap/clap.h>

#include <optional>

namespace kov::clap
{
// The saved state of a CLAP instance is byte for byte what the VST3 bundle saves: the
// processor's state with the trailer JUCE's VST3 client appends (its own host bypass, off here),
// so a project can move between the two. [main-thread]
bool saveState (GateProcessor& processor, const clap_ostream_t& stream);

// The bytes a host hands back, read to the end of its stream, with a VST3 trailer taken off, as
// the processor may take them; nothing when the stream fails, is empty or runs past any state
// of ours, or the state check refuses the bytes. [main-thread]
std::optional<juce::MemoryBlock> readState (const clap_istream_t& stream);
} // namespace kov::clap
