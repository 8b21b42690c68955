#pragma once

// Checks of an input's header for shapes that libsndfile (1.2) does not survive, made before the
// file is handed to it, so such a file is refused with a reason instead of hanging the program.

namespace kov::render
{
// True if a WAV or RF64 file (`fd`, read with pread) holds a LIST or INFO chunk with a part whose
// size is 2 GB or more. libsndfile adds that size to a 32-bit count of what it has read, which
// wraps round to where it started: it reads the same bytes again for ever.
bool hasRunawayListPart (int fd);
} // namespace kov::render
