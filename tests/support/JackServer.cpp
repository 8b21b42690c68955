/*
 * Runs a private JACK-compatible server for a test, either jackd or PipeWire, and counts the xruns
 * found in its log. The libjack loaded into the test process decides which of the two is started,
 * since client and server have to belong together. The constructor launches the child and polls
 * with a probe client until it answers, exits or runs out of time, leaving any reason in whyNot.
 * After kill() the destructor has extra work, because a jackd ended by SIGKILL cannot tidy up its
 * shared memory; it briefly runs another server under the same name to do so.
 */
#include "JackServer.h"

#include <dlfcn.h>
#include <glob.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kov::test
{
namespace
{
std::string uniqueName()
{
    static std::atomic<int> count { 0 };
    return "kovtest-" + std::to_string (getpid()) + "-" + std::to_string (count++);
}

// Opens and closes a client; true once the server answers.
bool serverAnswers (const std::string& name)
{
    jack_status_t status {};
    // The open succeeds only if the named server is already up, because JackNoStartServer forbids
    // libjack to launch one. The client is closed at once so that probing leaves nothing in the
    // graph.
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
    // The static's initialiser runs once per process, even with several servers. The handlers are
    // global to libjack, so messages for the tests' other clients are silenced as well.
    static const bool once = [] {
        jack_set_error_function ([] (const char*) {});
        jack_set_info_function ([] (const char*) {});
        return true;
    }();
    (void) once;
}

// Only what a JACK client needs: the native protocol, client nodes and links, the dummy driver
// as the graph's clock, every quantum and rate fixed; `access` lets local clients in. Its log
// keeps the information level, where it says which client was late in a cycle.
std::string pipeWireConfig (const std::string& name, int periodFrames, int sampleRate)
{
    // The name becomes core.name, which is also the file name of the socket in the runtime folder;
    // the constructor relies on this when it builds the path clients use.
    const auto period = std::to_string (periodFrames), rate = std::to_string (sampleRate);
    return "context.properties = {\n"
           "    core.daemon = true\n"
           "    core.name = " + name + "\n"
           "    support.dbus = false\n"
           "    log.level = 3\n"
           "    default.clock.rate = " + rate + "\n"
           "    default.clock.allowed-rates = [ " + rate + " ]\n"
           "    default.clock.quantum = " + period + "\n"
           "    default.clock.min-quantum = " + period + "\n"
           "    default.clock.max-quantum = " + period + "\n"
           "}\n"
           "context.spa-libs = { support.* = support/libspa-support }\n"
           "context.modules = [\n"
           "    { name = libpipewire-module-protocol-native }\n"
           "    { name = libpipewire-module-access }\n"
           "    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-spa-node-factory }\n"
           "    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-link-factory }\n"
           "]\n"
           "context.objects = [\n"
           "    { factory = spa-node-factory\n"
           "      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } }\n"
           "]\n";
}
} // namespace

ServerKind serverUnderTest()
{
    // dladdr tells which shared object holds jack_client_open. A path with a folder starting
    // "pipewire-" means PipeWire's libjack; any other path, or a failed lookup, counts as jackd.
    Dl_info library {};
    return dladdr (reinterpret_cast<void*> (&jack_client_open), &library) != 0 && library.dli_fname != nullptr
                && std::string (library.dli_fname).find ("/pipewire-") != std::string::npos
             ? ServerKind::pipewire
             : ServerKind::jackd;
}

const char* nameOf (ServerKind kind) { return kind == ServerKind::pipewire ? "PipeWire" : "jackd"; }

// A given name may be a plain name or a socket path: "/tmp/t/pipewire/foo" becomes the id "foo",
// and without a slash rfind gives npos, whose +1 wraps to 0 and keeps the whole name. The other
// two initialisers read id, so the class must declare it before them.
JackServer::JackServer (int periodFrames, int sampleRate, const std::string& logDirectory, const std::string& name)
    : id (name.empty() ? uniqueName() : name.substr (name.rfind ('/') + 1)),
      serverName (id),
      logPath (logDirectory + "/" + id + ".log")
{
    quietJackErrors();
    const auto kind = serverUnderTest();
    const std::string program = kind == ServerKind::pipewire ? "pipewire" : "jackd";
    if (kind == ServerKind::pipewire)
    {
        // PipeWire's libjack takes a server name starting with '/' as its socket's path.
        const auto runtime = logDirectory + "/pipewire";
        ::mkdir (runtime.c_str(), 0700);
        // From here serverName is a path while id stays the bare name. With the log folder /tmp/t
        // and the id foo, clients use /tmp/t/pipewire/foo and the config is /tmp/t/foo.conf.
        serverName = runtime + "/" + id;
        const auto config = logDirectory + "/" + id + ".conf";
        // The temporary stream closes at the end of this statement, so the config is fully written
        // before pipewire is started and reads it.
        std::ofstream (config) << pipeWireConfig (id, periodFrames, sampleRate);
        process = std::make_unique<ChildProcess> (
            std::vector<std::string> { "pipewire", "-c", config },
            EnvironmentChanges { { "XDG_RUNTIME_DIR", runtime }, { "PIPEWIRE_RUNTIME_DIR", runtime } }, logPath, logPath);
    }
    else
    {
        process = std::make_unique<ChildProcess> (
            std::vector<std::string> { "jackd", "-n", serverName, "-d", "dummy", "-r", std::to_string (sampleRate), "-p",
                                       std::to_string (periodFrames) },
            EnvironmentChanges { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logPath, logPath);
    }

    if (! process->started())
    {
        whyNot = "could not start " + program;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! serverAnswers (serverName))
    {
        // The exit is checked before the deadline, so a server that dies early is reported with
        // its status and log. Status 127 means the program was not found.
        if (const auto status = process->waitForExit (0.0))
        {
            whyNot = *status == 127 ? "could not run " + program + " (are Debian's jackd2, pipewire and pipewire-jack installed?)"
                                    : program + " ended at once with status " + std::to_string (*status) + ":\n" + log();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            whyNot = program + " did not answer within 10 s:\n" + log();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

void JackServer::kill()
{
    // A server that has already ended is left alone and killed stays false, so the destructor then
    // skips its cleanup.
    if (process != nullptr && process->started() && ! process->hasExited())
    {
        ::kill (process->id(), SIGKILL);
        // Waiting here collects the dead child, so that later code does not meet a server still on
        // its way out.
        process->waitForExit (30.0);
        killed = true;
    }
}

JackServer::~JackServer()
{
    // Cleanup is needed only for a killed jackd. If a server answers under this name, another one
    // has taken it over, and the steps below would remove semaphores it is using.
    if (! killed || serverUnderTest() != ServerKind::jackd || serverAnswers (serverName))
        return;

    // A new jackd under the same name takes over what the killed one left registered, and clears
    // it when it ends in an orderly way.
    ChildProcess again ({ "jackd", "-n", serverName, "-d", "dummy" }, EnvironmentChanges { { "JACK_NO_AUDIO_RESERVATION", "1" } },
                        "/dev/null", "/dev/null");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // It has to be fully up before SIGTERM, hence the wait. This is best effort: a failed start or
    // a timeout just ends the loop.
    while (again.started() && ! again.hasExited() && ! serverAnswers (serverName) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    again.terminate (10.0);

    // The semaphores of the clients the killed server had; the name is this test's own.
    glob_t found {};
    // The underscores on both sides make the name match whole: kovtest-7-1 does not catch the
    // files of kovtest-7-10. No match gives a nonzero result and skips the loop.
    if (::glob (("/dev/shm/jack_sem.*_" + serverName + "_*").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            ::unlink (found.gl_pathv[i]);
    globfree (&found);
}

JackServer::XrunLines JackServer::xrunLines (size_t fromLength) const
{
    XrunLines found;
    const auto text = log();
    // The offset is clamped because substr throws when it lies beyond the text.
    std::istringstream lines (text.substr (std::min (fromLength, text.size())));
    for (std::string line; std::getline (lines, line);)
    {
        // Each line is tried against the patterns of both servers. The PipeWire one adds only to
        // clientsLate, and its key keeps the id: "(foo-42) client too slow!" counts under
        // "foo-42", where jackd's lines would give "foo".
        if (line.find ("JackTimedDriver::Process XRun") != std::string::npos)
            ++found.driverLate;

        // "JackEngine::XRun: client = NAME was not finished, ..." or "... client NAME finished after ..."
        const std::string marker = "JackEngine::XRun: client ";
        if (const auto at = line.find (marker); at != std::string::npos)
        {
            auto name = line.substr (at + marker.size());
            if (name.rfind ("= ", 0) == 0)
                name = name.substr (2);
            // Whichever ending is present cuts the name; if neither is, the rest of the line
            // becomes the key.
            for (const char* end : { " was not finished", " finished after" })
                if (const auto cut = name.find (end); cut != std::string::npos)
                    name = name.substr (0, cut);
            ++found.clientsLate[name];
        }

        // PipeWire: "... (NAME-ID) client too slow! rate:..."
        if (const auto at = line.find (") client too slow!"); at != std::string::npos)
            if (const auto open = line.rfind ('(', at); open != std::string::npos)
                ++found.clientsLate[line.substr (open + 1, at - open - 1)];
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
    std::string text = "timer late " + std::to_string (driverLate) + ", clients late " + std::to_string (clientLines());
    // The separator opens the bracket before the first client and turns into a comma afterwards;
    // with no clients neither bracket is written. The map keeps the names sorted, so equal counts
    // give equal text.
    std::string separator = " (";
    for (const auto& [name, count] : clientsLate)
    {
        text += separator + name + " " + std::to_string (count);
        separator = ", ";
    }
    return text + (clientsLate.empty() ? "" : ")");
}
} // namespace kov::test
