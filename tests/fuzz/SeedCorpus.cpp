// Writes the fuzzer's seed corpus: the saved state of each factory preset, one file each, named
// after the preset ("Vocal Clean" -> vocal-clean.state). With --check it compares instead, so a
// change of the state format shows up as stale seeds.
//   kov_fuzz_seeds [--check] DIR

#include "PluginProcessor.h"
#include "Presets.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    const bool check = argc == 3 && juce::String (argv[1]) == "--check";
    if (argc != (check ? 3 : 2))
    {
        std::cerr << "usage: kov_fuzz_seeds [--check] DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]);
    if (! check)
        dir.createDirectory();

    GateProcessor processor;
    int stale = 0;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        processor.setCurrentProgram (i);
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        const auto name = processor.getProgramName (i).toLowerCase().replaceCharacter (' ', '-') + ".state";
        const auto file = dir.getChildFile (name);
        if (check)
        {
            juce::MemoryBlock committed;
            if (! file.loadFileAsData (committed) || committed != state)
            {
                std::cerr << file.getFullPathName() << " is missing or stale: regenerate with kov_fuzz_seeds DIR\n";
                ++stale;
            }
        }
        else if (! file.replaceWithData (state.getData(), state.getSize()))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return stale == 0 ? 0 : 1;
}
