#pragma once

#include "ChildProcess.h"
#include "ScratchFolder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kov::test
{
// Where the program keeps its settings under a config folder ($XDG_CONFIG_HOME or ~/.config).
juce::File settingsFileIn (const juce::File& configFolder);

// What the tests put into the program's settings file before it starts, as the program itself
// would have saved it: the JACK device (a client's ports, connected by JUCE on start), the
// feedback mute (absent on a first start) and the plug-in's state.
struct StartingSettings
{
    std::string jackClient;
    int inputs = 2, outputs = 2;
    std::optional<bool> muteInput = false;
    std::optional<juce::MemoryBlock> pluginState;
};
// `channels`, when given, are the inputs and the outputs chosen, as JUCE saves them ("10": the
// second alone), in place of the first `inputs` and `outputs`.
void writeSettings (const juce::File& settingsFile, const StartingSettings&, const std::string& channels = {});

// The settings file as JUCE's PropertiesFile reads it; nullptr if it is missing or not whole.
std::unique_ptr<juce::PropertiesFile> readSettings (const juce::File& settingsFile);

// The built program (or its counting test build) started as from a desktop: its own home
// folder, XDG_CONFIG_HOME as asked, the test's display, JACK_DEFAULT_SERVER naming the test's
// private server (or one that does not exist). Stopped, whatever happens, when it goes out of scope.
struct ProgramOptions
{
    std::string executable = KOV_PROGRAM;
    std::vector<std::string> arguments;
    std::string jackServer;
    std::optional<std::string> xdgConfigHome;
    EnvironmentChanges more;
};

class Program
{
public:
    Program (const ScratchFolder& home, const ProgramOptions&);

    ChildProcess& process() { return *child; }
    std::string out() const { return readFile (outPath); }
    std::string err() const { return readFile (errPath); }

private:
    std::string outPath, errPath;
    std::unique_ptr<ChildProcess> child;
};

// The program's top-level X window as the display shows it.
struct ProgramWindow
{
    unsigned long id = 0;
    juce::Rectangle<int> bounds;
    std::string title;
};

// A connection to the test's X display, with X errors kept harmless (no window manager runs
// under Xvfb, and a window may go away between two requests). Open one before starting the
// program if the test will ask its window to close.
class DisplayConnection
{
public:
    DisplayConnection();
    ~DisplayConnection();
    DisplayConnection (const DisplayConnection&) = delete;
    DisplayConnection& operator= (const DisplayConnection&) = delete;

    bool isOpen() const { return display != nullptr; }

    // The viewable top-level window of the process `pid` (its _NET_WM_PID), once it has appeared
    // and kept its place and size for a moment; only one with this title, if one is given.
    std::optional<ProgramWindow> waitForWindowOf (int pid, double seconds, const std::string& title = {});
    // The window's pixels as they are on screen.
    juce::Image grab (const ProgramWindow&);
    // What a desktop sends when the user closes a window (WM_DELETE_WINDOW).
    void askToClose (const ProgramWindow&);

private:
    ::_XDisplay* display = nullptr;
};
} // namespace kov::test
