/*
 * Runs a child program for a test and makes sure of its end. Both constructors lead to start(),
 * which builds the environment and argument arrays, opens the files and then forks and execs. The
 * waiting methods reap the child once and store its result in `status`, which later calls return
 * and which keeps signal() from reaching a pid that is no longer ours. The destructor follows the
 * chosen Stop mode.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kov::test
{
namespace
{
std::vector<std::string> environmentWith (const EnvironmentChanges& changes)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string variable (*e);
        // Variables named in the changes are left out here, so the loop below adds the new value
        // without a duplicate, and an empty optional simply stays out.
        if (changes.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }
    for (const auto& [name, value] : changes)
        if (value)
            variables.push_back (name + "=" + *value);
    return variables;
}

std::vector<char*> pointers (const std::vector<std::string>& strings)
{
    // The result points into `strings` and ends with the null that exec needs; it is valid only
    // while those strings live unchanged, so start() keeps them in locals.
    std::vector<char*> result;
    for (const auto& s : strings)
        result.push_back (const_cast<char*> (s.c_str()));
    result.push_back (nullptr);
    return result;
}

int openForWriting (const std::string& path)
{
    return open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
} // namespace

ChildProcess::ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                            const std::string& stdoutPath, const std::string& stderrPath, Stop howToStop)
    : stop (howToStop)
{
    start (command, environment, stdoutPath, &stderrPath, -1);
}

ChildProcess::ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                            const std::string& stdoutPath, int stderrDescriptor, Stop howToStop)
    : stop (howToStop)
{
    start (command, environment, stdoutPath, nullptr, stderrDescriptor);
}

void ChildProcess::start (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                          const std::string& stdoutPath, const std::string* stderrPath, int stderrDescriptor)
{
    const auto variables = environmentWith (environment);
    const auto argv = pointers (command);
    const auto envp = pointers (variables);

    // Everything the child needs is ready before fork: between fork and exec it makes only
    // async-signal-safe calls.
    const int in = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = openForWriting (stdoutPath);
    // True only for a stderr file opened here. With equal paths stderr shares the descriptor of
    // stdout, and with no path it is the caller's.
    const bool ownErr = stderrPath != nullptr && *stderrPath != stdoutPath;
    const int err = stderrPath == nullptr ? stderrDescriptor : ownErr ? openForWriting (*stderrPath) : out;
    const int deathSignal = stop == Stop::kill ? SIGKILL : SIGTERM;
    const pid_t parent = getpid();

    // If an open failed or the caller's descriptor is negative, there is no fork, pid stays -1 and
    // started() is false.
    if (in >= 0 && out >= 0 && err >= 0)
        pid = fork();

    if (pid == 0)
    {
        // If the test dies, so does what it started (a server left running would outlive it).
        prctl (PR_SET_PDEATHSIG, deathSignal);
        if (getppid() != parent)
            _exit (127);

        // Ignored signals and the signal mask survive exec, so without this reset the program
        // would inherit the test's settings. The calls for SIGKILL and SIGSTOP fail without
        // effect.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            sigaction (s, &byDefault, nullptr);
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open while the
        // files opened above close at exec.
        dup2 (in, 0);
        dup2 (out, 1);
        dup2 (err, 2);
        execvpe (argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test, which exit would
        // run and flush a second time.
        _exit (127);
    }

    for (const int fd : { in, out })
        if (fd >= 0)
            close (fd);
    // A descriptor passed in by the caller stays open, and a shared one was already closed as
    // `out`.
    if (ownErr && err >= 0)
        close (err);
}

ChildProcess::~ChildProcess()
{
    if (pid <= 0 || hasExited())
        return;
    // Tests whether there is a status, not its value, so an exit with 0 also counts as stopped.
    if (stop == Stop::terminate && terminate (5.0))
        return;
    kill (pid, SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie while the test process
    // runs.
    waitForExit (10.0);
}

std::optional<int> ChildProcess::waitForExit (double seconds)
{
    if (status || pid <= 0)
        return status;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    for (;;)
    {
        int raw = 0;
        const pid_t result = waitpid (pid, &raw, WNOHANG);
        if (result == pid)
            return status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
        // The deadline comes after the waitpid call, so 0 seconds still checks once, which
        // hasExited() relies on.
        if (result < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

std::optional<int> ChildProcess::waitForExit()
{
    if (status || pid <= 0)
        return status;

    int raw = 0;
    // Without WNOHANG this blocks until the child ends. An error gives nothing and leaves `status`
    // empty.
    if (waitpid (pid, &raw, 0) != pid)
        return std::nullopt;
    return status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
}

void ChildProcess::signal (int number) const
{
    if (pid > 0 && ! status)
        kill (pid, number);
}

std::optional<int> ChildProcess::terminate (double seconds)
{
    signal (SIGTERM);
    return waitForExit (seconds);
}

std::string readFile (const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened adds nothing to the
    // stream, hence the empty string.
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace kov::test
