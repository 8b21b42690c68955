// kov-gate, the plug-in as a program of its own. JUCE's StandaloneFilterWindow does the work (the
// editor, the audio/MIDI settings, the player, saving the device set-up and the plug-in's state);
// this application class only adds what JUCE's default one lacks: a command line read before any
// window opens, the settings in the XDG config folder (a damaged file kept aside, and the user
// told), SIGTERM or Ctrl+C quitting as closing the window does, so the settings are saved either
// way, and a device that fails while playing (the JACK server went away) opened again once it is
// back, with a line in the window meanwhile.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "DeviceKeeper.h"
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
         + "  " + settingsFile().getFullPathName() + "\n"
         + "\n"
         + "Exit status: 0, or 2 for any other argument (no window opens).\n";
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

// JUCE's holder of the plug-in, its player and its audio device, hearing its device's failures.
class KeptPluginHolder final : public juce::StandalonePluginHolder
{
public:
    KeptPluginHolder (juce::PropertySet* settingsToUse, std::function<void (const juce::String&)> onNotice)
        : StandalonePluginHolder (settingsToUse, false), keeper (deviceManager, std::move (onNotice))
    {
    }

    ~KeptPluginHolder() override
    {
        // The device's threads end here, so no failure is reported to a keeper that has gone.
        // The saved set-up is the manager's own record of the user's choice, which stays.
        deviceManager.closeAudioDevice();
    }

private:
    void audioDeviceError (const juce::String& what) override { keeper.deviceFailed (what); }

    kov::app::DeviceKeeper keeper;
};

// A line along the bottom of the window, over the editor, while the program has no sound.
class NoticeBar final : public juce::Component, private juce::ComponentListener
{
public:
    explicit NoticeBar (juce::ResizableWindow& windowToShowIn) : window (windowToShowIn)
    {
        setOpaque (true);
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (label);
        window.Component::addChildComponent (this);
        window.addComponentListener (this);
    }

    ~NoticeBar() override
    {
        window.removeComponentListener (this);
        window.Component::removeChildComponent (this);
    }

    void show (const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        setVisible (text.isNotEmpty());
        place();
    }

    void paint (juce::Graphics& g) override
    {
        auto area = getLocalBounds();
        g.setColour (juce::Colours::darkorange);
        g.fillRect (area.removeFromTop (1));
        g.setColour (juce::Colours::orange);
        g.fillRect (area);
    }

    void resized() override { label.setBounds (getLocalBounds().reduced (5)); }

private:
    static constexpr int height = 30; // as JUCE's own bar above the editor

    void componentMovedOrResized (juce::Component&, bool, bool) override { place(); }

    // Over the bottom of whatever the window holds; JUCE replaces its content on a reset.
    void place()
    {
        if (auto* content = window.getContentComponent())
            setBounds (content->getBounds().withTop (content->getBottom() - height));
        toFront (false);
    }

    juce::ResizableWindow& window;
    juce::Label label;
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
        noticeBar = std::make_unique<NoticeBar> (*mainWindow);

        if (opened.notice.isNotEmpty())
            settingsNotice = juce::AlertWindow::showScopedAsync (
                juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, "Damaged settings",
                                                        opened.notice, {}, mainWindow.get()),
                nullptr);
    }

    void shutdown() override
    {
        settingsNotice.close();
        noticeBar = nullptr;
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
        return std::make_unique<KeptPluginHolder> (settings.get(), [this] (const juce::String& notice) { showDeviceNotice (notice); });
    }

    // On the terminal too, where a program started from one tells its user.
    void showDeviceNotice (const juce::String& notice)
    {
        std::cerr << programName << ": " << (notice.isNotEmpty() ? notice : juce::String ("the audio device plays again"))
                  << std::endl;
        if (noticeBar != nullptr)
            noticeBar->show (notice);
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    juce::ScopedMessageBox settingsNotice;
    std::unique_ptr<QuitOnSignals> quitOnSignals;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<NoticeBar> noticeBar;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};
} // namespace

START_JUCE_APPLICATION (StandaloneApp)
