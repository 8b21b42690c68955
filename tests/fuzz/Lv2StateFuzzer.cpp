// libFuzzer target: a host hands the built LV2 bundle arbitrary text as a session's state,
// through the state interface's restore, then runs it. JUCE's client decodes the text before our
// own check sees the bytes, so this is the path a damaged or hostile session takes in a real
// host. Whatever the text, restoring must not crash or leak, the state the plug-in saves
// afterwards must read back as itself and hold only what ours holds (a child
// for every parameter, every value finite; the framework limits a value to its range as it
// applies it, and the processor's own fuzzer checks the parameters themselves), and the next block
// of finite audio must come out finite.

#include "FuzzSupport.h"
#include "Lv2Instance.h"
#include "PluginHost.h"

#include <juce_events/juce_events.h>

#include <lv2/atom/atom.h>

#include <cstddef>
#include <cstdint>

namespace
{
// Never destroyed: libFuzzer leaves through exit(), after JUCE's statics may be gone.
kov::host::Lv2Instance* plugin = nullptr;
juce::String* freshState = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();

    juce::String error;
    plugin = kov::host::Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), kov::fuzz::sampleRate,
                                             kov::fuzz::blockSize, {}, error).release();
    kov::fuzz::require (plugin != nullptr);

    auto state = plugin->saveStateText();
    kov::fuzz::require (state.has_value());
    freshState = new juce::String (*state);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // One instance for every input, put back to a fresh one's state first. The input is the
    // property's bytes as the host's session holds them, zero or no zero at the end.
    kov::fuzz::require (plugin->restoreStateText (*freshState) == LV2_STATE_SUCCESS);
    plugin->restore (plugin->stateKey(), data, size, LV2_ATOM__String);

    const auto saved = plugin->saveStateText();
    kov::fuzz::require (saved.has_value());
    juce::MemoryBlock bytes;
    kov::fuzz::require (bytes.fromBase64Encoding (*saved));
    kov::fuzz::requireOnlyWhatOurStateHolds (bytes);

    auto buffer = kov::fuzz::makeInput();
    plugin->run (buffer);
    kov::fuzz::requireFinite (buffer);
    return 0;
}
