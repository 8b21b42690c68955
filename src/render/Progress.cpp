/*
 * Reports render progress on stderr from a background thread that wakes every 200 ms, builds one
 * line from the jobs' counters and draws it over the last. Messages and redraws take the same
 * mutex, so their output cannot mix, and a shared flag records whether a line is on screen and
 * must be erased first. The job list is held by reference and must outlive the object.
 */
#include "render/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace kov::render
{
namespace
{
// Atomic and at file scope because clearLineNow() is static and reads it without taking the lock.
std::atomic<bool> lineShown { false };

// Asked again at each redraw, so a resized window is followed; 80 when stderr is no terminal or
// reports zero columns.
int terminalWidth()
{
    winsize size {};
    if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void writeAll (const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        // A short write is resumed at the first unwritten byte.
        const auto written = ::write (STDERR_FILENO, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= (size_t) written;
    }
}

std::string baseName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// At most `width` characters of UTF-8 text, cut at a character's start, with "…" for the rest.
std::string fit (const std::string& text, int width)
{
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (((unsigned char) text[i] & 0xC0) == 0x80)
            continue;
        if (++characters > width)
            return width < 1 ? std::string() : fit (text, width - 1) + "\u2026";
    }
    return text;
}
} // namespace

std::string clockTime (double seconds)
{
    // Rounded before the format is chosen, so 3599.6 gives "1:00:00", not "60:00". Negative input
    // counts as zero.
    const auto whole = (long long) std::llround (std::max (0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf (text, sizeof (text), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf (text, sizeof (text), "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

Progress::Progress (const std::vector<std::unique_ptr<Job>>& jobsToShow, bool showLine)
    : jobs (jobsToShow), live (showLine), started (std::chrono::steady_clock::now())
{
    if (live)
        drawer = std::thread ([this] { run(); });
}

Progress::~Progress()
{
    finish();
}

void Progress::message (const std::string& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    writeAll ((lineShown ? "\r\033[K" : "") + text + "\n");
    lineShown = false;
}

// Safe to repeat: a later call, such as the destructor's, returns at the flag.
void Progress::finish()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (finished)
            return;
        finished = true;
    }
    // The lock is released by now, since run() needs it to wake and leave; joining while holding
    // it would deadlock.
    wake.notify_all();
    if (drawer.joinable())
        drawer.join();
    const std::lock_guard<std::mutex> guard (lock);
    if (lineShown)
        writeAll ("\r\033[K");
    lineShown = false;
}

void Progress::clearLineNow() noexcept
{
    if (lineShown)
    {
        const char clear[] = "\r\033[K";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, clear, sizeof (clear) - 1);
    }
}

void Progress::run()
{
    // Waiting releases the lock, which lets message() and finish() in between redraws.
    std::unique_lock<std::mutex> guard (lock);
    while (! finished)
    {
        // The first line after a moment, so a quick run shows none.
        if (wake.wait_for (guard, std::chrono::milliseconds (200), [this] { return finished; }))
            break;
        std::string text ("\r");
        // One column stays free so a full line does not wrap; the closing escape erases what a
        // longer previous line left behind.
        text.append (line (terminalWidth() - 1)).append ("\033[K");
        writeAll (text);
        lineShown = true;
    }
}

std::string Progress::line (int width) const
{
    double weightTotal = 0.0, weightDone = 0.0, audioSeconds = 0.0;
    size_t finishedJobs = 0;
    std::vector<std::string> running;
    for (const auto& job : jobs)
    {
        const auto state = job->state.load();
        const auto total = job->framesTotal.load();
        const auto done = job->framesDone.load();
        const auto rate = job->sampleRate.load();
        // A failed job counts as complete, or the total could never reach 100 %.
        double fraction = state == Job::State::done || state == Job::State::failed ? 1.0
                        : total > 0 ? std::min (1.0, (double) done / (double) total) : 0.0;
        // Jobs weigh by input size, at least 1 for an empty file: 300 bytes half done beside 100
        // untouched gives 150 / 400, shown as 37 %.
        const double weight = (double) std::max<std::uint64_t> (job->inputBytes, 1);
        weightTotal += weight;
        weightDone += weight * fraction;
        if (rate > 0)
            audioSeconds += (double) done / rate;
        if (state == Job::State::done || state == Job::State::failed)
            ++finishedJobs;
        else if (state == Job::State::running)
            running.push_back (baseName (job->input));
    }

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double fraction = weightTotal > 0.0 ? weightDone / weightTotal : 0.0;

    char figures[128];
    // Assumes a steady pace: 10 s for 25 % leaves 30 s. The 1 % threshold also rules out division
    // by zero.
    const std::string left = fraction >= 0.01 && elapsed >= 0.5 ? clockTime (elapsed * (1.0 - fraction) / fraction) : "-:--";
    std::snprintf (figures, sizeof (figures), "  %3d%%  %.0fx real time  %s left", (int) std::floor (fraction * 100.0),
                   elapsed > 0.0 ? audioSeconds / elapsed : 0.0, left.c_str());

    std::string files;
    if (jobs.size() > 1)
        files.append ("[").append (std::to_string (finishedJobs)).append ("/").append (std::to_string (jobs.size())).append ("] ");
    if (! running.empty())
        files += running.front();
    // Three running jobs show as the first one's name and "+2".
    if (running.size() > 1)
        files.append (" +").append (std::to_string (running.size() - 1));

    const int room = width - (int) std::string (figures).size();
    return fit (files, std::max (room, 8)) + figures;
}
} // namespace kov::render
