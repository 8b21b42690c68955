#pragma once

// kov-gate-render's command line: the files, where they go, the gate's settings as the plug-in
// would hold them, and how the output is written.

#include "dsp/Gate.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kov::render
{
struct Options
{
    enum class Action { render, help, version, listPresets };
    Action action = Action::render;

    std::vector<std::string> inputs;
    std::string output; // -o: a file for one input, or a folder

    // The raw values the plug-in's gate would read, each as the plug-in holds it once set.
    dsp::GateSettings settings;
    std::string presetName; // the factory preset's own name, empty for none
    bool bypass = false;

    std::string format;  // --format, lower case; empty: the input's (or the one -o FILE names)
    bool floatSamples = false;
    int bits = 0;        // --bits; 0: the input's sample type
    int jobs = 0;        // -j; 0: one per core
    bool force = false;
    bool quiet = false;
};

// A command line that cannot be carried out; the message names the option.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

Options parseCommandLine (int argc, const char* const* argv);

std::string usageText();
std::string presetListText();
// "threshold -36.0 dB, range 90.0 dB, ..." (what a render uses), for the summary.
std::string describeSettings (const Options& options);
} // namespace kov::render
