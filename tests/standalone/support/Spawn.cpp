/*
 * Starts a program with fork and exec, sends its output to files and collects its exit status. The
 * constructor prepares the environment, arguments and descriptors, and `pid` stays -1 if that
 * fails. Waiting goes through waitForExit(), which reaps the child once and keeps the result in
 * `status`; terminate() and the destructor build on it.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kov::test
{
ChildProcess::ChildProcess (const std::vector<std::string>& command, const EnvironmentChanges& environment,
                            const std::string& stdoutPath, const std::string& stderrPath)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string variable (*e);
        // The name is the part before '=', so "HOME=/root" is left out if the changes mention
        // HOME, whether to set or to remove it.
        if (environment.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }
    for (const auto& [name, value] : environment)
        if (value)
            variables.push_back (name + "=" + *value);

    // These hold pointers into `command` and `variables`, which must stay unchanged until exec has
    // read them.
    std::vector<char*> argv, envp;
    for (const auto& a : command)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& v : variables)
        envp.push_back (const_cast<char*> (v.c_str()));
    envp.push_back (nullptr);

    // Everything the child needs is ready before fork: between fork and exec it makes only
    // async-signal-safe calls.
    const int in = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open (stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Equal paths share one descriptor and so one file offset; two separate opens would write over
    // each other.
    const int err = stderrPath == stdoutPath ? out : open (stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();

    if (in >= 0 && out >= 0 && err >= 0)
        pid = fork();

    if (pid == 0)
    {
        // If the test dies, so does what it started (a server left running would outlive it).
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // checks and leaves by itself.
        if (getppid() != parent)
            _exit (127);

        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction (signal, &byDefault, nullptr);
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        dup2 (in, 0);
        dup2 (out, 1);
        dup2 (err, 2);
        // The lookup uses the PATH of the calling process, not one set in envp.
        execvpe (argv[0], argv.data(), envp.data());
        _exit (127);
    }

    for (const int fd : { in, out })
        if (fd >= 0)
            close (fd);
    if (err >= 0 && err != out)
        close (err);
}

ChildProcess::~ChildProcess()
{
    // For a child already reaped, terminate() sends nothing and returns the stored status.
    if (pid > 0 && ! terminate (5.0))
    {
        kill (pid, SIGKILL);
        waitForExit (5.0);
    }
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
        {
            // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            return status;
        }
        if (result < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

std::optional<int> ChildProcess::terminate (double seconds)
{
    if (! status && pid > 0)
        kill (pid, SIGTERM);
    return waitForExit (seconds);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace kov::test
