// libFuzzer target: arbitrary bytes as an audio file handed to kov-gate-render. The bytes become
// a file in a scratch folder and go through the program's own render of one file (open, the check
// for a header that promises more than the file holds, metadata copy, read, gate, write, the
// fixing of clock bytes, the rename), into an output format that the first byte chooses, so names,
// loops, markers and broadcast data are copied into every container that holds them.
//
// Whatever the bytes: no crash, leak or undefined behaviour in our code or in what our calls
// make libsndfile do; a file refused with a reason leaves nothing behind; a file gated leaves
// exactly one output, which libsndfile reads back with the input's channels and, where the
// format keeps an exact length, the frames that were written.

#include "render/FileRender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

struct Choice
{
    const char* container; // "" keeps the input's, as a run without --format does
    bool floatSamples;
    int bits;
};

// What a command line can ask of the output: the input's own format, each container that keeps
// metadata, and sample types that make the writer convert. An Ogg output comes from an Ogg input
// alone: encoding Vorbis took most of the time of the inputs that asked for it.
constexpr Choice choices[] = {
    { "", false, 0 },      { "wav", false, 0 },   { "aiff", false, 0 }, { "flac", false, 0 },
    { "caf", false, 0 },   { "w64", false, 0 },   { "rf64", false, 0 }, { "rf64", true, 0 },
    { "wav", true, 0 },    { "aiff", false, 8 },  { "caf", false, 24 }, { "flac", false, 16 },
    { "w64", true, 0 },    { "au", false, 0 },    { "", true, 0 },      { "", false, 24 },
};

std::string scratch;

int filesIn (const std::string& folder)
{
    DIR* dir = opendir (folder.c_str());
    require (dir != nullptr);
    int count = 0;
    while (const dirent* entry = readdir (dir))
        if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
            ++count;
    closedir (dir);
    return count;
}

// Sample types whose files say exactly how many frames they hold. Block codecs (ADPCM, GSM,
// DWVW, ...) round up to a whole block of silence; lossy ones (Vorbis, Opus, MPEG) add and drop
// frames at their ends.
bool keepsExactLength (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_24:
            return (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_PAF; // PARIS packs ten frames a block
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
        case SF_FORMAT_ALAC_16: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: case SF_FORMAT_ALAC_32:
            return true;
        default:
            return false;
    }
}

bool isLossy (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS: case 0x0080: case 0x0081: case 0x0082: // MPEG layers I-III
            return true;
        default:
            return false;
    }
}

void removeScratch()
{
    unlink ((scratch + "/in").c_str());
    unlink ((scratch + "/out").c_str());
    rmdir (scratch.c_str());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A memory-backed folder where there is one: each input is written and read back twice.
    const char* base = access ("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp");
    std::string pattern = std::string (base) + "/kov-render-fuzz.XXXXXX";
    require (mkdtemp (pattern.data()) != nullptr);
    scratch = pattern;
    std::atexit (removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return -1;
    const Choice& choice = choices[data[0] % std::size (choices)];

    kov::render::Job job;
    job.input = scratch + "/in";
    job.output = scratch + "/out";
    {
        const int fd = ::open (job.input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        require (fd >= 0);
        require (::write (fd, data + 1, size - 1) == (ssize_t) (size - 1));
        ::close (fd);
    }

    kov::render::RenderSetup setup;
    setup.format = { choice.container, choice.floatSamples, choice.bits };
    setup.replace = true;

    if (! kov::render::renderFile (job, setup))
    {
        require (! job.error.empty());
        require (filesIn (scratch) == 1); // the input alone: no output, no temporary file
        return 0;
    }

    require (filesIn (scratch) == 2);
    SF_INFO written {};
    SNDFILE* output = sf_open (job.output.c_str(), SFM_READ, &written);
    require (output != nullptr);
    const auto inputChannels = [&] {
        SF_INFO info {};
        SNDFILE* input = sf_open (job.input.c_str(), SFM_READ, &info);
        require (input != nullptr);
        sf_close (input);
        return info.channels;
    }();
    require (written.channels == inputChannels);
    if (keepsExactLength (written.format))
        require (written.frames == job.framesDone.load());
    else if (! isLossy (written.format))
        require (written.frames >= job.framesDone.load());
    sf_close (output);
    unlink (job.output.c_str());
    return 0;
}
