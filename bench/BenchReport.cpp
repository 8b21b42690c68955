/*
 * Collects benchmark figures by name while the process runs and prints them at the end as tables,
 * some of them judged against goals. Two stores outlive the single runs: numbers keyed by
 * benchmark and counter, and a set of text lines. One-off measurements and the reporter's
 * ReportRuns both write numbers there, and Finalize only reads, so whatever is to appear must be
 * recorded before it runs. Names tie the two sides together: a figure stored under a name the
 * summary doesn't ask for is silently left out. Times are kept in seconds and scaled only when
 * printed.
 */
#include "BenchReport.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace kov::bench
{
namespace
{
// Median (or single-run) counter values by benchmark and counter name.
std::map<std::string, std::map<std::string, double>>& figures()
{
    // Built on first use, so a figure can be recorded at any point, including before the reporter
    // exists. There is no lock, so calls must not overlap between threads.
    static std::map<std::string, std::map<std::string, double>> f;
    return f;
}

std::set<std::string>& settings()
{
    // A set, because Google Benchmark may call one benchmark function several times while it
    // settles the iteration count, and each call notes the same line again. Lines come out sorted,
    // not in the order noted.
    static std::set<std::string> s;
    return s;
}

// Null means the figure was never recorded, for example because the case was filtered out or
// skipped with an error; callers must test for it. Lookup never creates an entry, and the pointer
// stays good while other figures are added, since a std::map doesn't move its elements.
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

// Seconds per frame, as the inverted rate counter gives it, or null if that gate has no figure for
// the layout.
const double* perFrame (const char* gate, const Layout& layout)
{
    return find (gateBenchmarkName (gate, layout.channels, layout.block), "per_frame");
}

void printRow (const char* label, const std::function<juce::String (const Layout&)>& cell)
{
    // The widths, 28 for the label and 14 after a space for each cell, keep the rows of a table
    // aligned with the header, which is printed through this same function.
    std::printf ("  %-28s", label);
    for (const auto& layout : layouts)
        std::printf (" %14s", cell (layout).toRawUTF8());
    std::printf ("\n");
}

juce::String nanoseconds (const double* seconds)
{
    // 3.4e-9 prints as "3.40 ns".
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
    // Registration and lookup both go through here, so the two can't drift apart. Every channel
    // count but 1 is named stereo.
    return (juce::String (gate) + (numChannels == 1 ? "/mono/" : "/stereo/") + juce::String (blockSize)).toStdString();
}

void noteSetting (const juce::String& line)
{
    settings().insert (line.toStdString());
}

void recordFigure (const std::string& benchmark, const std::string& counter, double value)
{
    // A second value for the same pair replaces the first.
    figures()[benchmark][counter] = value;
}

void SummaryReporter::ReportRuns (const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns (runs);

    for (const auto& run : runs)
    {
        // A failed run leaves no entry, which the tables later show as a dash or a left-out line.
        if (run.error_occurred)
            continue;
        // With repetitions, only the median aggregate is kept and the single repetitions are
        // passed over; without them there is no aggregate, so the one run stands for itself.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (! median && ! single)
            continue;
        // function_name is the name as registered, without the suffixes the library adds for
        // settings such as iterations and repeats. "MessageThread/noEditor" is therefore found
        // under just that name.
        auto& entry = figures()[run.run_name.function_name];
        for (const auto& [name, counter] : run.counters)
            entry[name] = counter.value;
        // The adjusted time is per iteration in the benchmark's own unit, so 2.5 ms divided by
        // 1000 is stored as 0.0025 s, the same unit and key the one-off figures use.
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
    printRow ("floor, steps may stall", [] (const Layout& l) { return nanoseconds (perFrame (stallingFloorName, l)); });
    printRow ("juce::dsp::NoiseGate", [] (const Layout& l) { return nanoseconds (perFrame (noiseGateName, l)); });
    printRow ("LSP Gate (LADSPA)", [] (const Layout& l) { return nanoseconds (perFrame (lspName, l)); });
    printRow ("KOV / floor (goal <= 1.3)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (floorName, l), 1.3); });
    printRow ("KOV / NoiseGate (<= 0.3)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (noiseGateName, l), 0.3); });
    printRow ("KOV / LSP (<= 0.25)", [] (const Layout& l) { return ratio (perFrame (kovGateName, l), perFrame (lspName, l), 0.25); });
    // Each 64-frame column is divided by the 512-frame figure of the same channel count; the 512
    // columns stay blank. The label of the temporary layout is never read.
    printRow ("KOV 64 / KOV 512 (<= 1.2)", [] (const Layout& l) {
        return l.block == 64 ? ratio (perFrame (kovGateName, l), perFrame (kovGateName, { l.channels, 512, "" }), 1.2) : juce::String ("");
    });

    for (const auto& line : settings())
        std::printf ("  %s\n", line.c_str());

    std::printf ("\nEditor and message thread\n");
    // Unlike the table rows, a line without a figure is dropped altogether.
    const auto show = [] (const char* label, const std::string& benchmark, const char* counter, double scale, const char* unit) {
        if (const auto* value = find (benchmark, counter))
            std::printf ("  %-52s %10.3f %s\n", label, *value * scale, unit);
    };
    show ("GateProcessor constructed", "ProcessorConstruct", "real_time_s", 1.0e6, "us");
    show ("editor created and first painted, first in the process", "EditorOpenFirstPaint/first", "real_time_s", 1.0e3, "ms");
    show ("editor created and first painted, again", "EditorOpenFirstPaint", "real_time_s", 1.0e3, "ms");
    std::printf ("  message thread, audio playing in real time (median of 3 x 5 s):\n");
    std::printf ("  %-28s %14s %14s %14s %14s\n", "", "message thread", "other threads", "repaints/s", "area/repaint");
    for (const auto& [label, benchmark] : { std::pair ("no editor", "MessageThread/noEditor"),
                                            std::pair ("empty window, no editor", "MessageThread/emptyWindow"),
                                            std::pair ("editor open, at rest", "MessageThread/editorAtRest"),
                                            std::pair ("editor open, meters moving", "MessageThread/editorMoving") })
    {
        const auto cell = [&] (const char* counter, const char* unit, int decimals) {
            const auto* value = find (benchmark, counter);
            return value != nullptr ? juce::String (*value, decimals) + unit : juce::String ("-");
        };
        std::printf ("  %-28s %14s %14s %14s %14s\n", label, cell ("cpu_share_pct", " %", 3).toRawUTF8(),
                     cell ("other_threads_pct", " %", 3).toRawUTF8(), cell ("paints_per_s", "", 1).toRawUTF8(),
                     cell ("repainted_area_pct", " %", 1).toRawUTF8());
    }
    std::printf ("  (CPU as %% of one core; other threads: the process but the message and audio threads;\n"
                 "   area: share of the editor each repaint covers)\n");
    show ("  refresh rate the display reports (0: none, JUCE uses 100)", "Display", "refresh_hz", 1.0, "Hz");

    for (const auto& format : hostedFormatNames())
    {
        const auto hosted = [&] (const std::string& what) { return "Hosted/" + format + "/" + what; };
        std::printf ("\nKOV GATE through %s's host against processBlock alone: median ns per stereo frame, 48 kHz\n", format.c_str());
        std::printf ("  %-28s %14s %14s %14s\n", "", "32", "64", "512");
        const int blocks[] = { 32, 64, 512 };
        const auto row = [&] (const char* label, const std::function<juce::String (int)>& cell) {
            std::printf ("  %-28s", label);
            for (const int block : blocks)
                std::printf (" %14s", cell (block).toRawUTF8());
            std::printf ("\n");
        };
        const auto viaHost = [&] (int block) { return find (hosted ("stereo/" + std::to_string (block)), "per_frame"); };
        // The stereo 32 case isn't in the layouts above; it is registered separately for this
        // comparison.
        const auto bare = [&] (int block) { return find (gateBenchmarkName (kovGateName, 2, block), "per_frame"); };
        row (("through " + format).c_str(), [&] (int block) { return nanoseconds (viaHost (block)); });
        row ("processBlock alone", [&] (int block) { return nanoseconds (bare (block)); });
        row ("host's share per block", [&] (int block) {
            const auto* h = viaHost (block);
            const auto* b = bare (block);
            // The per-frame difference times the block length gives the cost of one call: 5.0 ns
            // against 4.0 ns at 64 frames is 64 ns. Noise can make it negative.
            return h != nullptr && b != nullptr ? juce::String (juce::roundToInt ((*h - *b) * block * 1.0e9)) + " ns" : juce::String ("-");
        });

        if (format == "CLAP")
        {
            // Its goals: what the host pays per block must leave it near the bare recursion.
            const auto floor = [&] (int block) { return find (gateBenchmarkName (floorName, 2, block), "per_frame"); };
            row ("recursion floor", [&] (int block) { return nanoseconds (floor (block)); });
            row ("CLAP / floor (<= 1.3, -, 1.1)", [&] (int block) {
                const auto* h = viaHost (block);
                const auto* f = floor (block);
                // Only 32 and 512 frames have a goal, 1.3 and 1.1; at 64 the bare ratio is shown
                // without a verdict.
                if (block != 64)
                    return ratio (h, f, block == 32 ? 1.3 : 1.1);
                return h != nullptr && f != nullptr && *f > 0.0 ? juce::String (*h / *f, 2) : juce::String ("-");
            });
            for (const auto& other : hostedFormatNames())
                if (other != format)
                    row (("CLAP / " + other + " (< 1)").c_str(), [&] (int block) {
                        const auto* theirs = find ("Hosted/" + other + "/stereo/" + std::to_string (block), "per_frame");
                        return ratio (viaHost (block), theirs, 1.0);
                    });
        }
        // A CLAP host scans by opening the module, and our CLAP figure activates the first instance.
        const bool clap = format == "CLAP";
        show (clap ? "  module opened, first time in the process" : "  bundle scanned, first time in the process",
              hosted ("scan"), "real_time_s", 1.0e3, "ms");
        show (clap ? "  first instance created and activated" : "  first instance created (loads the module)",
              hosted ("firstInstance"), "real_time_s", 1.0e3, "ms");
        show ("  further instance created", hosted ("furtherInstance"), "real_time_s", 1.0e3, "ms");
        show ("  resident memory per further instance", hosted ("memory"), "instance_bytes", 1.0 / 1024.0, "KiB");
        show ("    and its editor open", hosted ("memory"), "editor_bytes", 1.0 / 1024.0, "KiB more");
    }
    // Pushes the buffered summary out before main goes on to shut everything down.
    std::fflush (stdout);
}
} // namespace kov::bench
