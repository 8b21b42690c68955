#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kov::test
{
// The test process's own environment with some variables set or (empty optional) removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started by the test, its output going to files (one file if both paths are the same).
// Whatever happens in the test, it is stopped: by the destructor (SIGTERM, then SIGKILL if it has
// not gone in a few seconds), or by SIGTERM if the test process itself dies.
class ChildProcess
{
public:
    ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                  const std::string& stdoutPath, const std::string& stderrPath);
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // False if it could not be started; a program that could not be found ends at once with 127.
    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // The exit status once it has ended (128 + the signal if a signal ended it), or nothing if it
    // still runs after `seconds`.
    std::optional<int> waitForExit (double seconds);
    bool hasExited() { return waitForExit (0.0).has_value(); }

    // Sends SIGTERM and waits for the end; nothing if it did not end in `seconds`.
    std::optional<int> terminate (double seconds);

private:
    pid_t pid = -1;
    std::optional<int> status;
};

// Whole file as text; empty if it cannot be read.
std::string readFile (const std::string& path);
} // namespace kov::test
