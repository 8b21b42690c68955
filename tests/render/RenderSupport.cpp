/*
 * Runs the render program as a child process and turns what it printed and the audio files around
 * it into values a test can compare. Each run sends its output to files in a Scratch folder,
 * except that the terminal variant reads stderr through a pseudo-terminal; the texts are copied
 * into the result before the folder goes. libsndfile's buffers are interleaved while Channels
 * holds one row per channel, so writeAudio and readAudio convert between the two. Files that
 * cannot be opened come back as false or an empty optional, which leaves the test to decide what
 * that means.
 */
#include "RenderSupport.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace kov::test::render
{
namespace
{
// The program's own path goes first, as argv[0], so callers pass just the arguments after it.
std::vector<std::string> commandLine (const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv { renderProgram() };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    return argv;
}
} // namespace

std::string renderProgram()
{
    return KOV_RENDER_PROGRAM;
}

Scratch::Scratch()
{
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string. An empty root
    // later tells the destructor that no folder was made.
    std::string pattern = (std::filesystem::temp_directory_path() / "kov-render-test-XXXXXX").string();
    if (mkdtemp (pattern.data()) != nullptr)
        root = pattern;
}

Scratch::~Scratch()
{
    if (root.empty())
        return;
    std::error_code ignored;
    // A test may leave folders without write or search permission, which would stop remove_all
    // from emptying them. The iterator yields a folder before it descends into it, so the rights
    // added in the loop come in time.
    std::filesystem::permissions (root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (const auto& entry : std::filesystem::recursive_directory_iterator (root, ignored))
        std::filesystem::permissions (entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all (root, ignored);
}

std::string Scratch::path (const std::string& name) const
{
    return name.empty() ? root : root + "/" + name;
}

bool writeAudio (const std::string& path, const Channels& channels, int sampleRate, int format)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = (int) channels.size();
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    // Samples go frame by frame: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7. The frame
    // count is the first channel's, so the others must be at least as long.
    std::vector<float> interleaved (frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < channels.size(); ++ch)
            interleaved[i * channels.size() + ch] = channels[ch][i];
    const bool written = sf_writef_float (file, interleaved.data(), (sf_count_t) frames) == (sf_count_t) frames;
    // sf_close stands first so that the file is closed after a short write too.
    return sf_close (file) == 0 && written;
}

std::optional<Audio> readAudio (const std::string& path)
{
    Audio audio;
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &audio.info);
    if (file == nullptr)
        return std::nullopt;
    const auto numChannels = (size_t) audio.info.channels;
    std::vector<float> interleaved ((size_t) audio.info.frames * numChannels);
    const auto frames = (size_t) sf_readf_float (file, interleaved.data(), audio.info.frames);
    sf_close (file);
    // Rows get the number of frames really read, which may be below the header's count in
    // info.frames.
    audio.channels.assign (numChannels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < numChannels; ++ch)
            audio.channels[ch][i] = interleaved[i * numChannels + ch];
    return audio;
}

std::optional<std::vector<int>> readIntegers (const std::string& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return std::nullopt;
    std::vector<int> samples ((size_t) (info.frames * info.channels));
    // sf_read_int counts single samples, not frames; they stay interleaved, and the resize drops
    // those that were not read.
    samples.resize ((size_t) sf_read_int (file, samples.data(), (sf_count_t) samples.size()));
    sf_close (file);
    return samples;
}

bool sameBits (const Channels& a, const Channels& b, std::string& where)
{
    if (a.size() != b.size())
    {
        where = std::to_string (a.size()) + " channels against " + std::to_string (b.size());
        return false;
    }
    for (size_t ch = 0; ch < a.size(); ++ch)
    {
        if (a[ch].size() != b[ch].size())
        {
            where = std::to_string (a[ch].size()) + " frames against " + std::to_string (b[ch].size());
            return false;
        }
        for (size_t i = 0; i < a[ch].size(); ++i)
        {
            // Comparing bytes tells 0.0 from -0.0 and accepts two NaNs with the same bits; == does
            // neither.
            if (std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0)
            {
                std::ostringstream text;
                // Nine significant digits are enough to tell two different finite floats apart in
                // the message.
                text.precision (9);
                text << "channel " << ch << ", frame " << i << ": " << a[ch][i] << " against " << b[ch][i];
                where = text.str();
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> listFolder (const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator (path, ignored))
        names.push_back (entry.path().filename().string());
    // The iterator's order is unspecified, so tests could not compare the list without this.
    std::sort (names.begin(), names.end());
    return names;
}

RunResult runRender (const std::vector<std::string>& arguments, const Environment& environment)
{
    const Scratch logs;
    RunResult result;
    {
        // The inner block ends the child's life before its log files are read.
        ChildProcess child (commandLine (arguments), environment, logs.path ("out"), logs.path ("err"), ChildProcess::Stop::kill);
        result.status = child.waitForExit().value_or (-1);
    }
    result.out = readFile (logs.path ("out"));
    result.err = readFile (logs.path ("err"));
    return result;
}

RunResult runRenderOnTerminal (const std::vector<std::string>& arguments)
{
    const Scratch logs;
    int master = -1, slave = -1;
    winsize size {};
    size.ws_col = 100;
    size.ws_row = 30;
    RunResult result;
    if (openpty (&master, &slave, nullptr, nullptr, &size) != 0)
        return result;
    // The program gets the terminal as its stderr alone.
    fcntl (master, F_SETFD, FD_CLOEXEC);
    fcntl (slave, F_SETFD, FD_CLOEXEC);

    ChildProcess child (commandLine (arguments), {}, logs.path ("out"), slave, ChildProcess::Stop::kill);
    // While the parent holds this end open, read on the master would go on waiting after the child
    // has gone.
    close (slave);

    // Read until the child has gone and the terminal has nothing more (EIO once it closed).
    char buffer[4096];
    for (;;)
    {
        const auto n = read (master, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        result.err.append (buffer, (size_t) n);
    }
    close (master);
    // Waiting comes after the reading, because a child that fills the terminal's buffer blocks
    // until it is read and would not exit.
    result.status = child.waitForExit().value_or (-1);
    result.out = readFile (logs.path ("out"));
    return result;
}

// The header declares logs before child, so the folder exists when the child opens its files and
// is removed after the child is stopped.
RunningRender::RunningRender (const std::vector<std::string>& arguments)
    : child (commandLine (arguments), {}, logs.path ("out"), logs.path ("err"), ChildProcess::Stop::kill)
{
}

std::string RunningRender::err() const
{
    return readFile (logs.path ("err"));
}
} // namespace kov::test::render
