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

// A small host around one bundle, doing what a DAW does with it: scan, load, set layouts,
// automate and run audio. Everything goes through JUCE's own hosting for the bundle's format
// (".vst3" or ".lv2"), so the plug-in is exercised exactly as it ships. Call it on the
// message thread.
class PluginHost
{
public:
    // The bundles this build produced, and the LV2 plug-in's URI.
    static juce::File builtBundle();
    static juce::File builtLv2Bundle();
    static juce::String lv2Uri();

    explicit PluginHost (juce::File bundleToHost = builtBundle());
    ~PluginHost();

    const juce::File& getBundle() const noexcept { return bundle; }
    bool isLv2() const noexcept;

    // The shared library inside the bundle that a host loads (Linux bundle layouts).
    juce::File getBinary() const;

    // The plug-in descriptions a DAW's scan finds in the bundle. An LV2 description names the
    // plug-in by its URI, and instances are created from that URI.
    std::vector<juce::PluginDescription> scan();

    // Creates an instance of the bundle's effect. Null, with the reason in `error`, on failure.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize, juce::String& error);

    // Reads the factory through the VST3 bundle binary's own entry points; empty if the binary
    // or its entry points are missing, or the bundle is not a VST3 one.
    std::optional<FactoryInfo> readFactory() const;

private:
    juce::File bundle;
    std::unique_ptr<juce::AudioPluginFormat> format;
};

// The shared libraries this process has loaded now, as the dynamic loader lists them.
std::vector<juce::File> loadedLibraries();

// The hosted parameter whose plug-in side ID is `parameterId` (e.g. "threshold"), or null.
// JUCE's VST3 client derives the numeric VST3 ID from that string, and the host reports the
// numeric one, so both are matched the client's way; JUCE's LV2 host reports the parameter's
// URI, which ends in ":" and the ID.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& parameterId);

// Asks for these channel sets on the main input and output bus. The processor must not be
// prepared. Returns whether the plug-in took the layout; a refused one leaves the old in place.
bool setMainLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

// Runs `buffer` through the prepared processor in place, in consecutive blocks of at most
// `blockSize` samples. Allocates nothing itself, so it can run under an allocation counter.
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize);
} // namespace kov::host
