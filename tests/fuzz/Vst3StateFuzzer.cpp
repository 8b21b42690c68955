// libFuzzer target: a host hands the built VST3 bundle arbitrary bytes as a project's component
// state, through IComponent::setState, then plays audio. JUCE's client reads its trailer from
// the bytes before our own check sees them, so this is the path a damaged or hostile project
// takes in a real host. Whatever the bytes, restoring must not crash or leak, the state the
// plug-in saves afterwards must read back as itself and hold only what ours holds (a child
// for every parameter, every value finite; the framework limits a value to its range as it
// applies it, and the processor's own fuzzer checks the parameters themselves), and
// the next block of finite audio must come out finite.

#include "FuzzSupport.h"
#include "MessageLoop.h"
#include "PluginHost.h"
#include "Vst3ComponentState.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{
// Never destroyed: libFuzzer leaves through exit(), after JUCE's statics may be gone.
juce::AudioPluginInstance* plugin = nullptr;
juce::MemoryBlock* freshState = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();

    juce::String error;
    kov::host::PluginHost host;
    plugin = host.load (kov::fuzz::sampleRate, kov::fuzz::blockSize, error).release();
    kov::fuzz::require (plugin != nullptr);

    auto state = kov::host::getComponentState (*plugin);
    kov::fuzz::require (state.has_value());
    freshState = new juce::MemoryBlock (*state);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    // One instance for every input, put back to a fresh one's state first: loading an instance
    // per input would cost most of the run.
    kov::fuzz::require (kov::host::setComponentState (*plugin, freshState->getData(), freshState->getSize()));
    kov::host::setComponentState (*plugin, data, size);

    const auto saved = kov::host::getComponentState (*plugin);
    kov::fuzz::require (saved.has_value());
    kov::fuzz::requireOnlyWhatOurStateHolds (kov::host::processorBytesOf (*saved));

    auto buffer = kov::fuzz::makeInput();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    kov::fuzz::requireFinite (buffer);

    // What the restore posted to the message thread, run as a host's message loop would run it.
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
    return 0;
}
