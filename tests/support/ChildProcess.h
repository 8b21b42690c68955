#pragma once

// Programs the tests start as a user would (kov-gate-render, kov-gate, jackd, PipeWire): one
// fork and exec for all of them, so every test tree stops what it started in the same way.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kov::test
{
// The test process's own environment with some variables set or (empty optional) removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started by the test, stdin from /dev/null, its output going to files (one file if
// both paths are the same) or its stderr to a descriptor the test holds (a pseudo-terminal).
// Whatever happens in the test, it is stopped: by the destructor, or by the kernel if the test
// process itself dies.
class ChildProcess
{
public:
    // How it is stopped: `terminate` sends SIGTERM and lets it tidy up (a server clears its
    // registry), then SIGKILL if it has not gone in a few seconds; `kill` sends SIGKILL at once,
    // leaving what it was writing as a crash would.
    enum class Stop { terminate, kill };

    // command[0] is a path, or a name looked up on PATH.
    ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                  const std::string& stdoutPath, const std::string& stderrPath, Stop stop = Stop::terminate);
    ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                  const std::string& stdoutPath, int stderrDescriptor, Stop stop = Stop::terminate);
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // False if it could not be started; a program that could not be found ends at once with 127.
    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // The exit status once it has ended (128 + the signal if a signal ended it), or nothing if it
    // still runs after `seconds`.
    std::optional<int> waitForExit (double seconds);
    // The same, however long it takes.
    std::optional<int> waitForExit();
    bool hasExited() { return waitForExit (0.0).has_value(); }

    void signal (int number) const;
    // Sends SIGTERM and waits for the end; nothing if it did not end in `seconds`.
    std::optional<int> terminate (double seconds);

private:
    void start (const std::vector<std::string>& command, const EnvironmentChanges& environment, const std::string& stdoutPath,
                const std::string* stderrPath, int stderrDescriptor);

    Stop stop;
    pid_t pid = -1;
    std::optional<int> status;
};

// Whole file as text; empty if it cannot be read.
std::string readFile (const std::string& path);
} // namespace kov::test
