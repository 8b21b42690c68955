#pragma once

// One file through the gate, streamed block by block: read with libsndfile, gated exactly as
// the plug-in gates, written to a hidden temporary file that becomes the output when whole.

#include "dsp/Gate.h"
#include "render/Formats.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kov::render
{
// One input, its output, and how far it has got (the progress line reads it while it runs).
struct Job
{
    enum class State { waiting, running, done, failed };

    std::string input;  // as given
    std::string output;
    std::uint64_t inputBytes = 0;

    std::atomic<State> state { State::waiting };
    std::atomic<std::int64_t> framesDone { 0 };
    std::atomic<std::int64_t> framesTotal { 0 }; // known once the input is open
    std::atomic<int> sampleRate { 0 };
    std::string error; // why it failed, without the file's name; set before state is `failed`
};

struct RenderSetup
{
    dsp::GateSettings settings;
    bool bypass = false;
    FormatRequest format;
    bool replace = false;       // --force
    mode_t fileMode = 0644;     // what a new file gets: 0666 less the umask
};

// Gates job.input into job.output. False, with job.error saying why, if it could not; then
// nothing is left under the output's name that was not there before.
bool renderFile (Job& job, const RenderSetup& setup);

// The reason for errno `code`, in words (thread-safe).
std::string systemError (int code);
} // namespace kov::render
