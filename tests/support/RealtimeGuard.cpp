/*
 * Counts allocations and mutex locks by defining malloc, its relatives and pthread_mutex_lock in
 * the test binary itself, so calls land here first and are then passed on to glibc. A guard points
 * a per-thread pointer at the caller's counts, and the hooks add to whatever it points at. Without
 * hooks, under address or thread sanitizers, guards still arm and disarm but the counts stay at
 * zero, so a test must ask realtimeHooksActive() before trusting a zero.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOV_REALTIME_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOV_REALTIME_HOOKS 0
#endif
#endif
#ifndef KOV_REALTIME_HOOKS
#define KOV_REALTIME_HOOKS 1
#endif

namespace
{
thread_local kov::test::RealtimeCounts* armed = nullptr;
} // namespace

namespace kov::test
{
// Guards nest: the inner one takes over the counting and its destructor hands back to the outer
// one, whose counts miss what happened in between.
ScopedRealtimeGuard::ScopedRealtimeGuard (RealtimeCounts& countsToFill) noexcept : previous (armed) { armed = &countsToFill; }
ScopedRealtimeGuard::~ScopedRealtimeGuard() noexcept { armed = previous; }
bool realtimeHooksActive() noexcept { return KOV_REALTIME_HOOKS != 0; }
} // namespace kov::test

#if KOV_REALTIME_HOOKS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

static inline void countAllocation() noexcept
{
    if (armed != nullptr)
        ++armed->allocations;
}

void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    countAllocation();
    *result = __libc_memalign (alignment, size);
    // posix_memalign reports failure through its return value.
    return *result != nullptr ? 0 : 12; // ENOMEM
}

using MutexFunction = int (*) (pthread_mutex_t*);

static MutexFunction realMutexLock()
{
    // RTLD_NEXT skips this binary's own definition; a plain lookup would find the hook again and
    // recurse.
    static const auto fn = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (armed != nullptr)
        ++armed->locks;
    return realMutexLock() (mutex);
}
}

// Resolve the real lock before any test arms a guard: dlsym may itself lock and allocate.
static const bool lockResolved = realMutexLock() != nullptr;
#endif
