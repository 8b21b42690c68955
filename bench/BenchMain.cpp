#include "BenchReport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace kov::bench
{
void registerGateBenchmarks();
void registerEditorBenchmarks();
void measureFirstEditorOpen();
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

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    kov::bench::measureFirstEditorOpen();

    kov::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
