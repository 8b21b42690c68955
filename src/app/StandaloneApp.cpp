// kov-gate, the plug-in as a program of its own. JUCE's StandaloneFilterWindow does the work (the
// editor, the audio/MIDI settings, the player, saving the device set-up and the plug-in's state);
// this application class only adds what JUCE's default one lacks: a command line read before any
// window opens, the settings in the XDG config folder (a damaged file kept aside, and the user
// told), and SIGTERM or Ctrl+C quitting as closing the window does, so the settings are saved
// either way.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "SettingsFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace
{
constexpr const char* programName = KOV_PROGRAM_NAME;

// $XDG_CONFIG_HOME when it holds an absolute path, otherwise ~/.config (the XDG base directories).
juce::File settingsFile()
{
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");
    const auto base = configHome != nullptr && configHome[0] == '/' ? juce::File (juce::CharPointer_UTF8 (configHome))
                                                                     : juce::File ("~/.config");
    return base.getChildFile (programName).getChildFile (juce::String (programName) + ".settings");
}

juce::String usage()
{
    return juce::String ("Usage: ") + programName + " [--help | --version]\n"
         + "\n"
         + "KOV GATE, the noise gate, as a program of its own: plays your audio interface's input\n"
         + "through the gate to its output, on JACK or ALSA. Choose the device, the sample rate and\n"
         + "the buffer size under Options > Audio/MIDI Settings.\n"
         + "\n"
         + "  -h, --help     show this and quit\n"
         + "      --version  show the version and quit\n"
         + "\n"
         + "Settings, the chosen device and the gate's state are kept in\n"
         + "  " + settingsFile().getFullPathName() + "\n";
}

// The handler only writes a byte to a pipe; the message thread reads it and asks the application
// to quit as a desktop session would.
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        if (pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        writeEnd = fds[1];
        juce::LinuxEventLoop::registerFdCallback (fds[0], [] (int fd) {
            char drained[16];
            while (read (fd, drained, sizeof (drained)) > 0) {}

            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : handled)
            sigaction (signal, &action, nullptr);
    }

    ~QuitOnSignals()
    {
        if (writeEnd < 0)
            return;

        for (const int signal : handled)
            std::signal (signal, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        writeEnd = -1;
        close (fds[0]);
        close (fds[1]);
    }

    QuitOnSignals (const QuitOnSignals&) = delete;
    QuitOnSignals& operator= (const QuitOnSignals&) = delete;

private:
    static void onSignal (int)
    {
        const int savedErrno = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = write (writeEnd, &byte, 1);
        errno = savedErrno;
    }

    static constexpr int handled[] = { SIGTERM, SIGINT };
    static inline volatile std::sig_atomic_t writeEnd = -1;
    int fds[2] = { -1, -1 };
};

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp() = default;

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        if (! readCommandLine (getCommandLineParameterArray()))
            return;

        quitOnSignals = std::make_unique<QuitOnSignals>();

        auto opened = kov::app::openSettings (settingsFile(), juce::PropertiesFile::Options {});
        settings = std::move (opened.settings);
        if (opened.notice.isNotEmpty())
            std::cerr << programName << ": " << opened.notice << std::endl;

        // Without a display JUCE's own application plays with no window; so does this one.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            pluginHolder = createPluginHolder();
            return;
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            createPluginHolder());
        mainWindow->setVisible (true);

        if (opened.notice.isNotEmpty())
            settingsNotice = juce::AlertWindow::showScopedAsync (
                juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, "Damaged settings",
                                                        opened.notice, {}, mainWindow.get()),
                nullptr);
    }

    void shutdown() override
    {
        settingsNotice.close();
        pluginHolder = nullptr;
        mainWindow = nullptr; // stores the device set-up and the window's place in the settings
        if (settings != nullptr)
            settings->saveIfNeeded();
        quitOnSignals = nullptr; // only now may a second SIGTERM end the program outright
    }

    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // The audio settings dialog is modal: close it first, then ask again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

        quit();
    }

private:
    // False when the program should quit at once, with the exit status already set. Any
    // argument it does not know stops it, even beside --help or --version.
    bool readCommandLine (const juce::StringArray& arguments)
    {
        const juce::StringArray known { "--help", "-h", "--version" };
        for (const auto& argument : arguments)
        {
            if (! known.contains (argument))
            {
                std::cerr << programName << ": unknown " << (argument.startsWith ("-") ? "option" : "argument") << " '"
                          << argument << "'\nTry '" << programName << " --help' for what it accepts." << std::endl;
                return quitWith (2);
            }
        }

        if (arguments.contains ("--help") || arguments.contains ("-h"))
        {
            std::cout << usage() << std::flush;
            return quitWith (0);
        }
        if (arguments.contains ("--version"))
        {
            std::cout << programName << " (" << JucePlugin_Name << ") " << JucePlugin_VersionString << std::endl;
            return quitWith (0);
        }
        return true;
    }

    bool quitWith (int status)
    {
        setApplicationReturnValue (status);
        quit();
        return false;
    }

    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        return std::make_unique<juce::StandalonePluginHolder> (settings.get(), false);
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    juce::ScopedMessageBox settingsNotice;
    std::unique_ptr<QuitOnSignals> quitOnSignals;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};
} // namespace

START_JUCE_APPLICATION (StandaloneApp)
