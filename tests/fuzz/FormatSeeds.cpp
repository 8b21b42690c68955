// Writes the format fuzzers' seeds: for each factory preset, the state each built bundle saves
// through its own client, one file each, named after the preset ("Vocal Clean" ->
// vocal-clean.state). VST3: the bytes of IComponent::getState, JUCE's trailer included. LV2: the
// state text of the state interface's save.
//   kov_format_seeds VST3_DIR LV2_DIR

#include "Lv2Instance.h"
#include "PluginHost.h"
#include "Vst3ComponentState.h"

#include <juce_events/juce_events.h>

#include <lv2/atom/atom.h>

#include <cstdint>
#include <iostream>

namespace
{
juce::String fileName (const juce::String& presetName)
{
    return presetName.toLowerCase().replaceCharacter (' ', '-') + ".state";
}

bool write (const juce::File& file, const void* data, size_t size)
{
    if (file.replaceWithData (data, size))
        return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: kov_format_seeds VST3_DIR LV2_DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto vst3Dir = cwd.getChildFile (argv[1]), lv2Dir = cwd.getChildFile (argv[2]);
    vst3Dir.createDirectory();
    lv2Dir.createDirectory();

    juce::String error;
    kov::host::PluginHost host;
    auto vst3 = host.load (48000.0, 512, error);
    auto lv2 = kov::host::Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, 512, {}, error);
    if (vst3 == nullptr || lv2 == nullptr)
    {
        std::cerr << "cannot load the built bundles: " << error << "\n";
        return 1;
    }

    for (int i = 0; i < vst3->getNumPrograms(); ++i)
    {
        const auto name = fileName (vst3->getProgramName (i));

        // JUCE's host forwards no change to the program that is already current.
        vst3->setCurrentProgram ((i + 1) % vst3->getNumPrograms());
        vst3->setCurrentProgram (i);
        const auto component = kov::host::getComponentState (*vst3);
        const std::int32_t program = i;
        lv2->restore (lv2->programKey(), &program, sizeof (program), LV2_ATOM__Int);
        const auto text = lv2->saveStateText();
        if (! component || ! text)
        {
            std::cerr << "a bundle saved no state for " << name << "\n";
            return 1;
        }
        if (! write (vst3Dir.getChildFile (name), component->getData(), component->getSize())
            || ! write (lv2Dir.getChildFile (name), text->toRawUTF8(), text->getNumBytesAsUTF8()))
            return 1;
    }
    return 0;
}
