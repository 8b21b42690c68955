/*
 * Keeps a list of the temporary files in flight, shared by the threads that write outputs and the
 * thread that waits for signals. createTemporary adds a path, and commit and discard take it off
 * again, under the one lock that the watcher also takes before it sweeps.
 */
#include "render/Interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace kov::render::interrupt
{
namespace
{
constexpr int handled[] = { SIGINT, SIGTERM, SIGHUP };

// Never destroyed: the watcher may use it while the program exits.
struct Registry
{
    std::mutex lock;
    std::vector<std::string> temporaries;
};
Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset (&set);
    for (const int signal : handled)
        sigaddset (&set, signal);
    return set;
}

// Holding the registry's lock to the end, so no temporary file is renamed after the sweep.
[[noreturn]] void watch (void (*onSignal)() noexcept)
{
    const sigset_t set = handledSet();
    int signal = 0;
    // sigwait gives a nonzero result on an error, without a signal, so the wait is repeated.
    while (sigwait (&set, &signal) != 0) {}

    auto& r = registry();
    r.lock.lock();
    for (const auto& path : r.temporaries)
        unlink (path.c_str());
    if (onSignal != nullptr)
        onSignal();
    // _exit runs no destructors or exit handlers, which could wait on threads still at work.
    // SIGINT, which is 2, gives status 130.
    _exit (128 + signal);
}

bool renameWithoutReplacing (const char* from, const char* to)
{
#if defined(RENAME_NOREPLACE)
    if (renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // These two mean the flag or the call is not supported; another error, such as EEXIST, is the
    // answer itself.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without it: a hard link fails on an existing name as well.
    if (link (from, to) == 0)
    {
        unlink (from);
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // Neither (vfat, say): the plain check, with its small window.
    if (access (to, F_OK) == 0)
    {
        errno = EEXIST;
        return false;
    }
    return rename (from, to) == 0;
}
} // namespace

void start (void (*onSignal)() noexcept)
{
    const sigset_t set = handledSet();
    // A new thread inherits this mask, so it must be set before the watcher and the workers start.
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
    std::thread (watch, onSignal).detach();
}

int createTemporary (const std::string& folder, const std::string& name, mode_t mode, std::string& path)
{
    std::string pattern = folder + "/." + name + ".XXXXXX";
    auto& r = registry();
    // Taken before the file is made, so that the watcher cannot sweep between its creation and its
    // registration.
    const std::lock_guard<std::mutex> guard (r.lock);
    const int fd = mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    r.temporaries.push_back (pattern);
    // mkostemp makes the file with mode 0600, and fchmod ignores the umask, so the caller must
    // have taken that off already.
    fchmod (fd, mode);
    path = pattern;
    return fd;
}

bool commit (const std::string& temporary, const std::string& final, bool replace)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    const bool renamed = replace ? rename (temporary.c_str(), final.c_str()) == 0
                                 : renameWithoutReplacing (temporary.c_str(), final.c_str());
    // After a failure the path stays registered, until discard or the sweep removes the file.
    if (renamed)
        r.temporaries.erase (std::remove (r.temporaries.begin(), r.temporaries.end(), temporary), r.temporaries.end());
    return renamed;
}

void discard (const std::string& temporary)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    unlink (temporary.c_str());
    r.temporaries.erase (std::remove (r.temporaries.begin(), r.temporaries.end(), temporary), r.temporaries.end());
}
} // namespace kov::render::interrupt
