#pragma once

#include "Spawn.h"

#include <map>
#include <memory>
#include <string>

namespace kov::test
{
// A private JACK server for a test: Debian's jackd with its dummy driver (no sound card), under
// a name of its own so it never meets a user's server, stopped when this goes out of scope.
// Clients reach it through JACK_DEFAULT_SERVER=name() or jack_client_open's server name.
class JackServer
{
public:
    JackServer (int periodFrames, int sampleRate, const std::string& logDirectory);

    // Empty when the server runs; otherwise why it does not.
    const std::string& failure() const { return whyNot; }
    const std::string& name() const { return serverName; }
    std::string log() const { return readFile (logPath); }

    // What the server's log says of its xruns: how many times its own timer woke too late (the
    // machine did not run it in time), and how many times it found each client unfinished.
    struct XrunLines
    {
        int driverLate = 0;
        std::map<std::string, int> clientsLate;

        int clientLines() const;
        std::string describe() const;
    };
    // Of the whole log, or of what it gained after `fromLength` bytes (a logLength() taken earlier).
    XrunLines xrunLines (size_t fromLength = 0) const;
    size_t logLength() const { return log().size(); }

private:
    std::string serverName, logPath, whyNot;
    std::unique_ptr<ChildProcess> process;
};
} // namespace kov::test
