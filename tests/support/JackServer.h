#pragma once

#include "ChildProcess.h"

#include <map>
#include <memory>
#include <string>

namespace kov::test
{
// The JACK servers the program is tested on: jackd, and PipeWire answering JACK clients.
enum class ServerKind { jackd, pipewire };

// PipeWire when this process has PipeWire's libjack (CTest puts it first on LD_LIBRARY_PATH, as
// pw-jack does, for the runs on PipeWire), jackd otherwise. The program started by the test
// inherits the same library.
ServerKind serverUnderTest();
const char* nameOf (ServerKind);

// A private JACK server for a test, with no sound card, under a name of its own so it never meets
// a user's server, stopped when this goes out of scope: Debian's jackd with its dummy driver, or
// (serverUnderTest() is pipewire) a PipeWire daemon of its own, its dummy driver clocking the graph
// at a fixed quantum, without a session manager or D-Bus, its socket in a folder under
// `logDirectory`. Clients reach it through JACK_DEFAULT_SERVER=name() (jackd),
// PIPEWIRE_REMOTE=name() (PipeWire, where the name is the socket's path), or jack_client_open's
// server name (both).
class JackServer
{
public:
    // `name` empty: a new one; given, the name of a server that has gone, to start it again.
    JackServer (int periodFrames, int sampleRate, const std::string& logDirectory, const std::string& name = {});
    ~JackServer();
    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const std::string& failure() const { return whyNot; }
    const std::string& name() const { return serverName; }
    std::string log() const { return readFile (logPath); }

    // What the server's log says of its xruns: how many times its own timer woke too late (the
    // machine did not run it in time; jackd), and how many times it found each client unfinished
    // (both: PipeWire tells its clients nothing of those).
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

    // Ends the server as a crash would (SIGKILL), and waits until it has gone. jackd keeps each
    // server's place in a registry of eight for every user; a killed one keeps it until a server
    // of its name starts again, so unless one has by then, going out of scope starts one briefly
    // and stops it as usual (and removes what its clients left behind).
    void kill();

private:
    std::string id, serverName, logPath, whyNot;
    std::unique_ptr<ChildProcess> process;
    bool killed = false;
};
} // namespace kov::test
