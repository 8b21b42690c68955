#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

// The processor's parameter state expects JUCE's message manager, as it has in a host.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
