// Plays a few seconds of test audio through a built bundle, hosted as a DAW hosts it, under
// each factory preset in turn (in the order of their names), then quiet noise with the range at
// 81.4 dB, whose floor gain C libraries round differently, until the gate rests on its floor; and
// writes what comes out to a file (32-bit float, interleaved stereo). `make portability` runs it
// inside other Linux releases and compares the files with the same run on the build machine.
// A VST3 or LV2 bundle goes through JUCE's host for its format, a .clap through our own CLAP host.
// Built by the release toolchain, so it runs where the bundles must.
//   kov_playthrough BUNDLE OUTPUT

#include "ClapHost.h"
#include "PluginHost.h"
#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maximumBlock = 512;

// What the run asks of a hosted plug-in, whatever its format.
struct Player
{
    virtual ~Player() = default;
    // The factory presets' names; applyPreset takes an index into them.
    virtual std::vector<std::string> presetNames() = 0;
    virtual void applyPreset (int index) = 0;
    virtual bool setRange (float decibels) = 0;
    virtual void process (float* const* channels, int frames) = 0;
};

class JucePlayer final : public Player
{
public:
    static std::unique_ptr<Player> load (const juce::File& bundle)
    {
        kov::host::PluginHost host (bundle);
        juce::String error;
        auto plugin = host.load (sampleRate, maximumBlock, error);
        if (plugin == nullptr)
        {
            std::cerr << "kov_playthrough: " << bundle.getFullPathName() << " did not load: " << error << "\n";
            return nullptr;
        }
        plugin->prepareToPlay (sampleRate, maximumBlock);
        return std::unique_ptr<Player> (new JucePlayer (std::move (plugin)));
    }

    ~JucePlayer() override { plugin->releaseResources(); }

    std::vector<std::string> presetNames() override
    {
        std::vector<std::string> names;
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            names.push_back (plugin->getProgramName (i).toStdString());
        return names;
    }

    void applyPreset (int index) override { plugin->setCurrentProgram (index); }

    bool setRange (float decibels) override
    {
        auto* range = kov::host::findParameter (*plugin, "range");
        if (range != nullptr)
            range->setValue ((decibels - 6.0f) / (90.0f - 6.0f)); // linear from 6 to 90 dB, in either host
        return range != nullptr;
    }

    void process (float* const* channels, int frames) override
    {
        juce::AudioBuffer<float> view (channels, 2, frames);
        plugin->processBlock (view, midi);
    }

private:
    explicit JucePlayer (std::unique_ptr<juce::AudioPluginInstance> loaded) : plugin (std::move (loaded)) {}

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
};

// The host's main thread plays too: one thread, marked an audio thread around each block.
class ClapPlayer final : public Player
{
public:
    static std::unique_ptr<Player> load (const juce::File& file)
    {
        std::string error;
        auto module = kov::host::ClapModule::open (file.getFullPathName().toStdString(), error);
        std::unique_ptr<kov::host::ClapInstance> instance;
        if (module != nullptr)
            instance = kov::host::ClapInstance::create (*module, kov::host::ClapHost::Offer::likeBitwigAndReaper(), error,
                                                        kov::host::builtClapPluginId());
        if (instance != nullptr && ! instance->activate (sampleRate, 1, maximumBlock))
            error = "activate refused";
        if (instance == nullptr || ! instance->isActive())
        {
            std::cerr << "kov_playthrough: " << file.getFullPathName() << " did not load: " << error << "\n";
            return nullptr;
        }
        const kov::host::ClapHost::AudioThreadScope audioThread;
        instance->startProcessing();
        return std::unique_ptr<Player> (new ClapPlayer (std::move (module), std::move (instance)));
    }

    // What a host's preset browser lists: the preset-discovery factory's, in the plug-in itself.
    std::vector<std::string> presetNames() override
    {
        kov::host::ClapPresetIndexer indexer (*module);
        const auto providers = indexer.providers();
        std::vector<std::string> names;
        if (providers.empty() || ! indexer.start (providers.front().id.c_str()))
            return names;
        if (const auto presets = indexer.metadata (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr))
            for (const auto& preset : *presets)
                names.push_back (preset.loadKey.value_or (preset.name));
        keys = names;
        return names;
    }

    void applyPreset (int index) override
    {
        instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, keys[(size_t) index].c_str());
    }

    bool setRange (float decibels) override
    {
        for (std::uint32_t i = 0; i < instance->paramCount(); ++i)
            if (const auto info = instance->paramInfo (i); info.has_value() && std::strcmp (info->name, "Range") == 0)
                return pending.pushParamValue (0, info->id, decibels);
        return false;
    }

    void process (float* const* channels, int frames) override
    {
        const kov::host::ClapHost::AudioThreadScope audioThread;
        instance->process (channels, channels, 2, (std::uint32_t) frames, &pending);
        pending.clear();
    }

private:
    ClapPlayer (std::unique_ptr<kov::host::ClapModule> m, std::unique_ptr<kov::host::ClapInstance> i)
        : module (std::move (m)), instance (std::move (i))
    {
    }

    std::unique_ptr<kov::host::ClapModule> module;
    std::unique_ptr<kov::host::ClapInstance> instance;
    std::vector<std::string> keys;
    kov::host::ClapEvents pending { 16 };
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: kov_playthrough BUNDLE OUTPUT\n";
        return 2;
    }
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto bundle = here.getChildFile (argv[1]);
    const juce::ScopedJuceInitialiser_GUI juceInit;

    const int blockSizes[] = { 512, 64, 333, 1, 100 };
    const auto player = bundle.hasFileExtension ("clap") ? ClapPlayer::load (bundle) : JucePlayer::load (bundle);
    if (player == nullptr)
        return 1;

    const int secondsPerPreset = 1;
    const auto names = player->presetNames();
    const int numPresets = (int) names.size();
    // By name: JUCE's LV2 host lists a bundle's presets in an order that changes from one system
    // to another (and differs from the plug-in's own), so an index names no particular preset.
    std::vector<int> presets ((size_t) numPresets);
    for (int i = 0; i < numPresets; ++i)
        presets[(size_t) i] = i;
    std::sort (presets.begin(), presets.end(), [&] (int a, int b) { return names[(size_t) a] < names[(size_t) b]; });
    const int presetsLength = std::max (1, numPresets) * secondsPerPreset * int (sampleRate);
    // Five seconds under the threshold: the last preset's release (Vocal Clean's 150 ms) rests on
    // that floor in under three.
    const int floorLength = 5 * int (sampleRate);
    const int length = presetsLength + floorLength;
    auto input = kov::test::burstsOverNoise (2, presetsLength, sampleRate, 20241214);
    const auto quiet = kov::test::noiseSections (2, sampleRate, { { 5.0, 0.001f } }, 20261215);
    for (int ch = 0; ch < 2; ++ch)
        input[(size_t) ch].insert (input[(size_t) ch].end(), quiet[(size_t) ch].begin(), quiet[(size_t) ch].end());
    juce::AudioBuffer<float> audio (2, length);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, input[(size_t) ch].data(), length);

    for (int start = 0, block = 0; start < length; ++block)
    {
        const int section = secondsPerPreset * int (sampleRate);
        if (start < presetsLength && numPresets > 0 && start % section == 0)
            player->applyPreset (presets[(size_t) (start / section)]);
        if (start == presetsLength && ! player->setRange (81.4f))
        {
            std::cerr << "kov_playthrough: " << bundle.getFileName() << " has no range parameter\n";
            return 1;
        }
        const int n = std::min ({ blockSizes[block % int (std::size (blockSizes))], length - start,
                                  start < presetsLength ? section - start % section : length - start });
        float* channels[] = { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
        player->process (channels, n);
        start += n;
    }

    // In its last second the gate must rest on one gain, its floor: every output sample the
    // input times that gain. The quotient of one pair finds it to within a unit in its last place.
    const auto restsOn = [&] (float gain) {
        for (int i = length - int (sampleRate); i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (! juce::exactlyEqual (audio.getSample (ch, i), input[(size_t) ch][(size_t) i] * gain))
                    return false;
        return true;
    };
    const float quotient = audio.getSample (0, length - 1) / input[0][(size_t) length - 1];
    float restingGain = quotient;
    bool resting = false;
    for (const float candidate : { quotient, std::nextafter (quotient, 0.0f), std::nextafter (quotient, 1.0f) })
        if (! resting && restsOn (candidate))
        {
            restingGain = candidate;
            resting = true;
        }

    std::vector<float> interleaved ((size_t) length * 2);
    int gated = 0;
    for (int i = 0; i < length; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const float out = audio.getSample (ch, i);
            interleaved[(size_t) i * 2 + (size_t) ch] = out;
            if (std::fabs (out) < 0.5f * std::fabs (input[(size_t) ch][(size_t) i]))
                ++gated;
        }
    }
    std::ofstream file (here.getChildFile (argv[2]).getFullPathName().toStdString(), std::ios::binary);
    file.write (reinterpret_cast<const char*> (interleaved.data()), std::streamsize (interleaved.size() * sizeof (float)));
    if (! file)
    {
        std::cerr << "kov_playthrough: could not write " << argv[2] << "\n";
        return 1;
    }

    std::cout << "kov_playthrough: " << bundle.getFileName() << ": " << length << " frames under " << numPresets
              << " presets (";
    for (size_t i = 0; i < presets.size(); ++i)
        std::cout << (i > 0 ? ", " : "") << names[(size_t) presets[i]];
    std::uint32_t restingBits;
    std::memcpy (&restingBits, &restingGain, sizeof (restingBits));
    std::cout << "), " << gated << " samples gated down by 6 dB or more; range 81.4 dB "
              << (resting ? "rests on gain 0x" : "DID NOT REST, last gain 0x") << std::hex << restingBits << std::dec << "\n";
    // Audio that the gate never took down proves nothing.
    return gated > length / 10 && resting ? 0 : 1;
}
