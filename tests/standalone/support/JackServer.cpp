/*
 * Starts jackd with its dummy driver as a child process, waits until it accepts clients, and
 * counts xruns by parsing what it logged. Both output streams of the child go to one log file,
 * which is read again for each query, so an offset taken earlier with logLength() limits a count
 * to later lines. The constructor reports trouble through whyNot instead of throwing, so callers
 * check failure() before they open a client.
 */
#include "JackServer.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace kov::test
{
namespace
{
std::string uniqueName()
{
    // The pid keeps parallel test processes apart and the counter keeps servers within one process
    // apart: process 1234 gets kovtest-1234-0, then kovtest-1234-1.
    static std::atomic<int> count { 0 };
    return "kovtest-" + std::to_string (getpid()) + "-" + std::to_string (count++);
}

// Opens and closes a client; true once the server answers.
bool serverAnswers (const std::string& name)
{
    jack_status_t status {};
    // JackNoStartServer stops libjack from launching a server of its own, which would make the
    // probe succeed without ours. JackServerName makes it read the extra name argument.
    if (auto* client = jack_client_open ("kovprobe", jack_options_t (JackNoStartServer | JackServerName), &status, name.c_str()))
    {
        jack_client_close (client);
        return true;
    }
    return false;
}

// libjack prints every failed connection attempt; the polling above makes some on purpose.
void quietJackErrors()
{
    static const bool once = [] {
        jack_set_error_function ([] (const char*) {});
        jack_set_info_function ([] (const char*) {});
        return true;
    }();
    (void) once;
}
} // namespace

JackServer::JackServer (int periodFrames, int sampleRate, const std::string& logDirectory)
    : serverName (uniqueName()), logPath (logDirectory + "/" + serverName + ".log")
{
    quietJackErrors();
    process = std::make_unique<ChildProcess> (
        std::vector<std::string> { "jackd", "-n", serverName, "-d", "dummy", "-r", std::to_string (sampleRate), "-p",
                                   std::to_string (periodFrames) },
        EnvironmentChanges { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logPath, logPath);

    if (! process->started())
    {
        whyNot = "could not start jackd";
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! serverAnswers (serverName))
    {
        // A zero wait only polls. Looking for an early exit on every round reports a dead jackd
        // with its status and log at once, not after the full ten seconds.
        if (const auto status = process->waitForExit (0.0))
        {
            whyNot = *status == 127 ? "could not run jackd (is Debian's jackd2 installed?)"
                                    : "jackd ended at once with status " + std::to_string (*status) + ":\n" + log();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            whyNot = "jackd did not answer within 10 s:\n" + log();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

JackServer::XrunLines JackServer::xrunLines (size_t fromLength) const
{
    XrunLines found;
    const auto text = log();
    // substr throws if the offset lies past the end, so it is clamped; a log that cannot be read
    // then gives zero counts.
    std::istringstream lines (text.substr (std::min (fromLength, text.size())));
    for (std::string line; std::getline (lines, line);)
    {
        if (line.find ("JackTimedDriver::Process XRun") != std::string::npos)
            ++found.driverLate;

        // "JackEngine::XRun: client = NAME was not finished, ..." or "... client NAME finished after ..."
        const std::string marker = "JackEngine::XRun: client ";
        if (const auto at = line.find (marker); at != std::string::npos)
        {
            auto name = line.substr (at + marker.size());
            // rfind at position 0 is a prefix test. Both "= foo was not finished, ..." and "foo
            // finished after ..." end up as the key "foo".
            if (name.rfind ("= ", 0) == 0)
                name = name.substr (2);
            for (const char* end : { " was not finished", " finished after" })
                if (const auto cut = name.find (end); cut != std::string::npos)
                    name = name.substr (0, cut);
            ++found.clientsLate[name];
        }
    }
    return found;
}

int JackServer::XrunLines::clientLines() const
{
    int total = 0;
    for (const auto& [name, count] : clientsLate)
        total += count;
    return total;
}

std::string JackServer::XrunLines::describe() const
{
    // With driverLate 2 and clients a:1, b:3 this gives "timer late 2, clients late 4 (a 1, b 3)".
    std::string text = "timer late " + std::to_string (driverLate) + ", clients late " + std::to_string (clientLines());
    std::string separator = " (";
    for (const auto& [name, count] : clientsLate)
    {
        text += separator + name + " " + std::to_string (count);
        separator = ", ";
    }
    return text + (clientsLate.empty() ? "" : ")");
}
} // namespace kov::test
