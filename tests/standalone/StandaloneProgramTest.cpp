#include "LiveRun.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StateRules.h"
#include "TestSignals.h"
#include "ui/MeterComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
using namespace kov::test;

// JUCE's own frame around the editor: its title bar, a one-pixel border, and on a first start
// the bar that says the input is muted.
constexpr int titleBar = 26, border = 1, mutedNotice = 30;

// Pixels outside `ignored` whose colour differs by more than a rounding step of the renderer.
int pixelsDifferingOutside (const juce::RectangleList<int>& ignored, const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < b.getHeight(); ++y)
        for (int x = 0; x < b.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (! ignored.containsPoint (x, y)
                && (std::abs (p.getRed() - q.getRed()) > 2 || std::abs (p.getGreen() - q.getGreen()) > 2
                    || std::abs (p.getBlue() - q.getBlue()) > 2))
                ++count;
        }
    return count;
}

// Runs a command to its end: its exit status, then what it printed.
std::string run (const std::vector<std::string>& command, const EnvironmentChanges& environment = {})
{
    const ScratchFolder folder;
    ChildProcess child (command, environment, folder.path ("out"), folder.path ("out"));
    const auto status = child.waitForExit (30.0);
    return std::to_string (status.value_or (-1)) + ": " + readFile (folder.path ("out"));
}
} // namespace

// --help and --version answer on the terminal, anything else is refused, and in every case the
// program quits before it opens a window (one that did would keep it running) or touches its
// settings.
TEST (StandaloneCommandLine, AnswersOrRefusesAndQuitsWithoutAWindow)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    const std::string version = std::string ("kov-gate (KOV GATE) ") + JucePlugin_VersionString + "\n";
    const Case cases[] = {
        { { "--help" }, 0, "Usage: kov-gate [--help | --version]\n", "" },
        { { "-h" }, 0, "Usage: kov-gate [--help | --version]\n", "" },
        { { "--version" }, 0, version, "" },
        { { "--verbose" }, 2, "", "kov-gate: unknown option '--verbose'\nTry 'kov-gate --help' for what it accepts.\n" },
        { { "song.wav" }, 2, "", "kov-gate: unknown argument 'song.wav'\n" },
        { { "--version", "--bogus" }, 2, "", "kov-gate: unknown option '--bogus'\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.back());
        const ScratchFolder home;
        ProgramOptions options;
        options.arguments = c.arguments;
        Program program (home, options);
        const auto status = program.process().waitForExit (20.0);
        ASSERT_TRUE (status.has_value()) << "still running: it opened a window";
        EXPECT_EQ (*status, c.status);
        EXPECT_EQ (program.out().substr (0, c.out.empty() ? std::string::npos : c.out.size()), c.out);
        EXPECT_EQ (program.err().substr (0, c.err.empty() ? std::string::npos : c.err.size()), c.err);
        EXPECT_FALSE (home.get().getChildFile (".config").exists());
    }

    // The help names where the settings are kept.
    const ScratchFolder home;
    ProgramOptions options;
    options.arguments = { "--help" };
    options.xdgConfigHome = "/somewhere/config";
    Program program (home, options);
    ASSERT_EQ (program.process().waitForExit (20.0), 0);
    EXPECT_NE (program.out().find ("/somewhere/config/kov-gate/kov-gate.settings"), std::string::npos) << program.out();
}

// JUCE opens libjack with dlopen when it looks for JACK devices, so the program also starts on a
// machine without JACK; linking libjack would take that away.
TEST (StandaloneProgram, NeedsNoLibjackToStart)
{
    const auto dynamicSection = run ({ "readelf", "-d", KOV_PROGRAM });
    ASSERT_EQ (dynamicSection.substr (0, 3), "0: ");
    EXPECT_NE (dynamicSection.find ("(NEEDED)"), std::string::npos);
    EXPECT_EQ (dynamicSection.find ("libjack"), std::string::npos) << dynamicSection;
}

// The window comes up showing the editor at its own 760 x 400, whether a JACK server runs or not
// (without one JUCE falls back to ALSA, even when JACK was chosen), and quitting stores the
// settings in the XDG config folder, keeping a choice of JACK for when a server runs again and
// the untouched gate's defaults exactly as declared.
TEST (StandaloneWindow, ShowsTheEditorWithAndWithoutAJackServer)
{
    struct Case
    {
        const char* name;
        bool jackServer;
        bool ownConfigHome; // XDG_CONFIG_HOME set, or the default ~/.config
        bool jackChosen;    // the settings name a JACK device; else there are none yet
    };
    const Case cases[] = {
        { "no JACK server, settings in ~/.config", false, false, false },
        { "a JACK server, settings in $XDG_CONFIG_HOME", true, true, false },
        { "JACK chosen but no server running", false, false, true },
    };

    // The editor as a host shows it, drawn here by the same code.
    GateProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto expected = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    juce::RectangleList<int> meters;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<kov::ui::MeterComponent*> (child) != nullptr)
            meters.add (child->getBounds());
    ASSERT_EQ (meters.getNumRectangles(), 3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScratchFolder home;
        std::optional<JackServer> server;
        if (c.jackServer)
        {
            server.emplace (1024, liveRate, home.path());
            ASSERT_EQ (server->failure(), "");
        }
        const auto configHome = c.ownConfigHome ? home.get().getChildFile ("xdg") : home.get().getChildFile (".config");
        if (c.jackChosen)
            writeSettings (settingsFileIn (configHome), { "system", 2, 2, std::nullopt, std::nullopt });

        ProgramOptions options;
        options.jackServer = server ? server->name() : "";
        if (c.ownConfigHome)
            options.xdgConfigHome = configHome.getFullPathName().toStdString();
        Program program (home, options);
        DisplayConnection display;
        ASSERT_TRUE (display.isOpen()) << "no X display (run under xvfb-run)";
        const auto window = display.waitForWindowOf (program.process().id(), 20.0);
        ASSERT_TRUE (window.has_value()) << "no window appeared; the program said:\n" << program.err();

        EXPECT_EQ (window->bounds.getWidth(), GateEditor::editorWidth + 2 * border);
        EXPECT_EQ (window->bounds.getHeight(), GateEditor::editorHeight + titleBar + mutedNotice + 2 * border);

        // The editor's pixels as the program shows them once it has painted, the meters aside:
        // with a server the audio runs, and the gate closing on silence fills the GR meter.
        const juce::Rectangle<int> editorArea { border, border + titleBar + mutedNotice, GateEditor::editorWidth,
                                                GateEditor::editorHeight };
        int differing = -1;
        for (int attempt = 0; attempt < 50 && differing != 0; ++attempt, juce::Thread::sleep (100))
            differing = pixelsDifferingOutside (meters, display.grab (*window).getClippedImage (editorArea), expected);
        EXPECT_EQ (differing, 0);

        EXPECT_EQ (program.process().terminate (10.0), 0) << program.err();
        const auto settings = readSettings (settingsFileIn (configHome));
        ASSERT_NE (settings, nullptr) << "no whole settings file at " << settingsFileIn (configHome).getFullPathName();
        EXPECT_TRUE (settings->getBoolValue ("shouldMuteInput", false));
        juce::MemoryBlock state;
        EXPECT_TRUE (state.fromBase64Encoding (settings->getValue ("filterState")));
        EXPECT_EQ (differencesFromFreshSettings (state.getData(), state.getSize()), "") << "the gate was never touched";
        if (c.jackChosen)
        {
            const auto device = settings->getXmlValue ("audioSetup");
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (device->getStringAttribute ("deviceType"), "JACK");
        }
        if (c.ownConfigHome)
        {
            EXPECT_FALSE (home.get().getChildFile (".config").exists());
        }
    }
}

// Quitting on SIGTERM or by closing the window leaves a whole settings file holding the device,
// the feedback mute and the plug-in's state; the next start plays as the first one did.
TEST (StandaloneSettings, QuittingKeepsThemWholeAndTheNextStartRestoresThem)
{
    struct Case
    {
        const char* name;
        bool closeTheWindow; // or SIGTERM
    };
    const Case cases[] = { { "SIGTERM", false }, { "window closed", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScratchFolder home;
        LiveRig rig;
        rig.pluginState = stateWithPreset ("Drum Tight");
        const auto settings = settingsAfterRestoring (&*rig.pluginState);

        DisplayConnection display;
        const auto quit = [&] (JackServer&, Program& program) {
            if (! c.closeTheWindow)
                return;
            const auto window = display.waitForWindowOf (program.process().id(), 20.0);
            ASSERT_TRUE (window.has_value());
            display.askToClose (*window);
            EXPECT_TRUE (program.process().waitForExit (10.0).has_value()) << "the program did not quit";
        };
        const auto first = playLive (home, rig, burstsOverNoise (2, liveRate / 2, liveRate, 3), liveRate / 2, quit);
        ASSERT_TRUE (first.failure.empty()) << first.failure;
        ASSERT_EQ (first.exitStatus, 0) << first.programErrors;

        const auto saved = readSettings (settingsFileIn (home.get().getChildFile (".config")));
        ASSERT_NE (saved, nullptr) << "the settings file is not whole";
        const auto device = saved->getXmlValue ("audioSetup");
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (device->getStringAttribute ("audioInputDeviceName"), "kovtest");
        EXPECT_FALSE (saved->getBoolValue ("shouldMuteInput", true));
        EXPECT_TRUE (saved->containsKey ("windowX")); // written as the program quit
        juce::MemoryBlock state;
        ASSERT_TRUE (state.fromBase64Encoding (saved->getValue ("filterState")));
        const auto restored = settingsAfterRestoring (&state);
        EXPECT_EQ (std::memcmp (&restored, &settings, sizeof (settings)), 0) << "the saved state is not the preset";

        // Second start, from the saved file alone.
        rig.writeSettings = false;
        const int silence = (framesToSettle (settings, rig.period) + liveRate / 2 + rig.period - 1) / rig.period * rig.period;
        const auto signal = burstsOverNoise (2, liveRate, liveRate, 4);
        std::optional<int> exitStatus;
        EXPECT_TRUE (playMatching (home, rig, signal, silence, modelAfterSilence (settings, signal, silence), exitStatus));
        EXPECT_EQ (exitStatus, 0);
    }
}

// What make installs for the user, through the script its install target runs (make itself would
// build and install the bundles too): the program, a menu entry under Audio that starts it by its
// full path, and its icon; make uninstall takes them away again with every folder the install
// made, and keeps the folders that were there before.
TEST (StandaloneInstall, MakeInstallsTheProgramWithAMenuEntryAndUninstallRemovesThem)
{
    const ScratchFolder home;
    const juce::File source (KOV_SOURCE_DIR);
    const auto entry = source.getChildFile ("data/com.kovaudio.gate.desktop");
    const auto data = home.get().getChildFile ("data");
    const auto bin = home.get().getChildFile ("my bin"), apps = data.getChildFile ("applications"),
               icons = data.getChildFile ("icons"), record = data.getChildFile ("kov-gate/made-folders");
    const auto everything = [&home] {
        juce::StringArray paths;
        for (const auto& file : home.get().findChildFiles (juce::File::findFilesAndDirectories, true))
            paths.add (file.getRelativePathFrom (home.get()));
        paths.sort (false);
        return paths.joinIntoString ("\n");
    };
    // Another program's icon: its folders stay.
    ASSERT_TRUE (icons.getChildFile ("hicolor/48x48/apps/other.png").create());
    const auto before = everything();

    EXPECT_EQ (run ({ "desktop-file-validate", entry.getFullPathName().toStdString() }), "0: ");
    EXPECT_EQ (run ({ source.getChildFile ("scripts/install-program.sh").getFullPathName().toStdString(), KOV_PROGRAM,
                      entry.getFullPathName().toStdString(), bin.getFullPathName().toStdString(), apps.getFullPathName().toStdString(),
                      source.getChildFile ("data/icons").getFullPathName().toStdString(), icons.getFullPathName().toStdString() },
                    { { "KOV_INSTALL_RECORD", record.getFullPathName().toStdString() } })
                   .substr (0, 3),
               "0: ");

    const auto program = bin.getChildFile ("kov-gate");
    const auto installedEntry = apps.getChildFile ("com.kovaudio.gate.desktop");
    ASSERT_TRUE (program.existsAsFile());
    ASSERT_TRUE (installedEntry.existsAsFile());
    EXPECT_TRUE (icons.getChildFile ("hicolor/scalable/apps/com.kovaudio.gate.svg").existsAsFile());
    EXPECT_TRUE (icons.getChildFile ("hicolor/48x48/apps/com.kovaudio.gate.png").existsAsFile());
    EXPECT_EQ (run ({ program.getFullPathName().toStdString(), "--version" }).substr (0, 12), "0: kov-gate ");
    EXPECT_EQ (run ({ "desktop-file-validate", installedEntry.getFullPathName().toStdString() }), "0: ");

    juce::StringPairArray keys;
    for (const auto& line : juce::StringArray::fromLines (installedEntry.loadFileAsString()))
        keys.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    EXPECT_EQ (keys["Exec"], program.getFullPathName().quoted());
    EXPECT_TRUE (keys["Categories"].contains ("AudioVideo;Audio;"));

    EXPECT_EQ (run ({ "make", "-s", "-C", source.getFullPathName().toStdString(), "uninstall", "HOME=" + home.path(),
                      "XDG_DATA_HOME=" + data.getFullPathName().toStdString(), "BIN_DIR=" + bin.getFullPathName().toStdString(),
                      "APPS_DIR=" + apps.getFullPathName().toStdString(), "ICONS_DIR=" + icons.getFullPathName().toStdString(),
                      "INSTALL_RECORD=" + record.getFullPathName().toStdString() })
                   .substr (0, 3),
               "0: ");
    EXPECT_EQ (everything(), before);
}
