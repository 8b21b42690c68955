#include "ClapGate.h"
#include "ClapScreen.h"
#include "HostedEditor.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kov::test::clap;
using kov::test::lv2::parameters;

namespace
{
std::vector<double> valuesOf (const ClapInstance& instance)
{
    std::vector<double> values;
    for (const auto id : ids)
        values.push_back (instance.paramValue (id).value_or (std::nan ("")));
    return values;
}

// The whole of a run in one: blocks of `frames` through an instance, as a vector per channel.
std::vector<std::vector<float>> tail (const std::vector<std::vector<float>>& audio, int from)
{
    std::vector<std::vector<float>> part;
    for (const auto& channel : audio)
        part.emplace_back (channel.begin() + from, channel.end());
    return part;
}

bool saidOnce (const ClapHost& host, const std::string& words)
{
    int times = 0;
    for (const auto& line : host.logs())
        times += line.rfind ("host misbehaving: ", 0) == 0 && line.find (words) != std::string::npos ? 1 : 0;
    return times == 1;
}
} // namespace

// Whatever a host hands process (events every frame, modulation, values out of range or not
// finite, unknown ids, events past the block, blocks of one frame, mono), and flush, reset and
// start/stop on the audio thread: no allocation and no lock, counted in the plug-in's own code
// and JUCE's under it.
TEST (ClapRealtime, TheAudioThreadAllocatesNothingAndTakesNoLock)
{
    if (! kov::test::realtimeHooksActive())
        GTEST_SKIP() << "the counting hooks are off in sanitizer builds";

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        int channels, frames;
        std::function<void (ClapEvents&, int block)> events;
        bool flushAndResetToo = false;
    };
    const Case cases[] = {
        { "plain blocks of 512", 2, 512, {} },
        { "a value every frame", 2, 64, [] (ClapEvents& in, int block) {
             juce::Random random (block);
             for (std::uint32_t t = 0; t < 64; ++t)
             {
                 const auto p = (std::size_t) random.nextInt (6);
                 in.pushParamValue (t, ids[p], parameters[p].minimum + random.nextDouble() * (parameters[p].maximum - parameters[p].minimum));
             }
         } },
        { "modulation every frame", 2, 64, [] (ClapEvents& in, int block) {
             for (std::uint32_t t = 0; t < 64; ++t)
                 in.pushParamMod (t, ids[(t + (std::uint32_t) block) % 5], std::sin (t * 0.3) * 30.0);
         } },
        { "what changes nothing, and events past the block", 2, 128, [=] (ClapEvents& in, int) {
             in.pushParamValue (0, ids[0], nan);
             in.pushParamValue (3, ids[1], inf);
             in.pushParamValue (5, 99, -20.0);
             in.pushParamMod (7, bypassId, 1.0);
             in.pushParamValue (500, ids[2], 50.0);
         } },
        { "BYPASS toggled every block, blocks of one frame", 2, 1, [] (ClapEvents& in, int block) { in.pushParamValue (0, bypassId, block % 2); } },
        { "mono, flush with events, reset, stop and start", 1, 256, [] (ClapEvents& in, int block) { in.pushParamValue (10, ids[4], 5.0 + block); }, true },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        if (c.channels == 1)
        {
            ASSERT_TRUE (instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)->select (&instance->plugin(), 1));
        }
        ASSERT_TRUE (instance->activate (48000.0, 1, (std::uint32_t) c.frames));

        kov::test::RealtimeCounts counts;
        int blocks = 0;
        ClapInstance::onAudioThread ([&] {
            Channels audio (kov::test::burstsOverNoise (c.channels, c.frames, 48000.0));
            ClapEvents in (256), out (256);
            const kov::test::ScopedRealtimeGuard guard (counts);
            instance->startProcessing();
            for (int block = 0; block < 300; ++block, ++blocks)
            {
                in.clear();
                if (c.events)
                    c.events (in, block);
                processInPlace (*instance, audio, 0, c.frames, &in, &out);
                if (c.flushAndResetToo && block % 50 == 49)
                {
                    instance->flush (&in, &out);
                    instance->reset();
                    instance->stopProcessing();
                    instance->startProcessing();
                }
            }
            instance->stopProcessing();
        });
        EXPECT_EQ (blocks, 300);
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.locks, 0u);
        EXPECT_EQ (instance->host().audioThreadLogs(), 0);
    }
}

// The lifecycle a host goes through: activated again at another rate and block size, the gate
// starts afresh at the new rate; reset opens the gate and empties its detector, as a fresh
// instance starts; stopping and starting again between blocks changes nothing; flushed values
// hold inactive and active alike. Each against the model.
TEST (ClapLifecycle, ActivatedAgainResetStoppedAndStartedItGatesAsTheModelSays)
{
    constexpr double rate = 48000.0, otherRate = 96000.0;
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    const auto input = kov::test::burstsOverNoise (2, int (otherRate), rate, 9);
    const std::vector<Change> settings { { 0, 0, -30.0 }, { 0, 1, 40.0 }, { 0, 4, 300.0 } };

    // Set while inactive, played at 48 kHz in blocks of 512; activated again at 96 kHz with
    // blocks of 64, a value flushed while active: the new run is a fresh gate's at 96 kHz.
    {
        auto instance = make (*module);
        ClapEvents events (8);
        for (const auto& s : settings)
            events.pushParamValue (0, ids[s.parameter], s.value);
        instance->flush (&events);
        ASSERT_TRUE (instance->activate (rate, 32, 512));
        const auto first = playClap (*instance, input, { 512 }, {});
        EXPECT_EQ (firstDifference (first, playModel (input, rate, settings)), "");
        instance->deactivate();

        ASSERT_TRUE (instance->activate (otherRate, 1, 64));
        ClapInstance::onAudioThread ([&] {
            ClapEvents more (1);
            more.pushParamValue (0, ids[3], 5.0);
            instance->flush (&more);
        });
        auto after = settings;
        after.push_back ({ 0, 3, 5.0 });
        EXPECT_EQ (firstDifference (playClap (*instance, input, { 64, 7 }, {}), playModel (input, otherRate, after)), "");
    }

    // Reset half way, with the gate shut on the bed: the rest as a fresh gate plays it.
    // Stopped and started again between blocks: the gate runs on as if nothing happened.
    for (const bool resetHalfWay : { true, false })
    {
        SCOPED_TRACE (resetHalfWay ? "reset" : "stopped and started");
        auto instance = make (*module);
        ASSERT_TRUE (instance->activate (rate, 1, 480));
        Channels audio (input);
        const int half = 14400; // 0.3 s: the gate is closing between two bursts
        ClapInstance::onAudioThread ([&] {
            ClapEvents events (8);
            for (const auto& s : settings)
                events.pushParamValue (0, ids[s.parameter], s.value);
            instance->startProcessing();
            for (int start = 0; start < audio.length(); start += 480)
            {
                if (start == half)
                {
                    if (resetHalfWay)
                        instance->reset();
                    instance->stopProcessing();
                    instance->startProcessing();
                }
                processInPlace (*instance, audio, start, 480, start == 0 ? &events : nullptr);
            }
            instance->stopProcessing();
        });
        const auto rest = playModel (tail (input, half), rate, settings);
        if (resetHalfWay)
        {
            EXPECT_EQ (firstDifference (tail (audio.data, half), rest), "");
        }
        else
        {
            EXPECT_EQ (firstDifference (audio.data, playModel (input, rate, settings)), "");
        }
        EXPECT_NE (tail (playModel (input, rate, settings), half), rest) << "the reset shows nothing";
    }
}

// A host that breaks a rule gets the safe answer, and its log says so once, naming the call.
TEST (ClapContract, AHostBreakingARuleGetsTheSafeAnswerAndOneLineInItsLog)
{
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    float left[64] {}, right[64] {};
    float* channels[] = { left, right };

    struct Case
    {
        const char* name;
        std::function<bool (ClapInstance&)> breakIt; // true if the plug-in answered safely
        const char* words;                            // what its log line says
    };
    const Case cases[] = {
        { "activate twice", [] (ClapInstance& i) { return i.activate (48000.0, 1, 64) && ! i.activate (48000.0, 1, 64); }, "activate called while active" },
        { "activate at 0 Hz", [] (ClapInstance& i) { return ! i.activate (0.0, 1, 64); }, "sample rate or frame counts" },
        { "activate at NaN Hz", [] (ClapInstance& i) { return ! i.activate (std::nan (""), 1, 64); }, "sample rate or frame counts" },
        { "activate with more minimum frames than maximum", [] (ClapInstance& i) { return ! i.activate (48000.0, 65, 64); }, "sample rate or frame counts" },
        { "process while inactive", [&] (ClapInstance& i) {
             clap_process_status status {};
             ClapInstance::onAudioThread ([&] { status = i.process (channels, channels, 2, 64); });
             return status == CLAP_PROCESS_ERROR;
         }, "needs an active plug-in" },
        { "process without start_processing", [&] (ClapInstance& i) {
             clap_process_status status {};
             i.activate (48000.0, 1, 64);
             ClapInstance::onAudioThread ([&] { status = i.process (channels, channels, 2, 64); });
             return status == CLAP_PROCESS_CONTINUE;
         }, "without start_processing" },
        { "process with more frames than activate allowed", [&] (ClapInstance& i) {
             clap_process_status status {};
             i.activate (48000.0, 1, 32);
             ClapInstance::onAudioThread ([&] {
                 i.startProcessing();
                 status = i.process (channels, channels, 2, 64);
                 i.stopProcessing();
             });
             return status == CLAP_PROCESS_CONTINUE;
         }, "more frames than activate allowed" },
        { "process with no input buffer: silence out", [&] (ClapInstance& i) {
             clap_process_status status {};
             std::fill_n (left, 64, 0.5f);
             std::fill_n (right, 64, 0.5f);
             i.activate (48000.0, 1, 64);
             ClapInstance::onAudioThread ([&] {
                 i.startProcessing();
                 clap_audio_buffer_t out { channels, nullptr, 2, 0, 0 };
                 clap_process_t call {};
                 call.frames_count = 64;
                 call.audio_outputs = &out;
                 call.audio_outputs_count = 1;
                 ClapEvents none (0), dropped (8);
                 call.in_events = none.input();
                 call.out_events = dropped.output();
                 status = i.processRaw (call);
                 i.stopProcessing();
             });
             return status == CLAP_PROCESS_CONTINUE && std::all_of (left, left + 64, [] (float s) { return s == 0.0f; });
         }, "output was silenced" },
        { "process with three channels", [&] (ClapInstance& i) {
             clap_process_status status {};
             float third[64] {};
             float* three[] = { left, right, third };
             i.activate (48000.0, 1, 64);
             ClapInstance::onAudioThread ([&] {
                 i.startProcessing();
                 status = i.process (three, three, 3, 64);
                 i.stopProcessing();
             });
             return status == CLAP_PROCESS_ERROR;
         }, "do not match the ports" },
        { "choose a layout while active", [] (ClapInstance& i) {
             i.activate (48000.0, 1, 64);
             return ! i.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)->select (&i.plugin(), 1);
         }, "needs an inactive plug-in" },
        { "a main-thread call on another thread, twice", [] (ClapInstance& i) {
             std::uint32_t count = 0;
             std::thread other ([&] { count = i.paramCount() + i.paramCount(); });
             other.join();
             return count == 12;
         }, "main-thread call came on another thread" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module);
        ASSERT_NE (instance, nullptr);
        EXPECT_TRUE (c.breakIt (*instance)) << "not the safe answer";
        // Said on the main thread: at once where the call was the main thread's, else in the
        // callback the plug-in asks the host for.
        ClapHost::runMainLoopOnce (0);
        EXPECT_TRUE (saidOnce (instance->host(), c.words)) << "the log holds: " << ::testing::PrintToString (instance->host().logs());
        if (instance->isActive())
            instance->deactivate();
    }

    // Destroyed while active: it deactivates itself first, and says so.
    ClapHost host;
    const auto* factory = module->pluginFactory();
    const auto* plugin = factory->create_plugin (factory, host.get(), kov::host::builtClapPluginId());
    ASSERT_NE (plugin, nullptr);
    host.attach (plugin);
    ASSERT_TRUE (plugin->init (plugin));
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    plugin->destroy (plugin);
    host.attach (nullptr);
    EXPECT_TRUE (saidOnce (host, "destroy called while active")) << ::testing::PrintToString (host.logs());
}

// Through a whole session (parameters, texts, flushes, state, a preset, the window, audio with
// events while the window is open, layouts) the plug-in calls each host function only on the
// thread CLAP allows it on, and breaks no rule of the host's: nothing in its log.
TEST (ClapThreads, AWholeSessionCallsTheHostOnlyWhereItMay)
{
    ASSERT_TRUE (useOwnDisplay()) << "no X server of the test's own";
    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    auto instance = make (*module);
    ASSERT_NE (instance, nullptr);
    auto& host = instance->host();

    for (std::uint32_t i = 0; i < instance->paramCount(); ++i)
    {
        const auto info = instance->paramInfo (i);
        ASSERT_TRUE (info.has_value());
        EXPECT_TRUE (instance->valueToText (info->id, info->default_value).has_value());
        EXPECT_TRUE (instance->textToValue (info->id, "1").has_value());
    }
    ClapEvents events (8);
    events.pushParamValue (0, ids[0], -50.0);
    instance->flush (&events);
    const auto state = instance->saveState();
    ASSERT_TRUE (state.has_value());
    EXPECT_TRUE (instance->loadState (*state));
    EXPECT_TRUE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Drum Tight"));
    EXPECT_TRUE (instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)->select (&instance->plugin(), 0));

    kov::test::ignoreXErrors();
    const bool windowed = instance->openGui (0, 0);
    EXPECT_TRUE (windowed);
    ASSERT_TRUE (instance->activate (44100.0, 1, 256));
    {
        AudioThread audio (*instance, [] (ClapEvents& in, int block) {
            in.pushParamValue (3, ids[(size_t) block % 6], block % 2 == 0 ? 0.0 : 1.0e6);
            in.pushParamMod (9, ids[(size_t) block % 5], 3.0);
        });
        ClapHost::runMainLoopFor (300);
        EXPECT_TRUE (instance->loadState (*state));
        ClapHost::runMainLoopFor (100);
        EXPECT_GT (audio.stop(), 10);
    }
    EXPECT_GT (host.calls (ClapHost::Call::requestCallback), 0) << "the host's changes were never shown";
    ClapHost::runMainLoopFor (50);
    instance->closeGui();
    instance->deactivate();
    instance->plugin().on_main_thread (&instance->plugin());

    EXPECT_EQ (host.misplacedCalls(), "");
    EXPECT_EQ (host.logs(), std::vector<std::string> {});
    EXPECT_EQ (host.audioThreadLogs(), 0);
    EXPECT_EQ (host.calls (ClapHost::Call::paramsClear), 0);
}

// A host that offers less is never called through what it lacks (a call through a missing table
// or an empty slot would crash it), and the plug-in still works: the host's values reach the
// saved state, with or without a main-thread callback to show them.
TEST (ClapThreads, AHostLackingAnExtensionIsNeverCalledThroughIt)
{
    using Call = ClapHost::Call;
    auto noCallbacks = ClapHost::Offer::likeBitwigAndReaper();
    noCallbacks.hostCallbacks = false;
    auto lacking = ClapHost::Offer::likeBitwigAndReaper();
    lacking.wholeTables = false;
    auto paramsAlone = ClapHost::Offer::nothingOptional();
    paramsAlone.params = true;
    struct Case
    {
        const char* name;
        ClapHost::Offer offer;
        std::vector<Call> neverCalled;
    };
    const std::vector<Call> extensionCalls { Call::log, Call::isMainThread, Call::isAudioThread, Call::paramsRescan, Call::paramsClear,
                                             Call::paramsRequestFlush, Call::registerFd, Call::registerTimer, Call::presetLoadLoaded,
                                             Call::presetLoadOnError };
    const Case cases[] = {
        { "nothing optional", ClapHost::Offer::nothingOptional(), extensionCalls },
        { "every table lacking its last slot", lacking, extensionCalls },
        { "no request_callback, request_process or request_restart", noCallbacks, { Call::requestCallback, Call::requestProcess, Call::requestRestart } },
        { "params alone", paramsAlone, { Call::log, Call::isMainThread, Call::isAudioThread, Call::registerFd, Call::registerTimer, Call::presetLoadLoaded, Call::presetLoadOnError } },
    };

    const auto module = openBuilt();
    ASSERT_NE (module, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (*module, c.offer);
        ASSERT_NE (instance, nullptr);
        EXPECT_TRUE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Hard Gate"));
        EXPECT_FALSE (instance->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no such preset"));
        const auto state = instance->saveState();
        ASSERT_TRUE (state.has_value());
        EXPECT_TRUE (instance->loadState (*state));
        instance->paramCount(); // a main-thread call on another thread would be asked of the thread check
        std::thread ([&] { instance->paramCount(); }).join();

        ASSERT_TRUE (instance->activate (48000.0, 1, 64));
        ClapInstance::onAudioThread ([&] {
            instance->startProcessing();
            ClapEvents events (4);
            events.pushParamValue (5, ids[1], 33.0);
            events.pushParamValue (9, bypassId, 1.0);
            Channels audio (kov::test::constant (2, 64, 0.1f));
            processInPlace (*instance, audio, 0, 64, &events);
            instance->flush (&events);
            instance->stopProcessing();
        });
        ClapHost::runMainLoopFor (20);
        instance->deactivate();
        instance->plugin().on_main_thread (&instance->plugin());

        for (const auto call : c.neverCalled)
            EXPECT_EQ (instance->host().calls (call), 0) << ClapHost::nameOf (call);

        auto reloaded = make (*module);
        ASSERT_TRUE (reloaded->loadState (instance->saveState().value_or (std::vector<std::uint8_t> {})));
        const auto values = valuesOf (*reloaded);
        EXPECT_EQ (values[0], -36.0);
        EXPECT_EQ (values[1], 33.0);
        EXPECT_EQ (values[5], 1.0);
    }
}
