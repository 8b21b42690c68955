#pragma once

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kov::bench
{
inline constexpr const char* kovGateName = "KovGate";
inline constexpr const char* floorName = "RecursionFloor";
inline constexpr const char* stallingFloorName = "RecursionFloorStalling";
inline constexpr const char* noiseGateName = "JuceNoiseGate";
inline constexpr const char* lspName = "LspGate";

// "KovGate/stereo/512": the names the summary looks the gate figures up by.
std::string gateBenchmarkName (const char* gate, int numChannels, int blockSize);

// The formats the built plug-in is timed through ("VST3", ...), as in "Hosted/VST3/stereo/32".
std::vector<std::string> hostedFormatNames();

// A line for the summary about how a comparison was set up.
void noteSetting (const juce::String& line);

// A figure measured outside Google Benchmark's runs (a one-off), for the summary.
void recordFigure (const std::string& benchmark, const std::string& counter, double value);

// Google Benchmark's console output, then a summary of the figures against KOV GATE's goals.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override;
    void Finalize() override;
};
} // namespace kov::bench
