// kov-gate-render: KOV GATE for audio files, without a DAW. The plug-in's own signal path and
// parameter arithmetic, libsndfile for the files, and no JUCE: it needs no window or X server.

#include "render/FileRender.h"
#include "render/Formats.h"
#include "render/Interrupt.h"
#include "render/Options.h"
#include "render/Progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace kov::render;

constexpr const char* programName = KOV_PROGRAM_NAME;

void onSignal() noexcept
{
    Progress::clearLineNow();
    // The name is joined to the text at compile time, so nothing is formatted or allocated here.
    // write takes none of stdio's locks, which a stopped thread might hold, and the minus one
    // leaves out the closing zero.
    const char text[] = KOV_PROGRAM_NAME ": interrupted; no unfinished output was left\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, sizeof (text) - 1);
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

// The text after the last dot, without the dot: "take.final.wav" gives "wav". A name that only
// starts with a dot, such as ".wav", is a hidden file without an extension.
std::string extensionOf (const std::string& path)
{
    const auto name = std::filesystem::path (path).filename().string();
    const auto dot = name.find_last_of ('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr (dot + 1);
}

bool isFolder (const std::string& path)
{
    struct stat status {};
    return stat (path.c_str(), &status) == 0 && S_ISDIR (status.st_mode);
}

// The same file, by its resolved path or as the same inode (a hard link, another spelling).
struct FileIdentity
{
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;

    explicit FileIdentity (const std::string& given)
    {
        std::error_code error;
        // weakly_canonical resolves the part of the path that exists and keeps the rest, so an
        // output not yet made can be compared too. If it fails, the path is only tidied as text.
        auto resolved = std::filesystem::weakly_canonical (given, error);
        path = error ? std::filesystem::absolute (given).lexically_normal().string() : resolved.string();
        struct stat status {};
        if (stat (given.c_str(), &status) == 0)
            exists = true, device = status.st_dev, inode = status.st_ino;
    }

    // Both must exist before the inodes are compared, since two missing files would otherwise
    // match on their zero defaults.
    bool sameAs (const FileIdentity& other) const
    {
        return path == other.path || (exists && other.exists && device == other.device && inode == other.inode);
    }
};

// An output in a folder keeps the input's name; with --format, that format's extension.
std::string outputName (const std::string& input, const std::string& format)
{
    // With "flac", "take.wav" becomes "take.flac", "take.FLAC" keeps its name and ".take" becomes
    // ".take.flac". `format` must be in lower case already, as the parser leaves it.
    auto name = std::filesystem::path (input).filename().string();
    if (format.empty() || lowerCase (extensionOf (name)) == format)
        return name;
    const auto dot = name.find_last_of ('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr (0, dot)) + "." + format;
}

std::string plural (size_t count, const char* one, const char* many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}

// Status 2 is for a command line that cannot be carried out; files that fail give 1 at the end of
// main.
int usageError (const std::string& message)
{
    std::fprintf (stderr, "%s: %s\nTry '%s --help'.\n", programName, message.c_str(), programName);
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    try
    {
        options = parseCommandLine (argc, argv);
    }
    catch (const UsageError& error)
    {
        return usageError (error.what());
    }

    // These answers need no inputs, and they return before any signal is blocked or thread
    // started.
    switch (options.action)
    {
        case Options::Action::help:        std::fputs (usageText().c_str(), stdout); return 0;
        case Options::Action::version:     std::printf ("%s (KOV GATE) %s\n", programName, KOV_VERSION); return 0;
        case Options::Action::listPresets: std::fputs (presetListText().c_str(), stdout); return 0;
        case Options::Action::render:      break;
    }

    // Before any thread: signals go to the watcher alone.
    interrupt::start (onSignal);

    RenderSetup setup;
    setup.settings = options.settings;
    setup.bypass = options.bypass;
    setup.replace = options.force;
    setup.format = { options.format, options.floatSamples, options.bits };
    // The umask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process, so this comes before the workers create files. A mask of 022 gives 0644.
    const mode_t mask = umask (0);
    umask (mask);
    setup.fileMode = 0666 & ~mask;

    // Checked before the folder is made, so a mistyped format leaves no empty folder behind.
    if (! options.format.empty() && ! isContainerName (options.format))
        return usageError ("--format '" + options.format + "': libsndfile writes no format of that name");

    // "-o gated/" names a folder, made if it is not there yet.
    if (options.output.back() == '/' && ! isFolder (options.output))
    {
        std::error_code error;
        std::filesystem::create_directories (options.output, error);
        if (error)
            return usageError ("-o " + options.output + ": cannot make this folder: " + error.message());
    }
    // Asked again after the step above, so a folder just made counts. From here on, an output that
    // is not a folder means exactly one input.
    const bool intoFolder = isFolder (options.output);
    if (! intoFolder && options.inputs.size() > 1)
        return usageError ("-o " + options.output + ": several inputs need -o to name a folder (end it with / to make one)");
    // An extension that libsndfile does not write leaves the container empty, and the input's own
    // format is then kept.
    if (! intoFolder && options.format.empty() && isContainerName (lowerCase (extensionOf (options.output))))
        setup.format.container = lowerCase (extensionOf (options.output)); // -o take.flac writes FLAC

    // Each input's output, and what is refused before anything is read.
    std::vector<std::unique_ptr<Job>> jobs;
    // Both run parallel to `jobs`: index i is the same file in all three.
    std::vector<FileIdentity> inputs, outputs;
    for (const auto& input : options.inputs)
    {
        auto job = std::make_unique<Job>();
        job->input = input;
        job->output = intoFolder ? (std::filesystem::path (options.output) / outputName (input, options.format)).string()
                                 : options.output;
        struct stat status {};
        if (stat (input.c_str(), &status) == 0)
            job->inputBytes = (std::uint64_t) status.st_size;
        inputs.emplace_back (input);
        outputs.emplace_back (job->output);
        jobs.push_back (std::move (job));
    }
    // An output is held against all the inputs, not just its own, because one worker could replace
    // a file that another has yet to read. When two jobs share an output, the earlier keeps it:
    // a/x.wav and b/x.wav into one folder refuse the second. The first reason found is the one
    // reported.
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        auto& job = *jobs[i];
        const auto& output = outputs[i];
        for (size_t k = 0; k < jobs.size() && job.error.empty(); ++k)
        {
            if (output.sameAs (inputs[k]))
                job.error = k == i ? "the output " + job.output + " is this file itself: choose another -o"
                                   : "the output " + job.output + " is the input " + jobs[k]->input;
            else if (k < i && output.sameAs (outputs[k]))
                job.error = "its output " + job.output + " is also the output of " + jobs[k]->input;
        }
        // Before the --force test, since that message would promise that a folder can be replaced.
        if (job.error.empty() && output.exists && isFolder (job.output))
            job.error = "its output " + job.output + " is a folder";
        if (job.error.empty() && output.exists && ! options.force)
            job.error = job.output + " exists (--force replaces it)";
        if (! job.error.empty())
            job.state = Job::State::failed;
    }

    Progress progress (jobs, ! options.quiet && isatty (STDERR_FILENO));
    for (const auto& job : jobs)
        if (job->state == Job::State::failed)
            progress.message (std::string (programName) + ": " + job->input + ": " + job->error);

    const auto started = std::chrono::steady_clock::now();
    // hardware_concurrency may return 0 when the count is unknown, hence at least one.
    const size_t cores = std::max (1u, std::thread::hardware_concurrency());
    // No more workers than files: 8 cores and 3 files make 3.
    const size_t workers = std::min (options.jobs > 0 ? (size_t) options.jobs : cores, jobs.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // The atomic increment hands an index to one worker only. Once the files run out, each
        // worker draws one index past the end and stops.
        for (size_t i; (i = next++) < jobs.size();)
        {
            auto& job = *jobs[i];
            if (job.state == Job::State::failed)
                continue;
            job.state = Job::State::running;
            if (renderFile (job, setup))
                job.state = Job::State::done;
            else
            {
                job.state = Job::State::failed;
                progress.message (std::string (programName) + ": " + job.input + ": " + job.error);
            }
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the main thread is itself a worker, through the call below.
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back (work);
    work();
    // The threads use jobs, next, setup and progress by reference, so they must end before the
    // totals are read or main returns.
    for (auto& thread : threads)
        thread.join();
    progress.finish();

    size_t done = 0, failed = 0;
    double audioSeconds = 0.0;
    for (const auto& job : jobs)
    {
        if (job->state == Job::State::done)
        {
            ++done;
            // Summed in seconds, not frames, because the files may differ in rate: 441000 frames
            // at 44100 Hz add 10. A rate of zero is passed over to avoid the division.
            if (job->sampleRate > 0)
                audioSeconds += (double) job->framesDone / job->sampleRate;
        }
        else
            ++failed;
    }

    if (! options.quiet)
    {
        // Covers only the rendering and the closing of the progress line. 600 seconds of audio in
        // 4 seconds reads as 150x.
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("Settings: %s\n", describeSettings (options).c_str());
        if (done > 0)
            std::printf ("Gated %s (%s of audio) in %.1f s, %.0fx real time.\n", plural (done, "file", "files").c_str(),
                         clockTime (audioSeconds).c_str(), elapsed, elapsed > 0.0 ? audioSeconds / elapsed : 0.0);
        if (failed > 0)
            std::printf ("%s failed.\n", plural (failed, "file", "files").c_str());
    }
    return failed > 0 ? 1 : 0;
}
