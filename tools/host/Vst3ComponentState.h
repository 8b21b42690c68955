#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kov::host
{
// How the stream a host hands IComponent::setState behaves: most tell their size
// (ISizeableStream); some only read.
enum class StreamKind
{
    sized,
    readOnly
};

// The bytes a VST3 host keeps in its project for the plug-in's component, written by
// IComponent::getState; nothing if the instance is not a VST3 one or refuses.
std::optional<juce::MemoryBlock> getComponentState (juce::AudioPluginInstance& plugin);

// Hands these bytes to IComponent::setState, as a host restoring a project does, and nothing
// else (a host would tell the edit controller next). Returns whether the component took them.
bool setComponentState (juce::AudioPluginInstance& plugin, const void* data, std::size_t size,
                        StreamKind kind = StreamKind::sized);

// The processor's own bytes inside a component state: JUCE's VST3 client appends a trailer
// (a zero, its private data, that data's size and "JUCEPrivateData"). The whole block if it has
// no trailer that fits.
juce::MemoryBlock processorBytesOf (const juce::MemoryBlock& componentState);
} // namespace kov::host
