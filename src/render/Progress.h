#pragma once

// What the program says while it works: a progress line on a terminal (the file, how far, how
// fast, how long still), redrawn a few times a second, with messages printed above it.

#include "render/FileRender.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kov::render
{
class Progress
{
public:
    // `live`: draw the line (stderr is a terminal and not --quiet).
    Progress (const std::vector<std::unique_ptr<Job>>& jobs, bool live);
    ~Progress();

    Progress (const Progress&) = delete;
    Progress& operator= (const Progress&) = delete;

    // One line on stderr, above the progress line.
    void message (const std::string& line);

    // Takes the line away for good.
    void finish();

    // For the signal watcher: clears the line with async-safe calls only.
    static void clearLineNow() noexcept;

    // What the line would say now, `width` characters at most.
    std::string line (int width) const;

private:
    void run();
    void draw();

    const std::vector<std::unique_ptr<Job>>& jobs;
    const bool live;
    const std::chrono::steady_clock::time_point started;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread drawer;
};

// "3:05", "1:02:07".
std::string clockTime (double seconds);
} // namespace kov::render
