#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace kov::clap
{
// A fixed ring for one producer thread and one consumer thread: neither allocates, locks or
// waits. A full ring refuses what is pushed.
template <typename Item, std::size_t Capacity>
class SpscQueue
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "a power of two, so the indexes may wrap");

public:
    bool push (const Item& item) noexcept
    {
        const auto tail = written.load (std::memory_order_relaxed);
        if (tail - read.load (std::memory_order_acquire) == Capacity)
            return false;
        items[tail & (Capacity - 1)] = item;
        written.store (tail + 1, std::memory_order_release);
        return true;
    }

    bool pop (Item& item) noexcept
    {
        const auto head = read.load (std::memory_order_relaxed);
        if (head == written.load (std::memory_order_acquire))
            return false;
        item = items[head & (Capacity - 1)];
        read.store (head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<Item, Capacity> items {};
    std::atomic<std::size_t> written { 0 }, read { 0 };
};
} // namespace kov::clap
