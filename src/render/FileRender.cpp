#include "render/FileRender.h"

#include "render/HeaderCheck.h"
#include "render/Interrupt.h"
#include "render/NoDenormals.h"
#include "render/StableBytes.h"

#include <fcntl.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kov::render
{
namespace
{
// Large enough that libsndfile's per-call cost vanishes, small enough to stay in the cache.
constexpr int blockFrames = 8192;

// SF_FORMAT_MPEG (libsndfile 1.1): its decoder announces a length it may miss by a frame or two.
constexpr int mpegFormat = 0x230000;

// libsndfile keeps an open's error in one place for the whole process: opens take turns.
std::mutex openLock;

// libsndfile gets a descriptor of its own: a failed sf_open_fd closes the one it was given even
// when told not to (1.2.0), and a second close of ours could hit another thread's file.
SNDFILE* openDuplicate (int fd, int mode, SF_INFO& info)
{
    const int own = fcntl (fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return sf_open_fd (own, mode, &info, SF_TRUE);
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

struct SoundFile
{
    SNDFILE* file = nullptr;
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close (file);
    }
    int close()
    {
        const int result = sf_close (file);
        file = nullptr;
        return result;
    }
};

std::string seconds (std::int64_t frames, int rate)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f s", rate > 0 ? (double) frames / rate : 0.0);
    return text;
}

// libsndfile reads a WAV, AIFF or W64 file whose header promises more audio than the file
// holds as far as it goes, and says so only in its log: "data : 192000 (should be 95978)".
// A size of all ones (or zero) is no promise: a file written to a pipe, its length unknown then.
bool headerPromisesMore (SNDFILE* file)
{
    std::vector<char> log (16384, '\0');
    sf_command (file, SFC_GET_LOG_INFO, log.data(), (int) log.size() - 1);

    const char* line = log.data();
    while (*line != '\0')
    {
        const char* end = std::strchr (line, '\n');
        const std::string text (line, end != nullptr ? (size_t) (end - line) : std::strlen (line));
        line = end != nullptr ? end + 1 : line + text.size();

        const auto label = text.substr (0, text.find_first_of (" :"));
        const auto should = text.find ("(should be ");
        if (should != std::string::npos && (label == "data" || label == "SSND" || label == "RIFF" || label == "riff" || label == "FORM"))
        {
            const auto colon = text.find (':');
            const auto announced = std::strtoull (text.c_str() + colon + 1, nullptr, 10);
            const auto present = std::strtoull (text.c_str() + should + 11, nullptr, 10);
            const bool unknownLength = announced == 0 || announced == 0xFFFFFFFFull || announced == 0x7FFFFFFFull;
            if (announced > present && ! unknownLength)
                return true;
        }
        if (text.find ("does not match value from 'ds64'") != std::string::npos || text.find ("> file length") != std::string::npos)
            return true;
    }
    return false;
}

// Names, loops and markers a sample library or a broadcast file carries, where the output's
// format holds them.
void copyMetadata (SNDFILE* from, SNDFILE* to)
{
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* text = sf_get_string (from, kind))
            sf_set_string (to, kind, text);

    SF_INSTRUMENT instrument {};
    if (sf_command (from, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        sf_command (to, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument));

    std::uint32_t cueCount = 0;
    if (sf_command (from, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
    {
        SF_CUES cues {};
        if (sf_command (from, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE)
            sf_command (to, SFC_SET_CUE, &cues, sizeof (cues));
    }

    SF_BROADCAST_INFO broadcast {};
    if (sf_command (from, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        sf_command (to, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));
}

// The plug-in's road for one block: the gate on planar channels, with denormals flushed.
class BlockGate
{
public:
    BlockGate (double sampleRate, const dsp::GateSettings& settings, int channels)
        : numChannels (channels), left (channels == 2 ? blockFrames : 0), right (channels == 2 ? blockFrames : 0)
    {
        gate.prepare (sampleRate);
        gate.setSettings (settings);
    }

    void process (float* interleaved, int frames) noexcept
    {
        if (numChannels == 1)
        {
            float* channels[] = { interleaved };
            const ScopedNoDenormals noDenormals;
            gate.process (channels, 1, frames);
            return;
        }

        float* l = left.data();
        float* r = right.data();
        for (int i = 0; i < frames; ++i)
        {
            l[i] = interleaved[2 * i];
            r[i] = interleaved[2 * i + 1];
        }
        {
            float* channels[] = { l, r };
            const ScopedNoDenormals noDenormals;
            gate.process (channels, 2, frames);
        }
        for (int i = 0; i < frames; ++i)
        {
            interleaved[2 * i] = l[i];
            interleaved[2 * i + 1] = r[i];
        }
    }

private:
    dsp::Gate gate;
    int numChannels;
    std::vector<float> left, right;
};

// The frames a reader finds in a finished file, or -1 if libsndfile does not open it again.
std::int64_t framesReadBack (const std::string& path)
{
    SF_INFO info {};
    const std::lock_guard<std::mutex> guard (openLock);
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    sf_close (file);
    return info.frames;
}

// How a file of this format holds `frames` written frames: exactly, or rounded up to a whole
// block (ADPCM, GSM, DWVW, ... and 24-bit PARIS, ten frames a block); lossy codecs add and drop
// frames at the ends, and a headerless file never opens by itself.
enum class Length { exact, wholeBlocks, unknown };
Length lengthKept (int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_24:
            return major == SF_FORMAT_PAF ? Length::wholeBlocks : Length::exact;
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
        case SF_FORMAT_ALAC_16: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: case SF_FORMAT_ALAC_32:
            return major == SF_FORMAT_RAW ? Length::unknown : Length::exact;
        case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
            return Length::unknown;
        default:
            return major == SF_FORMAT_RAW || major == mpegFormat ? Length::unknown : Length::wholeBlocks;
    }
}

struct OutputParts
{
    std::string folder, name;
};

OutputParts split (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return { ".", path };
    return { slash == 0 ? "/" : path.substr (0, slash), path.substr (slash + 1) };
}
} // namespace

std::string systemError (int code)
{
    char buffer[256];
    // The GNU strerror_r, which returns the text (perhaps not in the buffer).
    return strerror_r (code, buffer, sizeof (buffer));
}

bool renderFile (Job& job, const RenderSetup& setup)
{
    auto fail = [&job] (const std::string& why) {
        job.error = why;
        return false;
    };

    Descriptor inputFd;
    inputFd.fd = ::open (job.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd.fd < 0)
        return fail (errno == ENOENT ? "no such file" : "cannot read it: " + systemError (errno));
    struct stat status {};
    if (fstat (inputFd.fd, &status) == 0 && S_ISDIR (status.st_mode))
        return fail ("is a folder, not an audio file");

    if (hasRunawayListPart (inputFd.fd))
        return fail ("damaged: a part of its LIST chunk claims 2 GB or more, which libsndfile would read for ever");

    SF_INFO info {};
    SoundFile input;
    {
        const std::lock_guard<std::mutex> guard (openLock);
        input.file = openDuplicate (inputFd.fd, SFM_READ, info);
        if (input.file == nullptr)
            return fail (std::string ("not an audio file libsndfile reads (") + sf_strerror (nullptr) + ")");
    }
    if (info.channels != 1 && info.channels != 2)
        return fail (std::to_string (info.channels) + " channels: only mono and stereo files are gated");
    if (info.samplerate <= 0)
        return fail ("no sample rate in its header");
    if (headerPromisesMore (input.file))
        return fail ("truncated: its header promises more audio than the file holds");

    job.framesTotal = info.frames;
    job.sampleRate = info.samplerate;

    int format = 0;
    std::string formatError;
    if (! chooseOutputFormat (info, setup.format, format, formatError))
        return fail ("cannot write " + job.output + ": " + formatError);

    const auto [folder, name] = split (job.output);
    std::string temporary;
    Descriptor outputFd;
    outputFd.fd = interrupt::createTemporary (folder, name, setup.fileMode, temporary);
    if (outputFd.fd < 0)
        return fail ("cannot write in " + folder + ": " + systemError (errno));

    auto failWriting = [&] (const std::string& why) {
        interrupt::discard (temporary);
        return fail (why);
    };

    SF_INFO outputInfo {};
    outputInfo.samplerate = info.samplerate;
    outputInfo.channels = info.channels;
    outputInfo.format = format;
    SoundFile output;
    {
        const std::lock_guard<std::mutex> guard (openLock);
        output.file = openDuplicate (outputFd.fd, SFM_WRITE, outputInfo);
        if (output.file == nullptr)
            return failWriting ("cannot write " + job.output + ": " + sf_strerror (nullptr));
    }
    sf_command (output.file, SFC_SET_CLIPPING, nullptr, SF_TRUE); // integers clip, never wrap
    // A float file's PEAK chunk carries the time of writing: without it the same render writes
    // the same bytes whenever it runs (RF64 has written it already: settleClockFields below).
    sf_command (output.file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    copyMetadata (input.file, output.file);

    std::vector<float> block ((size_t) blockFrames * (size_t) info.channels);
    BlockGate gate (info.samplerate, setup.settings, info.channels);
    // libmp3lame takes audio within full scale: on some far beyond it (a damaged MP3 decodes to
    // samples of 1e8) it aborts the program. So MP3 is written clipped, as integers are.
    const bool clipAtFullScale = (format & SF_FORMAT_TYPEMASK) == mpegFormat;
    std::int64_t done = 0;
    for (;;)
    {
        const auto frames = (int) sf_readf_float (input.file, block.data(), blockFrames);
        if (frames <= 0)
            break;
        if (! setup.bypass)
            gate.process (block.data(), frames);
        if (clipAtFullScale)
            for (auto& sample : block)
                sample = std::isnan (sample) ? 0.0f : std::clamp (sample, -1.0f, 1.0f);
        if (sf_writef_float (output.file, block.data(), frames) != frames)
            return failWriting ("writing " + job.output + ": " + sf_strerror (output.file));
        done += frames;
        job.framesDone.store (done, std::memory_order_relaxed);
    }

    if (sf_error (input.file) != SF_ERR_NO_ERROR)
        return failWriting ("damaged after " + seconds (done, info.samplerate) + ": " + sf_strerror (input.file));
    const bool approximateLength = (info.format & SF_FORMAT_TYPEMASK) == mpegFormat;
    if (done < info.frames && ! (approximateLength && done >= info.frames - info.frames / 100))
        return failWriting ("truncated: it ends after " + seconds (done, info.samplerate) + " of the "
                            + seconds (info.frames, info.samplerate) + " its header announces");

    if (const int code = output.close(); code != 0)
        return failWriting ("writing " + job.output + ": " + sf_error_number (code));
    if (! settleClockFields (outputFd.fd, format))
        return failWriting ("writing " + job.output + ": " + systemError (errno));
    const int closed = ::close (outputFd.fd);
    outputFd.fd = -1;
    if (closed != 0)
        return failWriting ("writing " + job.output + ": " + systemError (errno));

    // The file as a reader will find it. A few of libsndfile's writers get rare cases wrong: a
    // FLAC or MP3 file without audio is nothing at all, an Opus one does not open, a float AIFF
    // file of a few frames claims more. Such a file is not delivered.
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW)
    {
        const auto found = framesReadBack (temporary);
        const auto kept = lengthKept (format);
        const bool whole = found >= 0
                        && (kept == Length::unknown || (kept == Length::exact ? found == done : found >= done));
        if (! whole && done == 0)
            return failWriting ("it holds no audio, and libsndfile writes no file of this format without any");
        if (! whole)
            return failWriting ("libsndfile writes it wrong in this format ("
                                + (found < 0 ? std::string ("it does not open again")
                                             : std::to_string (found) + " frames for " + std::to_string (done))
                                + "): choose another --format");
    }

    if (! interrupt::commit (temporary, job.output, setup.replace))
    {
        const int error = errno;
        return failWriting (error == EEXIST ? job.output + " exists (--force replaces it)"
                                            : "cannot rename it to " + job.output + ": " + systemError (error));
    }
    return true;
}
} // namespace kov::render
