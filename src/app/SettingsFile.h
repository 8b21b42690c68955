#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The program's settings file, opened so that nothing it holds can stop the program from
// starting, and nothing in it is lost unseen: a file that cannot be read, or that holds a part
// the program refuses (the device set-up, the input mute, the gate's state), is moved aside to
// `damagedCopyOf (file)` before anything can overwrite it, and the parts that could be read
// carry over into the new file.
namespace kov::app
{
struct OpenedSettings
{
    std::unique_ptr<juce::PropertiesFile> settings;
    // What was wrong with the file and where it went, in sentences for the user; empty when the
    // file was whole or there was none.
    juce::String notice;
};

OpenedSettings openSettings (const juce::File& file, const juce::PropertiesFile::Options&);

// Beside the settings file, with ".damaged" added; only the newest damaged file is kept.
juce::File damagedCopyOf (const juce::File& settingsFile);
} // namespace kov::app
