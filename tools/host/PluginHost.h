#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kov::host
{
// One class of a bundle's VST3 factory, as the factory itself reports it.
struct FactoryClass
{
    std::array<std::uint8_t, 16> classId {};
    juce::String category;
    juce::String name;
    juce::String subCategories;
    juce::String vendor;
    juce::String version;
    juce::String sdkVersion;
    std::int32_t cardinality = 0;
    std::uint32_t classFlags = 0;
};

// What a host reads from the bundle's exported GetPluginFactory before it creates anything.
struct FactoryInfo
{
    juce::String vendor;
    juce::String url;
    juce::String email;
    std::int32_t flags = 0;
    std::vector<FactoryClass> classes;

    // Answer of the compatibility class, if the factory has one.
    std::optional<juce::String> compatibilityJson;
};

// A small VST3 host around one bundle, doing what a DAW does with it: scan, load, set layouts,
// automate and run audio. Everything goes through JUCE's VST3 hosting, so the plug-in is
// exercised exactly as it ships. Call it on the message thread.
class PluginHost
{
public:
    // The bundle this build produced.
    static juce::File builtBundle();

    explicit PluginHost (juce::File bundleToHost = builtBundle());

    const juce::File& getBundle() const noexcept { return bundle; }

    // The plug-in descriptions a DAW's scan finds in the bundle.
    std::vector<juce::PluginDescription> scan();

    // Creates an instance of the bundle's effect. Null, with the reason in `error`, on failure.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize, juce::String& error);

    // Reads the factory through the bundle binary's own entry points (Linux bundle layout);
    // empty if the binary or its entry points are missing.
    std::optional<FactoryInfo> readFactory() const;

private:
    juce::File bundle;
    juce::VST3PluginFormat format;
};

// The hosted parameter whose plug-in side ID is `parameterId` (e.g. "threshold"), or null.
// JUCE's VST3 client derives the numeric VST3 ID from that string, and the host reports the
// numeric one, so both are matched the client's way.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& parameterId);

// Asks for these channel sets on the main input and output bus. The processor must not be
// prepared. Returns whether the plug-in took the layout; a refused one leaves the old in place.
bool setMainLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

// Runs `buffer` through the prepared processor in place, in consecutive blocks of at most
// `blockSize` samples. Allocates nothing itself, so it can run under an allocation counter.
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize);
} // namespace kov::host
