/*
 * Drives a CLAP plug-in's window on an X display and judges it by its pixels. The reference is a
 * screen grab of the VST3's editor with the same settings; the host's main loop then runs until a
 * grab of the CLAP's window equals it, with the moving meters masked out. Around that, the tests
 * count what the host still has registered, feed audio from a second thread, work the controls
 * with a simulated mouse and call the GUI extension directly. An instance is made, activated where
 * audio is needed, opened, closed and then destroyed, and what it has left behind is looked at
 * after that.
 */
#include "ClapGate.h"
#include "ClapScreen.h"
#include "EditorWindow.h"
#include "HostedEditor.h"
#include "HostedGate.h"
#include "Vst3ComponentState.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>

using namespace kov::test::clap;
using kov::test::lv2::parameters;

namespace
{
// Both the size of each grab and the size the plug-in has to report. The fixed-size test also
// spells 760 and 400 out as numbers, so a new editor size has to be changed there too.
constexpr int editorWidth = 760, editorHeight = 400;

// Where the editor lays its controls out (src/PluginEditor.cpp), in its own coordinates.
const Area meters { 642, 80, 100, 302 };   // the three meters, which move with the audio
// Both single meters lie inside `meters` (x 652 to 672 and 681 to 701 within 642 to 741, y 90 to
// 371 within 80 to 381), so the default mask hides them and a test that wants one crops it out or
// passes its own mask.
const Area inputMeter { 652, 90, 21, 282 };
const Area gainReductionMeter { 681, 90, 21, 282 };

// The VST3 bundle's editor as JUCE's host shows it, once it has painted: what the CLAP's
// editor must show for the same settings (it is the same editor, drawn by the same code).
Pixels vst3Editor (const TestScreen& screen, const std::function<void (juce::AudioPluginInstance&)>& setUp = {})
{
    // A VST3 that does not load, or has no editor, gives empty Pixels rather than a failure at
    // this point.
    auto vst3 = kov::test::loadGate (48000.0, 512);
    if (vst3 == nullptr)
        return {};
    // The settings go in before the editor is created, so it is built showing them.
    if (setUp)
        setUp (*vst3);
    const kov::host::EditorWindow shown (*vst3);
    if (shown.editor == nullptr)
        return {};
    const auto window = (unsigned long) shown.window.getPeer()->getNativeHandle();
    // One grab could catch the editor half drawn. It counts as painted when more than 99 % is
    // covered and two grabs in a row are equal, so each round keeps the previous grab in `last`.
    Pixels last, now;
    kov::test::dispatchMessagesUntil ([&] {
        last = now;
        now = screen.grab (window, editorWidth, editorHeight);
        return paintedShare (now) > 0.99 && pixelsDiffering (now, last) == 0;
    });
    kov::test::deliverPendingMessages();
    return now;
}

// Runs the host's main loop until the CLAP's window shows `expected` (its meters aside, unless
// given other areas to pass over); how many pixels still differ.
int differingOnceShown (const TestScreen& screen, const ClapInstance& instance, const Pixels& expected,
                        const std::vector<Area>& ignored = { meters }, int timeoutMs = 3000)
{
    // -1 stays if the condition never ran, so that cannot pass for a match; after a timeout the
    // caller gets the count from the last grab to print.
    int differing = -1;
    ClapHost::runMainLoopUntil ([&] {
        // The window is grabbed anew in every round, between which the main loop has the chance to
        // draw.
        differing = pixelsDiffering (screen.grab (instance.guiWindow(), editorWidth, editorHeight), expected, ignored);
        return differing == 0;
    }, timeoutMs);
    return differing;
}

// Copies the area row by row, left to right, so two crops of the same area can be compared pixel
// for pixel. The area has to lie within the picture, since the bounds are not checked here.
Pixels cropped (const Pixels& pixels, const Area& area)
{
    Pixels part { area.width, area.height, {} };
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            part.rgb.push_back (pixels.at (x, y));
    return part;
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so ten
// open descriptors give 13. Compare two results with each other and do not read one as an absolute
// number. A folder that cannot be opened gives 0.
int openDescriptors()
{
    int count = 0;
    if (auto* folder = opendir ("/proc/self/fd"))
    {
        while (readdir (folder) != nullptr)
            ++count;
        closedir (folder);
    }
    return count;
}

} // namespace

// The window needs the host to run JUCE's loop: on its descriptors (posix-fd-support) or, for a
// host with timers alone, on a 16 ms timer. A host with neither gets no window, rather than one
// that never draws; the GUI extension it still finds (Qtractor decides whether a plug-in has an
// editor from an instance on a bare host of its own) refuses to create one. Wherever there is one, it shows the editor as the VST3 does and its
// meters follow the audio; once it and its instance are gone, the host holds nothing of them.
TEST (ClapWindow, OnlyAHostThatRunsTheLoopGetsAWindowAndItShowsTheEditor)
{
    // `gui` says whether a window can be created; `fds` and `timer` say which registration the
    // host must hold once the instance is made.
    struct Case
    {
        const char* name;
        ClapHost::Offer offer;
        bool gui, fds, timer;
    };
    // All four begin as copies of the full offer, and each then loses just what its case is about.
    auto fdsOnly = ClapHost::Offer::likeBitwigAndReaper(), timersOnly = fdsOnly, neither = fdsOnly, lacking = fdsOnly;
    fdsOnly.timerSupport = false;
    timersOnly.posixFdSupport = false;
    neither.posixFdSupport = neither.timerSupport = false;
    // The host still offers both extensions, but with a slot missing in each table, and the
    // plug-in has to treat that as if it had neither.
    lacking.wholeTables = false;
    const Case cases[] = {
        { "like Bitwig and REAPER", ClapHost::Offer::likeBitwigAndReaper(), true, true, false },
        { "posix-fd-support alone", fdsOnly, true, true, false },
        { "timer-support alone", timersOnly, true, false, true },
        { "neither", neither, false, false, false },
        { "both, each lacking a slot", lacking, false, false, false },
        { "nothing optional", ClapHost::Offer::nothingOptional(), false, false, false },
    };

    // The display is settled before the screen and the editors are opened, since they are all
    // meant to be on it.
    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    kov::test::ignoreXErrors();
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display (run under xvfb-run)";
    const auto expected = vst3Editor (screen);
    // A blank reference would match a blank CLAP window, and the comparisons below would then
    // prove nothing.
    ASSERT_GT (paintedShare (expected), 0.99);

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module, c.offer);
        ASSERT_NE (instance, nullptr);
        auto& host = instance->host();
        const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        EXPECT_TRUE (gui->is_api_supported (&instance->plugin(), CLAP_WINDOW_API_X11, false));
        if (! c.gui)
        {
            EXPECT_FALSE (gui->create (&instance->plugin(), CLAP_WINDOW_API_X11, false)) << "a window no loop would run";
        }
        // These checks come before activation and before openGui, so the loop has to be registered
        // with the instance and not with its window. A host that offers both ways must see
        // descriptors and no timer.
        EXPECT_EQ (! host.registeredFds().empty(), c.fds);
        EXPECT_EQ (host.registeredTimers().size(), c.timer ? 1u : 0u);
        if (c.timer)
        {
            EXPECT_EQ (host.registeredTimers()[0].periodMs, 16u);
        }
        if (! c.offer.wholeTables)
        {
            // Looks at the calls made and not at what is registered: an attempt that failed would
            // leave nothing registered and go unnoticed above.
            EXPECT_EQ (host.calls (ClapHost::Call::registerFd) + host.calls (ClapHost::Call::registerTimer), 0) << "called through a table that lacks a slot";
        }
        if (! c.gui)
            continue;

        ASSERT_TRUE (instance->activate (48000.0, 1, 256));
        ASSERT_TRUE (instance->openGui (40, 360));
        EXPECT_EQ (instance->guiWidth(), (std::uint32_t) editorWidth);
        EXPECT_EQ (instance->guiHeight(), (std::uint32_t) editorHeight);
        EXPECT_EQ (differingOnceShown (screen, *instance, expected), 0) << "the window does not show the editor";

        // Loud noise lights the input meter; then quiet, the input meter falls back and the gate,
        // closing, lights the gain reduction meter.
        {
            // The inner scope ends the audio thread before the window is closed and the instance
            // destroyed.
            AudioThread audio (*instance);
            audio.level = 0.5f;
            int lit = 0;
            ClapHost::runMainLoopUntil ([&] {
                const auto now = screen.grab (instance->guiWindow(), editorWidth, editorHeight);
                // No audio has run in the VST3 behind `expected`, so its meter is at rest and the
                // pixels that differ are the lit ones. The meter has 21 * 282 = 5922 pixels, so
                // more than 1480 have to change.
                lit = pixelsDiffering (cropped (now, inputMeter), cropped (expected, inputMeter));
                return lit > inputMeter.width * inputMeter.height / 4;
            }, 3000);
            EXPECT_GT (lit, inputMeter.width * inputMeter.height / 4) << "the input meter does not follow the audio";
            audio.level = 0.0f;
            // This list replaces the default mask, so the other meters are compared too and have
            // to be back at rest. Only the gain reduction meter is passed over, as the closing
            // gate lights it.
            EXPECT_EQ (differingOnceShown (screen, *instance, expected, { gainReductionMeter }, 5000), 0) << "the meters do not fall back";
            const auto closed = screen.grab (instance->guiWindow(), editorWidth, editorHeight);
            // Grabbed after the wait above, when the gate has had the silence to close in; more
            // than 100 of the 5922 pixels have to differ from the meter at rest.
            EXPECT_GT (pixelsDiffering (cropped (closed, gainReductionMeter), cropped (expected, gainReductionMeter)), 100)
                << "the gain reduction meter does not show the gate closing";
        }
        instance->closeGui();
        // destroy takes the instance and hands back its host, which outlives it and can therefore
        // be asked what is still registered.
        const auto left = ClapInstance::destroy (std::move (instance));
        EXPECT_TRUE (left->registeredFds().empty());
        EXPECT_TRUE (left->registeredTimers().empty());
    }
}

// Opened and closed fifty times while audio plays, its knobs modulated all the while: every time
// the editor as it should be (modulation moves no knob), and afterwards no window, descriptor or
// registration more than after the first time; nothing on the audio thread allocates or locks.
TEST (ClapWindow, OpensAndClosesFiftyTimesWhileAudioRunsAndLeavesNothingBehind)
{
    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    kov::test::ignoreXErrors();
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen());
    const auto expected = vst3Editor (screen);
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));

    // Declared before the audio thread that is given its address, so it is destroyed after it.
    kov::test::RealtimeCounts counts;
    // Seeding with the block number gives the same modulation in every run. The amounts lie
    // between -20 and 20: a draw of 0.75 gives (0.75 - 0.5) * 40 = 10.
    AudioThread audio (*instance, [] (ClapEvents& in, int block) {
        juce::Random random (block);
        for (std::size_t knob = 0; knob < 5; ++knob)
            in.pushParamMod ((std::uint32_t) random.nextInt (256), ids[knob], (random.nextDouble() - 0.5) * 40.0);
    }, nullptr, &counts);

    // The baseline is taken after the first round and not before it, so that what the first
    // opening sets up for good is not counted as a leak; growth over the other 49 rounds is.
    struct Left
    {
        int topLevelWindows, descriptors;
        size_t fds;
    };
    Left afterFirst {};
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        // The window's x runs through 40, 50, 60, 70 and 80 and starts again, so round 7 opens at
        // 60.
        ASSERT_TRUE (instance->openGui (40 + 10 * (round % 5), 360));
        EXPECT_EQ (screen.windowsInside (instance->guiWindow()) > 0, true) << "the editor is not inside the host's window";
        // `expected` was drawn without modulation, so a knob that followed the modulation would
        // show up here as differing pixels.
        EXPECT_EQ (differingOnceShown (screen, *instance, expected), 0);
        instance->closeGui();
        // Gives the main loop a moment to finish what closing has left pending, before anything is
        // counted.
        ClapHost::runMainLoopFor (5);
        if (round == 0)
            afterFirst = { screen.topLevelWindows(), openDescriptors(), instance->host().registeredFds().size() };
    }
    ClapHost::runMainLoopFor (50);
    EXPECT_EQ (screen.topLevelWindows(), afterFirst.topLevelWindows);
    EXPECT_EQ (openDescriptors(), afterFirst.descriptors);
    EXPECT_EQ (instance->host().registeredFds().size(), afterFirst.fds);
    EXPECT_TRUE (instance->host().registeredTimers().empty());

    // More than 50 shows that audio really ran through the rounds. Stopping comes before the
    // counts are read, so the audio thread no longer changes them.
    EXPECT_GT (audio.stop(), 50);
    // Without the hooks the counts would stay at zero whatever the audio thread did, and would
    // prove nothing.
    if (kov::test::realtimeHooksActive())
    {
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.locks, 0u);
    }
}

// What the host changes reaches the window through the main loop, and the window shows it as
// the VST3's editor shows the same settings.
TEST (ClapWindow, ShowsTheHostsChangesAsTheVst3EditorShowsThem)
{
    using Vst3 = juce::AudioPluginInstance;
    // setValueNotifyingHost takes 0 to 1. Parameter 5 is BYPASS, given as 0 or 1 already; the
    // others are given in their own units and converted through their range.
    const auto setVst3 = [] (Vst3& vst3, std::size_t parameter, float value) {
        const auto& row = parameters[parameter];
        kov::host::findParameter (vst3, row.id)->setValueNotifyingHost (parameter == 5 ? value : row.range().convertTo0to1 (value));
    };
    // Each case fills in either `beforeOpening` or `whileOpen`; `vst3` makes the same change on
    // the reference, so the two must be altered together.
    struct Case
    {
        const char* name;
        std::function<void (ClapInstance&)> beforeOpening, whileOpen;
        std::function<void (Vst3&)> vst3;
    };
    const Case cases[] = {
        { "a value in process while open", {}, [] (ClapInstance& clap) {
             // Starting, processing and stopping belong to the audio thread in CLAP, so the three
             // are done there in one go.
             ClapInstance::onAudioThread ([&] {
                 clap.startProcessing();
                 ClapEvents events (1);
                 // The change falls at sample 17 of a silent block of 64, the largest block this
                 // instance is activated for.
                 events.pushParamValue (17, ids[0], -20.0);
                 Channels audio (kov::test::constant (2, 64, 0.0f));
                 processInPlace (clap, audio, 0, 64, &events);
                 clap.stopProcessing();
             }); },
          [&] (Vst3& vst3) { setVst3 (vst3, 0, -20.0f); } },
        { "BYPASS on through flush while open", {}, [] (ClapInstance& clap) {
             // While a plug-in is active CLAP wants flush called on the audio thread; deactivating
             // first allows the call here on the main thread.
             clap.deactivate();
             ClapEvents events (1);
             events.pushParamValue (0, bypassId, 1.0);
             clap.flush (&events); },
          [&] (Vst3& vst3) { setVst3 (vst3, 5, 1.0f); } },
        { "a preset loaded before opening", [] (ClapInstance& clap) { clap.loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Gentle Expand"); }, {},
          [] (Vst3& vst3) { vst3.setCurrentProgram (4); } },
        { "a state loaded while open", {}, [&] (ClapInstance& clap) {
             // The state is saved by a VST3 instance and loaded into the CLAP, so this case also
             // needs both formats to read the same bytes.
             auto source = kov::test::loadGate (48000.0, 512);
             const float values[] = { -12.0f, 30.0f, 7.5f, 250.0f, 600.0f };
             for (std::size_t i = 0; i < 5; ++i)
                 setVst3 (*source, i, values[i]);
             const auto bytes = kov::host::getComponentState (*source);
             const auto* data = static_cast<const std::uint8_t*> (bytes->getData());
             EXPECT_TRUE (clap.loadState ({ data, data + bytes->getSize() })); },
          [&] (Vst3& vst3) {
              // The same five values as those saved above, in the same order; change both lists
              // together.
              const float values[] = { -12.0f, 30.0f, 7.5f, 250.0f, 600.0f };
              for (std::size_t i = 0; i < 5; ++i)
                  setVst3 (vst3, i, values[i]);
          } },
    };

    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    kov::test::ignoreXErrors();
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen());
    // The editor at its default settings. It shows that a case changes something visible, and it
    // is what an open window must show before the change.
    const auto fresh = vst3Editor (screen);
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = vst3Editor (screen, c.vst3);
        // If the change could not be seen outside the meters, a window that never updated would
        // pass.
        ASSERT_GT (pixelsDiffering (expected, fresh, { meters }), 0) << "the case changes nothing on screen";

        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->activate (48000.0, 1, 64));
        if (c.beforeOpening)
            c.beforeOpening (*instance);
        ASSERT_TRUE (instance->openGui (40, 360));
        if (c.whileOpen)
        {
            // The window has to show the defaults first, so the later match can come only from an
            // update to an open window.
            EXPECT_EQ (differingOnceShown (screen, *instance, fresh), 0);
            c.whileOpen (*instance);
        }
        EXPECT_EQ (differingOnceShown (screen, *instance, expected), 0);
        instance->closeGui();
    }
}

// Every change made in the window reaches the host as parameter events: a knob's drag or a
// BYPASS click between gesture begin and end, a preset chosen from the menu as the five values;
// in the next process call while playing, else through params.flush, which the plug-in asks
// for. The host's values follow.
TEST (ClapWindow, TheEditorsChangesReachTheHostInProcessAndInFlush)
{
    using Event = ClapEvents::ParamEvent;
    // The knobs stand at index 0 and 4 of `ids` and `parameters`; the checks on the events rely on
    // the same two numbers.
    enum class Control
    {
        thresholdKnob,
        releaseKnob,
        bypass,
        preset
    };
    // With flushInactive the instance is never activated and is flushed on the main thread; with
    // flushActive it is activated but processes nothing and is flushed on the audio thread; with
    // process the running audio collects the events.
    enum class Route
    {
        flushInactive,
        flushActive,
        process
    };
    struct Case
    {
        const char* name;
        Control control;
    };
    const Case cases[] = {
        { "the threshold knob dragged up", Control::thresholdKnob },
        { "the release knob dragged up", Control::releaseKnob },
        { "BYPASS clicked", Control::bypass },
        { "Hard Gate chosen from the preset menu", Control::preset },
    };

    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    kov::test::ignoreXErrors();
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen());
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto route : { Route::flushInactive, Route::flushActive, Route::process })
    {
        // Every pairing of the three routes and four controls gets an instance of its own, so no
        // change carries over into the next case.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (route == Route::process ? ", in process" : route == Route::flushActive ? ", flushed while active" : ", flushed"));
            auto instance = make (*module);
            ASSERT_NE (instance, nullptr);
            if (route != Route::flushInactive)
            {
                ASSERT_TRUE (instance->activate (48000.0, 1, 256));
            }
            ASSERT_TRUE (instance->openGui (40, 360));
            // Lets the editor appear and settle before the window's position is read and the mouse
            // is used on it.
            ClapHost::runMainLoopFor (100);
            const Mouse mouse { screen, screen.originOf (instance->guiWindow()) };
            // Read after the window has opened, so that requests made by opening it do not count
            // as the control's.
            const auto before = instance->host().calls (ClapHost::Call::paramsRequestFlush);

            // Declared outside the scope of the audio thread, which writes to it on the process
            // route and must be gone before it is read.
            ClapEvents out (1024);
            {
                std::optional<AudioThread> audio;
                if (route == Route::process)
                    audio.emplace (*instance, AudioThread::Events {}, &out);
                switch (c.control)
                {
                    case Control::thresholdKnob: mouse.dragUp (knobCentre (0), 50); break;
                    case Control::releaseKnob: mouse.dragUp (knobCentre (4), 40); break;
                    case Control::bypass: mouse.click (bypassButton); break;
                    case Control::preset:
                    {
                        // The menu is a top-level window of its own, so it is recognised by the
                        // count going up from what it was before the click.
                        const auto windows = screen.mappedTopLevelWindows().size();
                        mouse.click (presetMenu);
                        ClapHost::runMainLoopUntil ([&] { return screen.mappedTopLevelWindows().size() > windows; }, 2000);
                        ClapHost::runMainLoopFor (300); // a menu ignores a click in its first moments
                        ASSERT_GT (screen.mappedTopLevelWindows().size(), windows) << "no menu opened";
                        const auto menu = screen.mappedTopLevelWindows().back();
                        const Mouse inMenu { screen, { menu.x, menu.y } };
                        // With five items of equal height the fourth reaches from 60 % to 80 % of
                        // the menu, and 70 % is its middle: y = 70 in a menu 100 high. The
                        // multiplication has to come first, as 7 / 10 alone is 0 in integers.
                        inMenu.click ({ menu.width / 2, menu.height * 7 / 10 }); // the fourth of five items
                        break;
                    }
                }
                mouse.park();
                // Time for the mouse events to reach the editor and for the changes to go on to
                // the plug-in, while audio still runs on the process route.
                ClapHost::runMainLoopFor (50);
                if (audio)
                    audio->stop();
            }
            // On the process route the events are already in `out`, so there is no flush here.
            if (route == Route::flushInactive)
                instance->flush (nullptr, &out);
            else if (route == Route::flushActive)
                ClapInstance::onAudioThread ([&] { instance->flush (nullptr, &out); });
            EXPECT_FALSE (out.pushedOutOfOrder());
            EXPECT_EQ (out.refusedPushes(), 0u);

            const auto events = out.paramEvents();
            ASSERT_FALSE (events.empty()) << "nothing reached the host";
            // Checked on all three routes: the plug-in has to ask for a flush even when process is
            // there to carry the changes.
            EXPECT_GT (instance->host().calls (ClapHost::Call::paramsRequestFlush), before);
            for (const auto& e : events)
                EXPECT_EQ (e.time, 0u);

            if (c.control == Control::preset)
            {
                // The whole list is compared, so a missing value, an extra event, a gesture or
                // another order of the five fails.
                std::vector<Event> want;
                const double hardGate[] = { -36.0, 90.0, 0.5, 10.0, 40.0 };
                for (std::size_t i = 0; i < 5; ++i)
                    want.push_back ({ CLAP_EVENT_PARAM_VALUE, 0, ids[i], (double) heldAfter (parameters[i], hardGate[i]) });
                EXPECT_EQ (events, want);
            }
            else
            {
                const auto id = c.control == Control::bypass ? bypassId : ids[c.control == Control::thresholdKnob ? 0 : 4];
                // The fewest possible are a gesture begin, one value and a gesture end.
                ASSERT_GE (events.size(), 3u);
                EXPECT_EQ (events.front(), (Event { CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, id, 0.0 }));
                EXPECT_EQ (events.back(), (Event { CLAP_EVENT_PARAM_GESTURE_END, 0, id, 0.0 }));
                // `last` begins far below any value, so the first event is measured against
                // `start`, the value before the change; from then on each value has to be above
                // the one before it. With a value of 10 now, `last` begins at -999999990 and
                // std::max picks `start`.
                double last = instance->paramValue (id).value_or (0.0) - 1.0e9;
                const double start = c.control == Control::bypass ? 0.0 : parameters[c.control == Control::thresholdKnob ? 0 : 4].defaultValue;
                // Leaves out the first and last events, the gesture's begin and end: of five
                // events it looks at 1 to 3.
                for (size_t i = 1; i + 1 < events.size(); ++i)
                {
                    EXPECT_EQ (events[i].type, CLAP_EVENT_PARAM_VALUE);
                    EXPECT_EQ (events[i].id, id);
                    EXPECT_GT (events[i].value, std::max (last, start)) << "a drag up lowered the value";
                    last = events[i].value;
                }
                // The plug-in's own value must equal the last one sent; a parameter that gives no
                // value fails as well.
                EXPECT_EQ (instance->paramValue (id), last);
                if (c.control == Control::bypass)
                {
                    EXPECT_EQ (last, 1.0);
                }
            }

            // Each change once: nothing more to hear.
            ClapEvents again (16);
            instance->flush (nullptr, &again);
            EXPECT_EQ (again.size(), 0u);
            instance->closeGui();
        }
    }
}

// What a host asks of a window it embeds, and the answers for one of fixed size on X11.
TEST (ClapWindow, EmbeddedInX11AtAFixedSize)
{
    // The answers come straight from the GUI extension and no pixels are compared, so this test
    // opens no TestScreen and never activates the instance.
    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    const auto* plugin = &instance->plugin();
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    struct Api
    {
        const char* api;
        bool floating, supported;
    };
    // The last row passes a null name, which must be answered with no.
    const Api apis[] = {
        { CLAP_WINDOW_API_X11, false, true },     { CLAP_WINDOW_API_X11, true, false },
        { CLAP_WINDOW_API_WAYLAND, false, false }, { CLAP_WINDOW_API_WIN32, false, false },
        { CLAP_WINDOW_API_COCOA, false, false },   { nullptr, false, false },
    };
    for (const auto& c : apis)
    {
        SCOPED_TRACE (juce::String (c.api != nullptr ? c.api : "(null)") + (c.floating ? ", floating" : ""));
        EXPECT_EQ (gui->is_api_supported (plugin, c.api, c.floating), c.supported);
        if (! c.supported)
        {
            // create has to refuse whatever is_api_supported refuses, so a host that skips the
            // question gets the same answer.
            EXPECT_FALSE (gui->create (plugin, c.api, c.floating));
        }
    }
    // Both start out as wrong answers, so a call that returned true without filling them in would
    // fail below.
    const char* preferred = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &preferred, &floating));
    EXPECT_STREQ (preferred, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, (std::uint32_t) editorWidth);
    EXPECT_EQ (height, (std::uint32_t) editorHeight);
    EXPECT_FALSE (gui->can_resize (plugin));
    // The hints start out as resizable for the same reason. A plug-in that gives no hints at all
    // passes too.
    clap_gui_resize_hints_t hints { true, true, true, 1, 1 };
    if (gui->get_resize_hints (plugin, &hints))
    {
        EXPECT_FALSE (hints.can_resize_horizontally || hints.can_resize_vertically);
    }
    // Two answers will do: a refusal, or success with 900 by 600 corrected to 760 by 400.
    std::uint32_t askedWidth = 900, askedHeight = 600;
    EXPECT_FALSE (gui->adjust_size (plugin, &askedWidth, &askedHeight) && (askedWidth != width || askedHeight != height));
    // The editor's own size is accepted, and one pixel more in width or one less in height is
    // refused.
    EXPECT_TRUE (gui->set_size (plugin, 760, 400));
    EXPECT_FALSE (gui->set_size (plugin, 761, 400));
    EXPECT_FALSE (gui->set_size (plugin, 760, 399));
    EXPECT_FALSE (gui->set_scale (plugin, 2.0));

    // Each call has one thing wrong: another system's window type with a usable number, then the
    // X11 type with window 0, then no window at all.
    clap_window_t window {};
    window.api = CLAP_WINDOW_API_WIN32;
    window.x11 = 1;
    EXPECT_FALSE (gui->set_parent (plugin, &window));
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = 0;
    EXPECT_FALSE (gui->set_parent (plugin, &window));
    EXPECT_FALSE (gui->set_parent (plugin, nullptr));
    // set_transient is meant for floating windows, which this plug-in does not offer.
    EXPECT_FALSE (gui->set_transient (plugin, &window));
    gui->destroy (plugin);
}

// One registration of JUCE's loop serves every instance in the process; when the instance whose
// host carries it goes, another host takes it over, preferring one that watches descriptors,
// and that instance's window goes on working.
TEST (ClapWindow, TwoInstancesShareTheLoopAndTheOneLeftCarriesIt)
{
    auto timersOnly = ClapHost::Offer::likeBitwigAndReaper();
    timersOnly.posixFdSupport = false;
    struct Case
    {
        const char* name;
        ClapHost::Offer first, second;
        bool secondWatchesFds; // once the first has gone
    };
    const Case cases[] = {
        { "two hosts like Bitwig", ClapHost::Offer::likeBitwigAndReaper(), ClapHost::Offer::likeBitwigAndReaper(), true },
        { "timers first, then descriptors", timersOnly, ClapHost::Offer::likeBitwigAndReaper(), true },
        { "descriptors first, then timers", ClapHost::Offer::likeBitwigAndReaper(), timersOnly, false },
    };

    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    kov::test::ignoreXErrors();
    TestScreen screen;
    ASSERT_TRUE (screen.isOpen());
    const auto expected = vst3Editor (screen);
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto first = make (*module, c.first);
        // The order matters: the first instance registers the loop, and the second has to find it
        // running and register nothing.
        auto second = make (*module, c.second);
        ASSERT_TRUE (first != nullptr && second != nullptr);
        const auto registrations = [] (ClapInstance& i) { return i.host().registeredFds().size() + i.host().registeredTimers().size(); };
        EXPECT_GT (registrations (*first), 0u);
        EXPECT_EQ (registrations (*second), 0u) << "registered twice";

        ASSERT_TRUE (first->openGui (0, 0));
        // 400 lower than the first, which is the editor's height, so neither window covers the
        // other in a grab.
        ASSERT_TRUE (second->openGui (0, 400));
        EXPECT_EQ (differingOnceShown (screen, *first, expected), 0);
        EXPECT_EQ (differingOnceShown (screen, *second, expected), 0);

        first->closeGui();
        // The second window is still open while the instance that carried the loop goes.
        const auto firstHost = ClapInstance::destroy (std::move (first));
        EXPECT_EQ (firstHost->registeredFds().size() + firstHost->registeredTimers().size(), 0u) << "left with the host that went";
        // In the case with timers first, the first host held a timer, yet the second must now hold
        // descriptors and no timer; with descriptors first it must hold one timer and no
        // descriptor.
        EXPECT_EQ (! second->host().registeredFds().empty(), c.secondWatchesFds);
        EXPECT_EQ (second->host().registeredTimers().size(), c.secondWatchesFds ? 0u : 1u);
        // The old window was painted before the handover and could match without being drawn
        // again. A new one has to be painted by the loop the second host now carries.
        second->closeGui();
        ASSERT_TRUE (second->openGui (0, 400));
        EXPECT_EQ (differingOnceShown (screen, *second, expected), 0) << "the window of the one left does not draw";
    }
}
