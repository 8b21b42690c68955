#include "BenchReport.h"
#include "BenchSignal.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

#include <pthread.h>

namespace juce::detail
{
// JUCE's one-message dispatch step; our builds switch modal loops (runDispatchLoopUntil) off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int warmUpMs = 2000;
constexpr int measureMs = 5000;

void processorConstruct (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<GateProcessor>();
        benchmark::DoNotOptimize (processor.get());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

// Creating the editor and painting all of it once, with the software renderer JUCE's Linux
// windows use (the first in the process: measureFirstEditorOpen).
void editorOpenFirstPaint (benchmark::State& state)
{
    GateProcessor processor;

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

// A desktop window holding the editor, noting how much of itself each repaint covers: the editor
// is not opaque, so every repaint of its children reaches this paint() with the dirty area as clip.
class RepaintCounter : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        const auto clip = g.getClipBounds();
        area += static_cast<double> (clip.getWidth()) * clip.getHeight();
        ++paints;
    }

    double area = 0.0;
    int paints = 0;
};

void runMessagesUntil (std::chrono::steady_clock::time_point end)
{
    // Blocking, as a host's message loop does: it wakes for timers and window events only. With
    // nothing to wake it (no editor), one message at the end does.
    std::thread waker ([end] {
        std::this_thread::sleep_until (end);
        juce::MessageManager::callAsync ([] {});
    });
    while (std::chrono::steady_clock::now() < end)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
    waker.join();
}

enum class Scene
{
    noEditor,     // audio playing, no editor: what the message thread costs anyway
    emptyWindow,  // an empty JUCE window of the editor's size: what the framework's window costs
    editorAtRest, // editor open over silence, every meter settled
    editorMoving  // editor open over the programme, meters moving
};

// The message thread's CPU time over five seconds of wall time with audio playing in real time,
// and, unless there is no editor, the editor open in a real window. The CPU time of the rest of
// the process but the audio thread (JUCE's timer thread, the window's own work) is noted too.
void messageThread (benchmark::State& state, Scene scene)
{
    GateProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    RepaintCounter window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (scene != Scene::noEditor)
    {
        window.setSize (GateEditor::editorWidth, GateEditor::editorHeight);
        if (scene != Scene::emptyWindow)
        {
            editor.reset (processor.createEditor());
            window.addAndMakeVisible (*editor);
        }
        window.addToDesktop (0);
        window.setVisible (true);

        // JUCE repaints its windows from a timer at the display's refresh rate (100 Hz when the
        // display reports none): that timer runs whatever the window shows.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            kov::bench::recordFigure ("Display", "refresh_hz", display->verticalFrequencyHz.value_or (0.0));
    }

    std::atomic<bool> playing { true };
    std::thread audio ([&] {
        const auto programme = kov::bench::makeBurstsOverNoiseBed (sampleRate, 10.0, 1);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto blockTime = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        for (int start = 0; playing.load(); start = (start + blockSize) % (programme.getNumSamples() - blockSize))
        {
            for (int ch = 0; ch < 2; ++ch)
                if (scene == Scene::editorAtRest || scene == Scene::emptyWindow)
                    buffer.clear (ch, 0, blockSize);
                else
                    buffer.copyFrom (ch, 0, programme, ch, start, blockSize);
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
            std::this_thread::sleep_until (next);
        }
    });
    clockid_t audioClock {};
    pthread_getcpuclockid (audio.native_handle(), &audioClock);

    // Long enough for the gate to close over silence and every meter to settle.
    runMessagesUntil (std::chrono::steady_clock::now() + std::chrono::milliseconds (warmUpMs));

    for (auto _ : state)
    {
        window.area = 0.0;
        window.paints = 0;
        const auto threadStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        const auto othersStart = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds (audioClock);
        const auto wallStart = std::chrono::steady_clock::now();

        runMessagesUntil (wallStart + std::chrono::milliseconds (measureMs));

        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        const auto thread = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - threadStart;
        const auto others = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds (audioClock) - othersStart;
        state.counters["cpu_share_pct"] = 100.0 * thread / wall;
        state.counters["other_threads_pct"] = 100.0 * (others - thread) / wall;
        state.counters["paints_per_s"] = window.paints / wall;
        state.counters["repainted_area_pct"] = window.paints > 0 ? 100.0 * window.area / (window.paints * window.getWidth() * window.getHeight()) : 0.0;
    }

    playing.store (false);
    audio.join();
    window.removeFromDesktop();
}
} // namespace

namespace kov::bench
{
// The first editor in the process also loads fonts and builds caches. That happens once, so it is
// timed once, before any benchmark runs (Google Benchmark may run its cases in any order).
void measureFirstEditorOpen()
{
    GateProcessor processor;
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
    recordFigure ("EditorOpenFirstPaint/first", "real_time_s", std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
}

void registerEditorBenchmarks()
{
    benchmark::RegisterBenchmark ("ProcessorConstruct", processorConstruct)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("EditorOpenFirstPaint", editorOpenFirstPaint)->Unit (benchmark::kMillisecond);
    for (const auto& [name, scene] : { std::pair ("MessageThread/noEditor", Scene::noEditor),
                                       std::pair ("MessageThread/emptyWindow", Scene::emptyWindow),
                                       std::pair ("MessageThread/editorAtRest", Scene::editorAtRest),
                                       std::pair ("MessageThread/editorMoving", Scene::editorMoving) })
        benchmark::RegisterBenchmark (name, messageThread, scene)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond)->UseRealTime();
}
} // namespace kov::bench
