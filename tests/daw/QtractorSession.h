#pragma once

// Qtractor 0.9.31's files as the DAW tests write and read them: its settings file, a session with
// KOV GATE on audio tracks, and the plug-in state inside a session, in each format's own form.

#include "DawRun.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kov::test::daw::qtractor
{
// The processor's own state bytes (a value tree of PARAM children, as the plug-in saves itself)
// holding these values, and the values a state holds (empty if it holds none).
juce::MemoryBlock processorState (const std::map<std::string, float>& values);
std::map<std::string, float> valuesIn (const juce::MemoryBlock& processorState);

// What Qtractor keeps in a session's <config> of a plug-in: base64 of Qt's qCompress (the length,
// four bytes big-endian, then a zlib stream), and back.
std::string compressedBase64 (const juce::MemoryBlock& bytes);
std::optional<juce::MemoryBlock> fromCompressedBase64 (const juce::String& text);

// The state of an LV2 plug-in as Qtractor keeps it (lilv's Turtle text of the plug-in's state
// properties, under the config key below): the one JUCE's LV2 wrapper reads as "choose program
// n" (what the bundle's own presets hold), or one holding the processor's bytes; and the bytes
// in a state the plug-in stored.
extern const char* const lv2StateConfigKey;
extern const char* const lv2StateConfigType;
juce::String lv2StateChoosingProgram (int program);
juce::String lv2StateHolding (const juce::MemoryBlock& processorState);
std::optional<juce::MemoryBlock> processorStateInLv2State (const juce::String& turtle);

// One audio track of the session: the input clip through KOV GATE into an output bus of its own.
struct Track
{
    std::string name, bus;
    bool activated = true;  // Qtractor's own switch for the plug-in
    std::string stateValue; // the plug-in's <config>: compressedBase64 of its state
};

// A session at `rate` whose tracks each play `clip` (a file in the session's folder, `frames`
// long) from frame 0; the first track's bus is the master bus. `plugin` is the LV2 URI, or the
// CLAP file.
std::string sessionXml (Format format, const std::string& plugin, const std::string& clip, int frames, int rate,
                        const std::vector<Track>& tracks);

// What a session Qtractor saved holds of each track's plug-in, by track name.
struct SavedPlugin
{
    std::string label;
    std::optional<bool> activated;
    std::string stateValue;
};
std::map<std::string, SavedPlugin> savedPlugins (const juce::File& session, std::string& whyNot);

// Qtractor's settings for a run: LV2 and CLAP plug-ins looked for only in these folders (every
// other format in `emptyFolder`), its messages logged to `messagesLog`, no auto-save, no backups,
// no editor opened, JACK transport followed. False if a path cannot be written in its settings.
bool writeSettings (const juce::File& home, const std::string& lv2Folder, const std::string& clapFolder,
                    const std::string& emptyFolder, const std::string& messagesLog);
} // namespace kov::test::daw::qtractor
