#include "EditorWindow.h"
#include "HostedEditor.h"
#include "HostedGate.h"
#include "Lv2Gate.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace
{
// JUCE's LV2 host puts the plug-in's window into an inner window of its own that, under Xvfb,
// can keep its first size of 1 x 1 and hide the editor. A window manager or the user would give
// it room; here every window below ours that is smaller than its child is grown to fit it.
void growClippingWindows (Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (! XQueryTree (display, window, &root, &parent, &children, &count))
        return;

    XWindowAttributes outer {};
    XGetWindowAttributes (display, window, &outer);
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes inner {};
        if (XGetWindowAttributes (display, children[i], &inner) && inner.map_state == IsViewable
            && (inner.width > outer.width || inner.height > outer.height))
            XResizeWindow (display, window, (unsigned) std::max (inner.width, outer.width), (unsigned) std::max (inner.height, outer.height));
        growClippingWindows (display, children[i]);
    }
    if (children != nullptr)
        XFree (children);
}

// The share of the window's area on screen that is not black. The host fills its side black;
// the plug-in's editor, drawn from its own library into the embedded window, paints it all.
double paintedShare (::Window window, int width, int height)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0.0;

    growClippingWindows (display, window);
    XSync (display, False);

    int x = 0, y = 0;
    ::Window child = 0;
    const auto root = DefaultRootWindow (display);
    XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);

    double share = 0.0;
    if (auto* image = XGetImage (display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        int painted = 0;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if ((XGetPixel (image, px, py) & 0xFFFFFF) != 0)
                    ++painted;
        share = painted / double (width * height);
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return share;
}
} // namespace

TEST (Lv2Editor, ShowsInARealWindowAndClosesCleanlyWhileAudioRuns)
{
    kov::test::ignoreXErrors();
    auto plugin = kov::test::loadLv2Gate (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 256);

    // Audio plays and our parameters are automated between blocks, as in a DAW.
    std::vector<juce::AudioProcessorParameter*> ours;
    for (const auto& row : kov::test::lv2::parameters)
        ours.push_back (kov::host::findParameter (*plugin, row.id));
    kov::test::AudioWhileEditing audio (*plugin, [&ours] (juce::Random& random) {
        ours[(size_t) random.nextInt ((int) ours.size())]->setValue (random.nextFloat());
    });

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        {
            const kov::host::EditorWindow shown (*plugin);
            ASSERT_NE (shown.editor, nullptr);
            EXPECT_EQ (shown.editor->getWidth(), 760);
            EXPECT_EQ (shown.editor->getHeight(), 400);

            if (round == 0)
            {
                // Drawn by the plug-in's own message thread: give it time to paint.
                const auto handle = (::Window) shown.window.getPeer()->getNativeHandle();
                double share = 0.0;
                for (int wait = 0; wait < 50 && share < 0.9; ++wait)
                {
                    kov::test::runMessagesFor (100);
                    share = paintedShare (handle, 760, 400);
                }
                EXPECT_GE (share, 0.9) << "the plug-in's editor does not fill its window";
            }
            kov::test::runMessagesFor (round % 5 == 0 ? 120 : 40);

            // JUCE's XEmbedComponent answers a resize of its embedded window with an asynchronous
            // call that holds a bare pointer to itself: what is queued must run before it goes.
            kov::test::deliverPendingMessages();
        }
        kov::test::runMessagesFor (5);
    }

    EXPECT_GT (audio.stop(), 20);
    plugin->releaseResources();
}
