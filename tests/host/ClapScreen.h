#pragma once

#include "ChildProcess.h"
#include "ClapHost.h"
#include "ScratchFolder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The X screen as a user sees it and the pointer as a user moves it, for the CLAP window tests:
// a plug-in's editor draws into its own X window from its own copy of JUCE, so the tests read
// the real screen and drive the real pointer (XTest), as a user would.
namespace kov::test::clap
{
// Moves this process's X clients to an X server of its own (Xvfb, 1280 x 800): tests that share
// one display side by side (ctest -j) would cover, hover and click each other's windows. The first
// call starts it and points DISPLAY at it, so call it before anything in the process opens a
// display; the kernel stops it when the process ends. False if it could not be started.
inline bool useOwnDisplay()
{
    static ChildProcess* server = nullptr; // kept for the life of the process
    static const bool ready = [] {
        const ScratchFolder folder;
        const auto announced = folder.path ("display"); // Xvfb writes its display's number once it listens
        server = new ChildProcess ({ "Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {},
                                   announced, folder.path ("log"), ChildProcess::Stop::kill);
        for (int wait = 0; wait < 200 && server->started() && ! server->hasExited(); ++wait)
        {
            const auto text = readFile (announced);
            if (! text.empty() && text.back() == '\n')
                return ::setenv ("DISPLAY", (":" + text.substr (0, text.size() - 1)).c_str(), 1) == 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }();
    return ready;
}

struct Pixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB, row by row

    std::uint32_t at (int x, int y) const { return rgb[(size_t) (y * width + x)]; }
    bool empty() const { return rgb.empty(); }
};

// A rectangle in a window's own coordinates.
struct Area
{
    int x, y, width, height;
    bool contains (int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

class TestScreen
{
public:
    TestScreen() : display (XOpenDisplay (nullptr)) {}
    ~TestScreen()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    TestScreen (const TestScreen&) = delete;
    TestScreen& operator= (const TestScreen&) = delete;

    bool isOpen() const { return display != nullptr; }

    // Where a window's top left corner is on the screen.
    std::pair<int, int> originOf (unsigned long window) const
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    // What the screen shows where the window is (whatever window is on top there).
    Pixels grab (unsigned long window, int width, int height) const
    {
        XSync (display, False);
        const auto [x, y] = originOf (window);
        Pixels pixels;
        if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            pixels.width = width;
            pixels.height = height;
            pixels.rgb.reserve ((size_t) (width * height));
            for (int py = 0; py < height; ++py)
                for (int px = 0; px < width; ++px)
                    pixels.rgb.push_back ((std::uint32_t) XGetPixel (image, px, py) & 0xFFFFFFu);
            XDestroyImage (image);
        }
        return pixels;
    }

    // The windows inside a window, all the way down.
    int windowsInside (unsigned long window) const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (! XQueryTree (display, window, &root, &parent, &children, &count))
            return 0;
        int total = (int) count;
        for (unsigned i = 0; i < count; ++i)
            total += windowsInside (children[i]);
        if (children != nullptr)
            XFree (children);
        return total;
    }

    int topLevelWindows() const { return windowsInside (DefaultRootWindow (display)); }

    // Top-level windows mapped now, as (window, x, y, width, height).
    struct Mapped
    {
        unsigned long window;
        int x, y, width, height;
    };
    std::vector<Mapped> mappedTopLevelWindows() const
    {
        std::vector<Mapped> found;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (! XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) && attributes.map_state == IsViewable)
                found.push_back ({ children[i], attributes.x, attributes.y, attributes.width, attributes.height });
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // The pointer, as a user's mouse moves it; each step goes to the X server at once.
    void movePointer (int x, int y) const
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
        XFlush (display);
    }
    void button (bool down) const
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XFlush (display);
    }

private:
    Display* display;
};

// Pixels outside `ignored` whose colour differs by more than a rounding step of the renderer.
inline int pixelsDiffering (const Pixels& a, const Pixels& b, const std::vector<Area>& ignored = {})
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            bool skip = false;
            for (const auto& area : ignored)
                skip = skip || area.contains (x, y);
            const auto p = a.at (x, y), q = b.at (x, y);
            const auto channel = [] (std::uint32_t c, int shift) { return (int) ((c >> shift) & 0xFF); };
            if (! skip
                && (std::abs (channel (p, 16) - channel (q, 16)) > 2 || std::abs (channel (p, 8) - channel (q, 8)) > 2
                    || std::abs (channel (p, 0) - channel (q, 0)) > 2))
                ++count;
        }
    return count;
}

// The share of pixels in an area that are not black: the host's own window is black, the
// editor paints all of it.
inline double paintedShare (const Pixels& pixels)
{
    if (pixels.empty())
        return 0.0;
    int painted = 0;
    for (const auto c : pixels.rgb)
        painted += c != 0 ? 1 : 0;
    return painted / double (pixels.rgb.size());
}
// Where the editor's controls are, from its window's top left corner.
inline std::pair<int, int> knobCentre (int knob) { return { 79 + 123 * knob, 231 }; }
inline const std::pair<int, int> bypassButton { 696, 46 }, presetMenu { 580, 46 };

// A user's mouse on the window: a press, a drag upward, a release; a click; the main loop runs
// between the steps as a host's does.
struct Mouse
{
    const TestScreen& screen;
    std::pair<int, int> origin;

    void moveTo (std::pair<int, int> at, int settleMs = 30) const
    {
        screen.movePointer (origin.first + at.first, origin.second + at.second);
        kov::host::ClapHost::runMainLoopFor (settleMs);
    }
    void dragUp (std::pair<int, int> from, int pixels) const
    {
        moveTo (from, 50);
        screen.button (true);
        kov::host::ClapHost::runMainLoopFor (40);
        for (int step = 10; step <= pixels; step += 10)
            moveTo ({ from.first, from.second - step });
        screen.button (false);
        kov::host::ClapHost::runMainLoopFor (60);
    }
    void click (std::pair<int, int> at) const
    {
        moveTo (at, 50);
        screen.button (true);
        kov::host::ClapHost::runMainLoopFor (40);
        screen.button (false);
        kov::host::ClapHost::runMainLoopFor (60);
    }
    // Away from every control, so nothing is drawn as hovered.
    void park() const { screen.movePointer (0, 0); }
};
} // namespace kov::test::clap
