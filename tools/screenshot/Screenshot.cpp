// Loads the built "KOV GATE.vst3" through JUCE's VST3 host, plays a few seconds of gated test
// audio so the meters move, opens the plug-in's own editor in a real window and saves what the
// X server shows of it as a PNG. Run it under Xvfb: xvfb-run -a kov_screenshot out.png

#include "MessageLoop.h"
#include "PluginHost.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// Without a window manager some requests fail harmlessly; Xlib's default handler would exit.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kov_screenshot <output.png>\n";
        return 2;
    }
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    XInitThreads();
    XSetErrorHandler (ignoreXError);
    const juce::ScopedJuceInitialiser_GUI juceInit;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    kov::host::PluginHost host;
    juce::String error;
    auto plugin = host.load (sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "kov_screenshot: cannot load " << host.getBundle().getFullPathName() << ": " << error << "\n";
        return 1;
    }
    plugin->prepareToPlay (sampleRate, blockSize);

    // Audio in real time: bursts of a decaying tone over a noise bed, so the gate opens and closes.
    std::atomic<bool> playing { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        juce::int64 sample = 0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (playing.load())
        {
            for (int i = 0; i < blockSize; ++i, ++sample)
            {
                const auto t = (double) (sample % 24000) / sampleRate;
                const auto tone = t < 0.25 ? 0.3 * std::exp (-8.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * (double) sample / sampleRate) : 0.0;
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, (float) tone + 0.003f * (random.nextFloat() * 2.0f - 1.0f));
            }
            plugin->processBlock (buffer, midi);
            const auto due = start + 1000.0 * (double) sample / sampleRate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
    });

    auto* editor = plugin->createEditorIfNeeded();
    if (editor == nullptr)
    {
        playing = false;
        audio.join();
        std::cerr << "kov_screenshot: the plug-in opened no editor\n";
        return 1;
    }

    juce::Component window;
    window.setOpaque (true);
    window.addAndMakeVisible (editor);
    window.setBounds (editor->getLocalBounds().withPosition (40, 40));
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // Catch the meters mid-burst: let the gate run, then wait for the start of a burst.
    kov::host::runMessagesFor (2600);
    playing = false;
    audio.join();

    const auto bounds = window.getScreenBounds();
    const auto grab = juce::File::createTempFile (".png");
    juce::ChildProcess import;
    const juce::StringArray command { "import", "-window", "root",
                                      "-crop", juce::String (bounds.getWidth()) + "x" + juce::String (bounds.getHeight())
                                                   + "+" + juce::String (bounds.getX()) + "+" + juce::String (bounds.getY()),
                                      "+repage", grab.getFullPathName() };
    const bool grabbed = import.start (command) && import.waitForProcessToFinish (30000) && import.getExitCode() == 0
                         && grab.existsAsFile();

    window.removeChildComponent (editor);
    delete editor;
    window.removeFromDesktop();
    plugin->releaseResources();
    plugin.reset();

    if (! grabbed)
    {
        std::cerr << "kov_screenshot: grabbing the screen failed (is ImageMagick's import installed?)\n";
        return 1;
    }

    output.getParentDirectory().createDirectory();
    const bool moved = grab.moveFileTo (output);
    std::cout << "kov_screenshot: " << output.getFullPathName() << "\n";
    return moved ? 0 : 1;
}
