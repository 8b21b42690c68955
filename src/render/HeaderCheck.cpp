/*
 * Steps through a WAV file by chunk ids and sizes alone, without looking at the samples.
 * hasRunawayListPart settles the byte order from the first four bytes and walks the top-level
 * chunks, and partRunsAway walks the parts inside a LIST or INFO chunk. Both go through one
 * Reader, which carries the descriptor, the length and the byte order. A walk that runs out of
 * file gives false.
 */
#include "render/HeaderCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace kov::render
{
namespace
{
struct Reader
{
    int fd;
    std::uint64_t length;
    bool bigEndian;

    // A range past the length taken at the start fails like a short pread does, and that failure
    // is what ends the walks.
    bool read (std::uint64_t offset, unsigned char* bytes, std::size_t count) const
    {
        return offset + count <= length && pread (fd, bytes, count, (off_t) offset) == (ssize_t) count;
    }

    std::uint32_t number (const unsigned char* b) const
    {
        return bigEndian ? (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3]
                         : (std::uint32_t) b[3] << 24 | (std::uint32_t) b[2] << 16 | (std::uint32_t) b[1] << 8 | b[0];
    }
};

constexpr std::uint32_t runaway = 0x80000000u;

// The parts of one LIST or INFO chunk, as libsndfile walks them: a type ("INFO", "adtl") has no
// size of its own, every other part an id and a size.
bool partRunsAway (const Reader& reader, std::uint64_t begin, std::uint64_t end)
{
    std::uint64_t at = begin;
    while (at + 4 <= end)
    {
        unsigned char id[4];
        if (! reader.read (at, id, 4))
            return false;
        at += 4;
        if (std::memcmp (id, "INFO", 4) == 0 || std::memcmp (id, "adtl", 4) == 0)
            continue;
        unsigned char size[4];
        if (at + 4 > end || ! reader.read (at, size, 4))
            return false;
        at += 4;
        const std::uint32_t bytes = reader.number (size);
        if (bytes >= runaway)
            return true;
        // Parts are padded to an even length, so a size of 5 moves on by 6. With bytes below 2^31
        // here, the 32-bit sum cannot wrap.
        at += bytes + (bytes & 1);
    }
    return false;
}
} // namespace

bool hasRunawayListPart (int fd)
{
    struct stat status {};
    if (fstat (fd, &status) != 0 || status.st_size < 12)
        return false;

    Reader reader { fd, (std::uint64_t) status.st_size, false };
    unsigned char head[12];
    if (! reader.read (0, head, sizeof (head)) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    if (std::memcmp (head, "RIFX", 4) == 0)
        reader.bigEndian = true;
    else if (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0)
        return false;

    // The top-level chunks in turn, as far as the file goes.
    std::uint64_t at = 12;
    unsigned char chunk[8];
    while (reader.read (at, chunk, sizeof (chunk)))
    {
        const std::uint32_t size = reader.number (chunk + 4);
        const std::uint64_t begin = at + 8;
        // A size that claims more than the file holds is cut to the file's end.
        const std::uint64_t end = begin + size > reader.length ? reader.length : begin + size;
        if ((std::memcmp (chunk, "LIST", 4) == 0 || std::memcmp (chunk, "INFO", 4) == 0) && partRunsAway (reader, begin, end))
            return true;
        // The declared size counts here, not the cut one: past the end, the next read fails and
        // the loop stops.
        at = begin + size + (size & 1);
    }
    return false;
}
} // namespace kov::render
