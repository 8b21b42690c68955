#pragma once

// Counts heap allocations and mutex locks made by the current thread while a guard is armed.
// The counting hooks replace malloc and pthread_mutex_lock for the whole test binary; they
// only count, and only on a thread that armed them.

#include <cstddef>

namespace kov::test
{
struct RealtimeCounts
{
    std::size_t allocations = 0;
    std::size_t locks = 0;
};

class ScopedRealtimeGuard
{
public:
    explicit ScopedRealtimeGuard (RealtimeCounts& countsToFill) noexcept;
    ~ScopedRealtimeGuard() noexcept;

    ScopedRealtimeGuard (const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator= (const ScopedRealtimeGuard&) = delete;

private:
    RealtimeCounts* previous;
};

// False where the hooks cannot be installed (sanitizer builds own the allocator).
bool realtimeHooksActive() noexcept;
} // namespace kov::test
