// Plays a few seconds of test audio through a built bundle, hosted as a DAW hosts it, under
// each factory preset in turn (in the order of their names), and writes what comes out to a file
// (32-bit float, interleaved stereo). `make portability` runs it inside other Linux releases and
// compares the files with the same run on the build machine. Built by the release toolchain, so
// it runs where the bundles must.
//   kov_playthrough BUNDLE OUTPUT

#include "PluginHost.h"
#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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
    const int length = std::max (1, numPresets) * secondsPerPreset * int (sampleRate);
    const auto input = kov::test::burstsOverNoise (2, length, sampleRate, 20241214);
    juce::AudioBuffer<float> audio (2, length);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, input[(size_t) ch].data(), length);

    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < length; ++block)
    {
        if (numPresets > 0 && start % (secondsPerPreset * int (sampleRate)) == 0)
            plugin->setCurrentProgram (presets[(size_t) (start / (secondsPerPreset * int (sampleRate)))]);
        const int n = std::min ({ blockSizes[block % int (std::size (blockSizes))],
                                  length - start,
                                  secondsPerPreset * int (sampleRate) - start % (secondsPerPreset * int (sampleRate)) });
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (view, midi);
        start += n;
    }
    plugin->releaseResources();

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
    std::cout << "), " << gated << " samples gated down by 6 dB or more\n";
    // Audio that the gate never took down proves nothing.
    return gated > length / 10 ? 0 : 1;
}
