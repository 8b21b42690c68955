#pragma once

// What the tests of kov-gate-render share: scratch folders, audio files written and read back
// with libsndfile, and the built program run as a user runs it.

#include "ChildProcess.h"

#include <sndfile.h>

#include <optional>
#include <string>
#include <vector>

namespace kov::test::render
{
using Channels = std::vector<std::vector<float>>; // [channel][frame]

// A folder of its own, removed with everything in it at the end.
class Scratch
{
public:
    Scratch();
    ~Scratch();
    Scratch (const Scratch&) = delete;
    Scratch& operator= (const Scratch&) = delete;

    std::string path (const std::string& name = {}) const;

private:
    std::string root;
};

// Writes the channels in `format` (SF_FORMAT_WAV | SF_FORMAT_FLOAT by default); false on failure.
bool writeAudio (const std::string& path, const Channels& channels, int sampleRate, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);

struct Audio
{
    SF_INFO info {};
    Channels channels;
};

// Reads a whole file as libsndfile's floats; nothing if it cannot be opened.
std::optional<Audio> readAudio (const std::string& path);

// Reads a whole file as 32-bit integers (libsndfile puts a 16-bit sample in the top bits).
std::optional<std::vector<int>> readIntegers (const std::string& path);

// Two blocks of floats the same to the bit (NaNs included); the first difference in `where`.
bool sameBits (const Channels& a, const Channels& b, std::string& where);

// Names in a folder, dot files included, sorted.
std::vector<std::string> listFolder (const std::string& path);

struct RunResult
{
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out, err;
};

// The test process's environment with some variables set, or (empty optional) removed.
using Environment = kov::test::EnvironmentChanges;

// The built kov-gate-render with these arguments, to its end (stdin from /dev/null).
RunResult runRender (const std::vector<std::string>& arguments, const Environment& environment = {});

// The same with stderr on a pseudo-terminal, as on a user's terminal; `err` is what it showed.
RunResult runRenderOnTerminal (const std::vector<std::string>& arguments);

// The program running in the background, stopped (SIGKILL) by the destructor if still running.
class RunningRender
{
public:
    explicit RunningRender (const std::vector<std::string>& arguments);

    void signal (int number) const { child.signal (number); }
    // The exit status (128 + signal), or nothing if it still runs after `seconds`.
    std::optional<int> waitForExit (double seconds) { return child.waitForExit (seconds); }
    std::string err() const;

private:
    Scratch logs;
    kov::test::ChildProcess child;
};

// The built program's path.
std::string renderProgram();
} // namespace kov::test::render
