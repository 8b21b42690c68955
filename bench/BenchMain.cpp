#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>

#include <X11/Xlib.h>

namespace kov::bench
{
void registerGateBenchmarks();
void registerEditorBenchmarks();
void registerHostedBenchmarks();
void registerClapBenchmarks();
void measureFirstEditorOpen();
void measureHostedLoading (void (*whileOpen)());
void measureClapLoading();
} // namespace kov::bench

namespace
{
// No window manager runs under Xvfb, so some requests fail harmlessly; Xlib's default handler would exit.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

// The processor's parameter state expects JUCE's message manager, as it has in a host; the
// editor figures need an X display (make bench runs this under Xvfb).
int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler (ignoreXError);
    const juce::ScopedJuceInitialiser_GUI juce;

    kov::bench::registerGateBenchmarks();
    kov::bench::registerEditorBenchmarks();
    kov::bench::registerHostedBenchmarks();
    kov::bench::registerClapBenchmarks();

    // --no_one_offs leaves out the figures taken once at start-up, for profiling a single case.
    const auto noOneOffs = std::find_if (argv + 1, argv + argc, [] (const char* a) { return std::strcmp (a, "--no_one_offs") == 0; });
    const bool oneOffs = noOneOffs == argv + argc;
    if (! oneOffs)
    {
        std::rotate (noOneOffs, noOneOffs + 1, argv + argc);
        --argc;
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    if (oneOffs)
    {
        kov::bench::measureFirstEditorOpen();
        kov::bench::measureHostedLoading (kov::bench::measureClapLoading);
    }

    kov::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
