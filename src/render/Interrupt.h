#pragma once

// Outputs are written to hidden temporary files beside them and renamed when whole. SIGINT,
// SIGTERM and SIGHUP go to a thread of their own, which removes every temporary file in flight
// and ends the program, so no half-written file is ever left under an output's name; a crash
// leaves at most a hidden temporary file.

#include <sys/types.h>

#include <string>

namespace kov::render::interrupt
{
// Call first, before any other thread starts: those signals are then taken by the watcher alone.
// `onSignal` runs on the watcher before the program ends (no locks, async-safe calls only).
void start (void (*onSignal)() noexcept);

// Creates ".NAME.XXXXXX" in `folder`, registered for removal; its descriptor, or -1 with errno.
int createTemporary (const std::string& folder, const std::string& name, mode_t mode, std::string& path);

// Renames a temporary file to its final name and forgets it; without `replace`, an existing
// file of that name is an error (EEXIST). False with errno set on failure (the file stays).
bool commit (const std::string& temporary, const std::string& final, bool replace);

// Removes a temporary file and forgets it.
void discard (const std::string& temporary);
} // namespace kov::render::interrupt
