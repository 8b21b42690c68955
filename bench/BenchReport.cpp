#include "BenchReport.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace kov::bench
{
namespace
{
// Median (or single-run) counter values by benchmark and counter name.
std::map<std::string, std::map<std::string, double>>& figures()
{
    static std::map<std::string, std::map<std::string, double>> f;
    return f;
}

std::set<std::string>& settings()
{
    static std::set<std::string> s;
    return s;
}

const double* find (const std::string& benchmark, const std::string& counter)
{
    const auto b = figures().find (benchmark);
    if (b == figures().end())
        return nullptr;
    const auto c = b->second.find (counter);
    return c == b->second.end() ? nullptr : &c->second;
}

struct Layout
{
    int channels, block;
    const char* label;
};
constexpr Layout layouts[] = { { 1, 64, "mono 64" }, { 1, 512, "mono 512" }, { 2, 64, "stereo 64" }, { 2, 512, "stereo 512" } };

const double* perFrame (const char* gate, const Layout& layout)
{
    return find (gateBenchmarkName (gate, layout.channels, layout.block), "per_frame");
}

void printRow (const char* label, const std::function<juce::String (const Layout&)>& cell)
{
    std::printf ("  %-28s", label);
    for (const auto& layout : layouts)
        std::printf (" %14s", cell (layout).toRawUTF8());
    std::printf ("\n");
}

juce::String nanoseconds (const double* seconds)
{
    return seconds != nullptr ? juce::String (*seconds * 1.0e9, 2) + " ns" : juce::String ("-");
}

juce::String ratio (const double* a, const double* b, double goal)
{
    if (a == nullptr || b == nullptr || *b <= 0.0)
        return "-";
    const auto r = *a / *b;
    return juce::String (r, 2) + (r <= goal ? " met" : " NOT");
}
} // namespace

std::string gateBenchmarkName (const char* gate, int numChannels, int blockSize)
{
    return (juce::String (gate) + (numChannels == 1 ? "/mono/" : "/stereo/") + juce::String (blockSize)).toStdString();
}

void noteSetting (const juce::String& line)
{
    settings().insert (line.toStdString());
}

void recordFigure (const std::string& benchmark, const std::string& counter, double value)
{
    figures()[benchmark][counter] = value;
}

void SummaryReporter::ReportRuns (const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns (runs);

    for (const auto& run : runs)
    {
        if (run.error_occurred)
            continue;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (! median && ! single)
            continue;
        auto& entry = figures()[run.run_name.function_name];
        for (const auto& [name, counter] : run.counters)
            entry[name] = counter.value;
        entry["real_time_s"] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
    }
}

void SummaryReporter::Finalize()
{
    ConsoleReporter::Finalize();

    std::printf ("\nKOV GATE against its goals: median CPU time per frame, 48 kHz, 10 s of bursts over a noise bed\n");
    printRow ("", [] (const Layout& l) { return juce::String (l.label); });
    printRow ("KOV GATE processBlock", [] (const Layout& l) { return nanoseconds (perFrame (kovGateName, l)); });
    printRow ("recursion floor", [] (const Layout& l) { return nanoseconds (perFrame (floorName, l)); });
    printRow ("juce::dsp::NoiseGate", [] (const Layout& l) { return nanoseconds (perFrame (noiseGateName, l)); });
    printRow ("LSP Gate (LADSPA)", [] (const Layout& l) { return nanoseconds (perFrame (lspName, l)); });
    printRow ("KOV / floor (goal <= 1.3)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (floorName, l), 1.3); });
    printRow ("KOV / NoiseGate (<= 0.3)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (noiseGateName, l), 0.3); });
    printRow ("KOV / LSP (<= 0.25)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (lspName, l), 0.25); });
    printRow ("KOV 64 / KOV 512 (<= 1.2)", [] (const Layout& l) {
        return l.block == 64 ? ratio (perFrame (kovGateName, l), perFrame (kovGateName, { l.channels, 512, "" }), 1.2) : juce::String ("");
    });

    for (const auto& line : settings())
        std::printf ("  %s\n", line.c_str());

    std::printf ("\nEditor and message thread\n");
    const auto show = [] (const char* label, const char* benchmark, const char* counter, double scale, const char* unit) {
        if (const auto* value = find (benchmark, counter))
            std::printf ("  %-52s %10.3f %s\n", label, *value * scale, unit);
    };
    show ("GateProcessor constructed", "ProcessorConstruct", "real_time_s", 1.0e6, "us");
    show ("editor created and first painted, first in the process", "EditorOpenFirstPaint/first", "real_time_s", 1.0e3, "ms");
    show ("editor created and first painted, again", "EditorOpenFirstPaint", "real_time_s", 1.0e3, "ms");
    show ("message thread CPU, editor open, meters running", "MessageThreadWithEditor", "cpu_share_pct", 1.0, "% of one core");
    show ("  repaints per second", "MessageThreadWithEditor", "paints_per_s", 1.0, "");
    show ("  area repainted per repaint", "MessageThreadWithEditor", "repainted_area_pct", 1.0, "% of the editor");
    std::fflush (stdout);
}
} // namespace kov::bench
