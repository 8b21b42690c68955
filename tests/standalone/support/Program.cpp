/*
 * Prepares the settings file of a JUCE program, starts the program in an environment of its own
 * and works with its window through Xlib. writeSettings() has to run before a Program is
 * constructed, since the constructor starts the process at once. The process id then leads
 * waitForWindowOf() to a ProgramWindow, a snapshot of id, bounds and title that grab() and
 * askToClose() take. After the program has saved, readSettings() gives its file back.
 */
#include "Program.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace kov::test
{
juce::File settingsFileIn (const juce::File& configFolder)
{
    return configFolder.getChildFile ("kov-gate").getChildFile ("kov-gate.settings");
}

namespace
{
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay turns off JUCE's timed saving, so a change reaches the disk through an
    // explicit save or when the object is destroyed.
    options.millisecondsBeforeSaving = -1;
    return options;
}

// WM_NAME, which JUCE sets as UTF-8 text.
std::string windowTitle (::Display* display, ::Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of the title are read. Format 8 is
    // required because only then is `items` a number of bytes.
    if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &items, &left, &data) == Success
        && data != nullptr && format == 8)
        title.assign (reinterpret_cast<const char*> (data), items);
    if (data != nullptr)
        XFree (data);
    return title;
}

juce::String channelBits (int count)
{
    juce::BigInteger bits;
    // Sets the lowest `count` bits, one per channel from the first on: 2 gives "11".
    bits.setRange (0, count, true);
    return bits.toString (2);
}
} // namespace

void writeSettings (const juce::File& settingsFile, const StartingSettings& s, const std::string& channels)
{
    settingsFile.getParentDirectory().createDirectory();
    juce::PropertiesFile file (settingsFile, settingsOptions());

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioInputDeviceName", juce::String (s.jackClient));
    device.setAttribute ("audioOutputDeviceName", juce::String (s.jackClient));
    device.setAttribute ("audioDeviceRate", 48000.0);
    // A given `channels` replaces both masks, so "10" picks the second input and the second output
    // whatever the two counts say.
    device.setAttribute ("audioDeviceInChans", channels.empty() ? channelBits (s.inputs) : juce::String (channels));
    device.setAttribute ("audioDeviceOutChans", channels.empty() ? channelBits (s.outputs) : juce::String (channels));
    file.setValue ("audioSetup", &device);
    // This asks whether a value is present, not whether it is true: false is written too, and only
    // an empty optional leaves the key out.
    if (s.muteInput)
        file.setValue ("shouldMuteInput", *s.muteInput);
    if (s.pluginState)
        file.setValue ("filterState", s.pluginState->toBase64Encoding());
    file.save();
}

std::unique_ptr<juce::PropertiesFile> readSettings (const juce::File& settingsFile)
{
    // PropertiesFile counts a missing file as valid, so isValidFile() alone could not tell an
    // absent file from a good one.
    if (juce::parseXML (settingsFile) == nullptr)
        return nullptr;
    auto file = std::make_unique<juce::PropertiesFile> (settingsFile, settingsOptions());
    return file->isValidFile() ? std::move (file) : nullptr;
}

Program::Program (const ScratchFolder& home, const ProgramOptions& options)
    : outPath (home.path ("program.out")), errPath (home.path ("program.err"))
{
    // The caller's extra variables go in first, so the ones set below win over entries of the same
    // name. An empty xdgConfigHome removes that variable from the child's environment rather than
    // setting it to nothing.
    auto environment = options.more;
    environment["HOME"] = home.path();
    environment["XDG_CONFIG_HOME"] = options.xdgConfigHome;
    environment["JACK_DEFAULT_SERVER"] = options.jackServer.empty() ? "kovtest-no-server-here" : options.jackServer;
    environment["PIPEWIRE_REMOTE"] = environment["JACK_DEFAULT_SERVER"]; // PipeWire's libjack reads this one

    std::vector<std::string> command { options.executable };
    command.insert (command.end(), options.arguments.begin(), options.arguments.end());
    child = std::make_unique<ChildProcess> (command, environment, outPath, errPath);
}

DisplayConnection::DisplayConnection()
{
    // Has to come before the other Xlib calls for Xlib's locking to cover them.
    XInitThreads();
    // Xlib's default handler ends the process on an X error. This one replaces it for the whole
    // process, so failed requests show up only in the return values of the calls.
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay (nullptr);

    // A window manager would have made these atoms; JUCE only looks them up when it creates a
    // window, and without them its windows take no request to close.
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (display, name, False);
}

DisplayConnection::~DisplayConnection()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

std::optional<ProgramWindow> DisplayConnection::waitForWindowOf (int pid, double seconds, const std::string& title)
{
    if (display == nullptr)
        return std::nullopt;

    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    // The result of the last poll. A window is returned only when two polls in a row agree on its
    // id and bounds, so a timeout near zero gives nothing even for a window that has already
    // settled.
    std::optional<ProgramWindow> previous;
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::optional<ProgramWindow> found;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
        {
            // Looks only at direct children of the root, which is where top-level windows stay
            // while no window manager reparents them. Their attributes are therefore already in
            // screen coordinates.
            for (unsigned int i = 0; i < count && ! found; ++i)
            {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                // Xlib delivers a 32-bit property as an array of long, 64 bits wide on most 64-bit
                // systems, hence the cast to unsigned long. The `items` test rules out windows
                // without the property.
                if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) == Success
                    && data != nullptr && items == 1 && *reinterpret_cast<unsigned long*> (data) == (unsigned long) pid)
                {
                    XWindowAttributes attributes {};
                    const auto name = windowTitle (display, children[i]);
                    if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                        && (title.empty() || name == title))
                        found = ProgramWindow { children[i], { attributes.x, attributes.y, attributes.width, attributes.height }, name };
                }
                if (data != nullptr)
                    XFree (data);
            }
            if (children != nullptr)
                XFree (children);
        }
        // JUCE maps its window small and then sizes it: only a window that keeps its bounds counts.
        if (found && previous && found->id == previous->id && found->bounds == previous->bounds)
            return found;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        // Also stored when nothing was found, so a window that vanishes for one poll has to prove
        // itself stable again.
        previous = found;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
}

juce::Image DisplayConnection::grab (const ProgramWindow& window)
{
    // Cleared on creation, so a failed grab gives a black image of the window's size, not an empty
    // one.
    juce::Image image (juce::Image::RGB, window.bounds.getWidth(), window.bounds.getHeight(), true, juce::SoftwareImageType());
    if (display == nullptr)
        return image;

    XImage* pixels = XGetImage (display, window.id, 0, 0, (unsigned) window.bounds.getWidth(), (unsigned) window.bounds.getHeight(),
                                AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return image;

    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    // Keeps the low 24 bits as red, green and blue and forces the alpha to opaque: 0x336699
    // becomes 0xff336699.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            bitmap.setPixelColour (x, y, juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (pixels, x, y) & 0xffffffu))));
    XDestroyImage (pixels);
    return image;
}

void DisplayConnection::askToClose (const ProgramWindow& window)
{
    if (display == nullptr)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    // The protocol expects a timestamp beside the atom; CurrentTime stands in, as no user event
    // caused the request.
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window.id, False, NoEventMask, &event);
    // Xlib only queues the event, and no reply is awaited here that would push it out to the
    // server.
    XFlush (display);
}
} // namespace kov::test
