// Plays a few seconds of test audio through a built bundle, hosted as a DAW hosts it, under
// each factory preset in turn (in the order of their names), then quiet noise with the range at
// 81.4 dB, whose floor gain C libraries round differently, until the gate rests on its floor; and
// writes what comes out to a file (32-bit float, interleaved stereo). `make portability` runs it
// inside other Linux releases and compares the files with the same run on the build machine.
// Built by the release toolchain, so it runs where the bundles must.
//   kov_playthrough BUNDLE OUTPUT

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
#include <vector>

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

    constexpr double sampleRate = 48000.0;
    constexpr int maximumBlock = 512;
    const int blockSizes[] = { 512, 64, 333, 1, 100 };

    kov::host::PluginHost host (bundle);
    juce::String error;
    const auto plugin = host.load (sampleRate, maximumBlock, error);
    if (plugin == nullptr)
    {
        std::cerr << "kov_playthrough: " << bundle.getFullPathName() << " did not load: " << error << "\n";
        return 1;
    }
    plugin->prepareToPlay (sampleRate, maximumBlock);

    const int secondsPerPreset = 1;
    const int numPresets = plugin->getNumPrograms();
    // By name: JUCE's LV2 host lists a bundle's presets in an order that changes from one system
    // to another (and differs from the plug-in's own), so an index names no particular preset.
    std::vector<int> presets ((size_t) std::max (0, numPresets));
    for (int i = 0; i < numPresets; ++i)
        presets[(size_t) i] = i;
    std::sort (presets.begin(), presets.end(),
               [&] (int a, int b) { return plugin->getProgramName (a) < plugin->getProgramName (b); });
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

    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < length; ++block)
    {
        const int section = secondsPerPreset * int (sampleRate);
        if (start < presetsLength && numPresets > 0 && start % section == 0)
            plugin->setCurrentProgram (presets[(size_t) (start / section)]);
        if (start == presetsLength)
            if (auto* range = kov::host::findParameter (*plugin, "range"))
                range->setValue ((81.4f - 6.0f) / (90.0f - 6.0f)); // linear from 6 to 90 dB, in either host
        const int n = std::min ({ blockSizes[block % int (std::size (blockSizes))], length - start,
                                  start < presetsLength ? section - start % section : length - start });
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (view, midi);
        start += n;
    }
    plugin->releaseResources();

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
        std::cout << (i > 0 ? ", " : "") << plugin->getProgramName (presets[i]);
    std::uint32_t restingBits;
    std::memcpy (&restingBits, &restingGain, sizeof (restingBits));
    std::cout << "), " << gated << " samples gated down by 6 dB or more; range 81.4 dB "
              << (resting ? "rests on gain 0x" : "DID NOT REST, last gain 0x") << std::hex << restingBits << std::dec << "\n";
    // Audio that the gate never took down proves nothing.
    return gated > length / 10 && resting ? 0 : 1;
}
