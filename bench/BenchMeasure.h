#pragma once

#include <chrono>
#include <cstdio>

#include <malloc.h>
#include <unistd.h>

// What the loading figures are taken with, for every format alike.
namespace kov::bench
{
inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Resident memory, after handing the heap's free pages back to the system: otherwise what an
// instance allocates could land in pages a scan or an earlier format freed and look free.
inline double residentBytes()
{
    malloc_trim (0);
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE));
}
} // namespace kov::bench
