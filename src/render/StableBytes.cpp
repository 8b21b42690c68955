#include "render/StableBytes.h"

#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kov::render
{
namespace
{
bool readAt (int fd, void* data, size_t size, off_t offset)
{
    return pread (fd, data, size, offset) == (ssize_t) size;
}

bool writeAt (int fd, const void* data, size_t size, off_t offset)
{
    return pwrite (fd, data, size, offset) == (ssize_t) size;
}

std::uint32_t littleEndian32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}

// RF64: RIFF-style chunks after the 12-byte file header; PEAK holds version, then the time.
bool zeroPeakTime (int fd)
{
    constexpr off_t headerEnd = 1 << 16; // libsndfile's header, before the samples
    for (off_t offset = 12; offset + 8 <= headerEnd;)
    {
        unsigned char chunk[8];
        if (! readAt (fd, chunk, sizeof (chunk), offset))
            return true; // no PEAK before the end: nothing to settle
        const auto size = littleEndian32 (chunk + 4);
        if (std::memcmp (chunk, "data", 4) == 0)
            return true;
        if (std::memcmp (chunk, "PEAK", 4) == 0 && size >= 8)
        {
            const unsigned char zero[4] = {};
            return writeAt (fd, zero, sizeof (zero), offset + 8 + 4);
        }
        offset += 8 + (off_t) size + (off_t) (size & 1u);
    }
    return true;
}

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, no reflection, starting from 0.
std::uint32_t oggChecksum (const unsigned char* data, size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xffu];
    return crc;
}

// Every page of the single stream libsndfile writes gets the same fixed serial number and its
// checksum again. A page is a 27-byte header, a segment table and up to 255 x 255 bytes.
bool fixOggSerial (int fd)
{
    constexpr unsigned char serial[4] = { 'K', 'O', 'V', 'G' };
    std::vector<unsigned char> page (27 + 255 + 255 * 255);
    for (off_t offset = 0;;)
    {
        if (! readAt (fd, page.data(), 27, offset))
            return true; // the end of the file
        const size_t segments = page[26];
        if (std::memcmp (page.data(), "OggS", 4) != 0 || ! readAt (fd, page.data() + 27, segments, offset + 27))
        {
            errno = EIO; // not the stream libsndfile wrote
            return false;
        }
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s)
            body += page[27 + s];
        const size_t size = 27 + segments + body;
        if (! readAt (fd, page.data() + 27 + segments, body, offset + 27 + (off_t) segments))
        {
            errno = EIO;
            return false;
        }

        std::memcpy (page.data() + 14, serial, sizeof (serial));
        std::memset (page.data() + 22, 0, 4);
        const auto crc = oggChecksum (page.data(), size);
        for (int i = 0; i < 4; ++i)
            page[22 + (size_t) i] = (unsigned char) (crc >> (8 * i));
        if (! writeAt (fd, page.data(), 27, offset))
            return false;
        offset += (off_t) size;
    }
}
} // namespace

bool settleClockFields (int fd, int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_RF64: return zeroPeakTime (fd);
        case SF_FORMAT_OGG: return fixOggSerial (fd);
        default: return true;
    }
}
} // namespace kov::render
