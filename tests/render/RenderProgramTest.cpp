#include "GateModel.h"
#include "PluginProcessor.h"
#include "RenderSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// kov-gate-render run as a user runs it: its command line, bad input in a batch, files in
// parallel, interruption, the progress line, and what it needs from the system.
namespace
{
using namespace kov::test::render;

Channels gatedByTheModel (const Channels& input, double sampleRate)
{
    kov::test::GateModel model;
    model.sampleRate = sampleRate;
    auto output = input;
    const juce::ScopedNoDenormals flushDenormals;
    model.process (output, 0, (int) input[0].size(), {});
    return output;
}

// A 16-bit WAV of silence `seconds` long, written in no time: the header, then a hole.
void writeLongSilence (const std::string& path, int seconds, int channels)
{
    const std::uint32_t rate = 48000, bytes = (std::uint32_t) seconds * rate * 2u * (std::uint32_t) channels;
    std::ofstream file (path, std::ios::binary);
    auto u32 = [&] (std::uint32_t v) { file.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&] (std::uint16_t v) { file.write (reinterpret_cast<const char*> (&v), 2); };
    file.write ("RIFF", 4), u32 (36 + bytes), file.write ("WAVEfmt ", 8), u32 (16), u16 (1), u16 ((std::uint16_t) channels);
    u32 (rate), u32 (rate * 2u * (std::uint32_t) channels), u16 ((std::uint16_t) (2 * channels)), u16 (16);
    file.write ("data", 4), u32 (bytes);
    file.close();
    std::filesystem::resize_file (path, 44u + bytes);
}

std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        result.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

bool hasHiddenFile (const std::string& folder)
{
    for (const auto& name : listFolder (folder))
        if (name[0] == '.')
            return true;
    return false;
}
} // namespace

TEST (RenderCommandLine, HelpVersionAndTheFactoryPresets)
{
    const auto help = runRender ({ "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_EQ (help.out.rfind ("Usage: kov-gate-render ", 0), 0u) << help.out;
    EXPECT_EQ (help.err, "");

    const auto version = runRender ({ "--version" });
    EXPECT_EQ (version.status, 0);
    EXPECT_EQ (version.out, std::string ("kov-gate-render (KOV GATE) ") + JucePlugin_VersionString + "\n");

    // The plug-in's programs, in its order, each with the values its knobs show.
    const auto list = runRender ({ "--list-presets" });
    EXPECT_EQ (list.status, 0);
    GateProcessor processor;
    std::vector<std::string> expected;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        processor.setCurrentProgram (i);
        auto line = processor.getProgramName (i).toStdString();
        const char* separator = ": ";
        for (const char* id : { "threshold", "range", "attack", "hold", "release" })
        {
            auto* parameter = processor.apvts.getParameter (id);
            line += separator + std::string (id) + " " + parameter->getText (parameter->getValue(), 0).toStdString();
            separator = ", ";
        }
        expected.push_back (line);
    }
    EXPECT_EQ (lines (list.out), expected);

    const auto unknown = runRender ({ "--loud", "in.wav", "-o", "out.wav" });
    EXPECT_EQ (unknown.status, 2);
    EXPECT_EQ (unknown.err, "kov-gate-render: unknown option --loud\nTry 'kov-gate-render --help'.\n");
}

// Each bad input gets one line naming it and a non-zero exit; the good file beside it in the same
// run is still gated, and nothing is left behind for the bad one. Settings that cannot be used
// stop the run before anything is read (status 2), naming the option and the range.
TEST (RenderBadInput, OneLineNamingTheFileAndTheRestOfTheBatchIsDone)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments; // "@" stands for the scratch folder
        int status;
        std::string message;                // the one line on stderr, "@" for the folder; "*" ends a prefix
        bool goodFileDone;
        bool unreadableToRootToo = true;    // root reads a file whatever its mode
        bool decoderNotesFirst = false;     // libmpg123 prints notes of its own on damaged MP3
    };
    const Case cases[] = {
        { "missing", { "@/good.wav", "@/missing.wav", "-o", "@/out" }, 1, "kov-gate-render: @/missing.wav: no such file", true },
        { "a folder", { "@/good.wav", "@/folder.wav", "-o", "@/out" }, 1, "kov-gate-render: @/folder.wav: is a folder, not an audio file", true },
        { "unreadable", { "@/good.wav", "@/locked.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/locked.wav: cannot read it: Permission denied", true, false },
        { "not audio", { "@/text.wav", "@/good.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/text.wav: not an audio file libsndfile reads (Format not recognised.)", true },
        { "truncated WAV", { "@/good.wav", "@/cut.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/cut.wav: truncated: its header promises more audio than the file holds", true },
        { "truncated AIFF", { "@/good.wav", "@/cut.aiff", "-o", "@/out" }, 1,
          "kov-gate-render: @/cut.aiff: truncated: its header promises more audio than the file holds", true },
        { "truncated FLAC", { "@/cut.flac", "@/good.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/cut.flac: truncated: it ends after *", true },
        { "no audio, into a format libsndfile cannot write empty", { "@/empty.wav", "-o", "@/out", "--format", "flac" }, 1,
          "kov-gate-render: @/empty.wav: it holds no audio, and libsndfile writes no file of this format without any", false },
        { "a LIST part libsndfile would read for ever", { "@/good.wav", "@/runaway.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/runaway.wav: damaged: a part of its LIST chunk claims 2 GB or more, which libsndfile would read for ever", true },
        { "two frames into float AIFF, which libsndfile writes wrong", { "@/tiny.wav", "-o", "@/out", "--format", "aiff" }, 1,
          "kov-gate-render: @/tiny.wav: libsndfile writes it wrong in this format (*", false },
        { "an MP3 decoding far beyond full scale, into MP3, which libmp3lame aborts on", { "@/good.wav", "@/far.mp3", "-o", "@/out" }, 1,
          "kov-gate-render: @/far.mp3: truncated: it ends after 0.1 s of the 0.4 s its header announces", true, true, true },
        { "three channels", { "@/good.wav", "@/three.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/three.wav: 3 channels: only mono and stereo files are gated", true },
        { "six channels", { "@/six.wav", "@/good.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/six.wav: 6 channels: only mono and stereo files are gated", true },
        { "output exists", { "@/good.wav", "@/exists.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/exists.wav: @/out/exists.wav exists (--force replaces it)", true },
        { "output is the input", { "@/exists.wav", "-o", "@/exists.wav", "--force" }, 1,
          "kov-gate-render: @/exists.wav: the output @/exists.wav is this file itself: choose another -o", false },
        { "output is the input, through its folder", { "@/out/exists.wav", "@/good.wav", "-o", "@/out/", "--force" }, 1,
          "kov-gate-render: @/out/exists.wav: the output @/out/exists.wav is this file itself: choose another -o", true },
        { "two inputs, one output", { "@/good.wav", "@/sub/good.wav", "-o", "@/out" }, 1,
          "kov-gate-render: @/sub/good.wav: its output @/out/good.wav is also the output of @/good.wav", true },
        { "unknown preset", { "--preset", "Loud", "@/good.wav", "-o", "@/out" }, 2,
          "kov-gate-render: --preset 'Loud': no such preset (Vocal Clean, Drum Tight, Guitar Noise, Hard Gate, Gentle Expand)", false },
        { "threshold above its range", { "--threshold", "3", "@/good.wav", "-o", "@/out" }, 2,
          "kov-gate-render: --threshold 3: out of range, -80 to 0 dB", false },
        { "range below its range", { "--range=5.9", "@/good.wav", "-o", "@/out" }, 2,
          "kov-gate-render: --range 5.9: out of range, 6 to 90 dB", false },
        { "attack of zero", { "@/good.wav", "-o", "@/out", "--attack", "0" }, 2,
          "kov-gate-render: --attack 0: out of range, 0.1 to 100 ms", false },
        { "release in seconds", { "--release", "2s", "@/good.wav", "-o", "@/out" }, 2,
          "kov-gate-render: --release '2s': not a number in ms (5 to 2000 ms)", false },
        { "no such format", { "--format", "mp4", "@/good.wav", "-o", "@/out" }, 2,
          "kov-gate-render: --format 'mp4': libsndfile writes no format of that name", false },
        { "several inputs into one file", { "@/good.wav", "@/exists.wav", "-o", "@/one.wav" }, 2,
          "kov-gate-render: -o @/one.wav: several inputs need -o to name a folder (end it with / to make one)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.unreadableToRootToo && geteuid() == 0)
            continue;
        const Scratch scratch;
        const auto at = [&] (std::string text) {
            for (size_t p; (p = text.find ('@')) != std::string::npos;)
                text.replace (p, 1, scratch.path());
            return text;
        };

        // The good file, and the bad ones.
        const auto good = kov::test::burstsOverNoise (2, 48000, 48000.0, 3);
        ASSERT_TRUE (writeAudio (scratch.path ("good.wav"), good, 48000));
        std::filesystem::create_directories (scratch.path ("out"));
        std::filesystem::create_directories (scratch.path ("sub"));
        std::filesystem::create_directories (scratch.path ("folder.wav"));
        std::filesystem::copy_file (scratch.path ("good.wav"), scratch.path ("sub/good.wav"));
        std::ofstream (scratch.path ("text.wav")) << "not audio at all, but long enough to look at\n";
        ASSERT_TRUE (writeAudio (scratch.path ("empty.wav"), kov::test::burstsOverNoise (2, 0, 48000.0), 48000));
        ASSERT_TRUE (writeAudio (scratch.path ("tiny.wav"), kov::test::burstsOverNoise (1, 2, 48000.0), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        {
            // 16 frames of mono 16-bit audio after a LIST chunk whose one part claims 4 GB less 8
            // bytes: libsndfile 1.2's count of what it has read wraps round, and it never returns.
            const unsigned char runaway[] = {
                'R', 'I', 'F', 'F', 96, 0, 0, 0, 'W', 'A', 'V', 'E',
                'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0,
                'L', 'I', 'S', 'T', 20, 0, 0, 0, 'I', 'N', 'F', 'O', 'Z', 'Z', 'Z', 'Z', 0xf8, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0,
                'd', 'a', 't', 'a', 32, 0, 0, 0 };
            std::ofstream file (scratch.path ("runaway.wav"), std::ios::binary);
            file.write (reinterpret_cast<const char*> (runaway), sizeof (runaway));
            for (int i = 0; i < 16; ++i)
                file.put (0).put (1);
        }
        {
            // The render fuzzer's finding: a damaged 8 kHz MP3 that decodes to samples of 1e8
            // (its first byte chose the input's own format for the output).
            std::ifstream seed (std::string (KOV_SOURCE_DIR) + "/tests/fuzz/corpus-render/regression-mp3-far-beyond-full-scale", std::ios::binary);
            seed.ignore (1);
            std::ofstream (scratch.path ("far.mp3"), std::ios::binary) << seed.rdbuf();
        }
        ASSERT_TRUE (writeAudio (scratch.path ("three.wav"), kov::test::burstsOverNoise (3, 4800, 48000.0), 48000));
        ASSERT_TRUE (writeAudio (scratch.path ("six.wav"), kov::test::burstsOverNoise (6, 4800, 48000.0), 48000));
        ASSERT_TRUE (writeAudio (scratch.path ("exists.wav"), good, 48000));
        ASSERT_TRUE (writeAudio (scratch.path ("locked.wav"), good, 48000));
        std::filesystem::permissions (scratch.path ("locked.wav"), std::filesystem::perms::none);
        ASSERT_TRUE (writeAudio (scratch.path ("out/exists.wav"), good, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        for (const auto& [name, format] : { std::pair { "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
                                            std::pair { "cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
                                            std::pair { "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 } })
        {
            ASSERT_TRUE (writeAudio (scratch.path (name), good, 48000, format));
            std::filesystem::resize_file (scratch.path (name), std::filesystem::file_size (scratch.path (name)) / 3);
        }
        const auto outBefore = listFolder (scratch.path ("out"));
        const auto existingBefore = std::filesystem::file_size (scratch.path ("out/exists.wav"));

        std::vector<std::string> arguments;
        for (const auto& a : c.arguments)
            arguments.push_back (at (a));
        const auto run = runRender (arguments);

        EXPECT_EQ (run.status, c.status);
        const auto message = at (c.message);
        if (c.decoderNotesFirst)
            EXPECT_EQ (lines (run.err).back(), message) << run.err;
        else if (message.back() == '*')
        {
            EXPECT_EQ (run.err.substr (0, message.size() - 1), message.substr (0, message.size() - 1));
            EXPECT_EQ (lines (run.err).size(), 1u) << run.err;
        }
        else if (c.status == 2)
            EXPECT_EQ (run.err, message + "\nTry 'kov-gate-render --help'.\n");
        else
            EXPECT_EQ (run.err, message + "\n");

        auto expectedOut = outBefore;
        if (c.goodFileDone)
        {
            expectedOut.push_back ("good.wav");
            std::sort (expectedOut.begin(), expectedOut.end());
            expectedOut.erase (std::unique (expectedOut.begin(), expectedOut.end()), expectedOut.end());
            const auto output = readAudio (scratch.path ("out/good.wav"));
            ASSERT_TRUE (output.has_value());
            std::string where;
            EXPECT_TRUE (sameBits (output->channels, gatedByTheModel (good, 48000.0), where)) << where;
            EXPECT_TRUE (contains (run.out, "Gated 1 file ") && contains (run.out, "1 file failed.")) << run.out;
        }
        EXPECT_EQ (listFolder (scratch.path ("out")), expectedOut) << "nothing more, no temporary file";
        EXPECT_FALSE (hasHiddenFile (scratch.path())) << "no temporary file beside the inputs";
        EXPECT_EQ (std::filesystem::file_size (scratch.path ("out/exists.wav")), existingBefore) << "the existing output is untouched";
    }
}

// A write that fails half way (here the file-size limit, as a full disk would) leaves nothing
// under the output's name and no temporary file; the file beside it that fits is done.
TEST (RenderBadInput, AFailedWriteLeavesNothingBehind)
{
    const Scratch scratch;
    const auto small = kov::test::burstsOverNoise (2, 4800, 48000.0, 1);
    const auto large = kov::test::burstsOverNoise (2, 48000 * 10, 48000.0, 2); // 3.8 MB of floats
    ASSERT_TRUE (writeAudio (scratch.path ("small.wav"), small, 48000));
    ASSERT_TRUE (writeAudio (scratch.path ("large.wav"), large, 48000));

    // 2048 blocks of 512 bytes; the signal for a file grown too large ignored, so the write fails.
    const std::string command = "ulimit -f 2048 && trap '' XFSZ && exec '" + renderProgram() + "' -j 1 '" + scratch.path ("large.wav")
                              + "' '" + scratch.path ("small.wav") + "' -o '" + scratch.path ("out/") + "' 2> '" + scratch.path ("err") + "' > /dev/null";
    const int status = std::system (("sh -c \"" + command + "\"").c_str());
    EXPECT_EQ (WEXITSTATUS (status), 1);
    std::ifstream err (scratch.path ("err"));
    const std::string message (std::istreambuf_iterator<char> (err), {});
    EXPECT_EQ (message, "kov-gate-render: " + scratch.path ("large.wav") + ": writing " + scratch.path ("out/large.wav")
                            + ": System error : File too large.\n");
    EXPECT_EQ (listFolder (scratch.path ("out")), std::vector<std::string> { "small.wav" });
}

// A WAV written to a pipe says nothing of its length (sizes of all ones, as ffmpeg writes it): the
// file is read to its end and gated whole, not taken for a truncated one.
TEST (RenderBadInput, AWavOfUnknownLengthIsGatedWhole)
{
    const Scratch scratch;
    const auto input = kov::test::burstsOverNoise (2, 24000, 48000.0, 4);
    ASSERT_TRUE (writeAudio (scratch.path ("streamed.wav"), input, 48000));
    {
        std::fstream file (scratch.path ("streamed.wav"), std::ios::in | std::ios::out | std::ios::binary);
        std::string header (512, '\0');
        file.read (header.data(), (std::streamsize) header.size());
        const auto data = header.find ("data");
        ASSERT_NE (data, std::string::npos);
        const char allOnes[4] = { '\xff', '\xff', '\xff', '\xff' };
        for (const auto offset : { (size_t) 4, data + 4 })
        {
            file.clear();
            file.seekp ((std::streamoff) offset);
            file.write (allOnes, 4);
        }
    }

    const auto run = runRender ({ scratch.path ("streamed.wav"), "-o", scratch.path ("out.wav") });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto output = readAudio (scratch.path ("out.wav"));
    ASSERT_TRUE (output.has_value());
    std::string where;
    EXPECT_TRUE (sameBits (output->channels, gatedByTheModel (input, 48000.0), where)) << where;
}

// With --force an existing output is replaced, in one step, by the whole new file.
TEST (RenderBadInput, ForceReplacesAnExistingOutput)
{
    const Scratch scratch;
    const auto input = kov::test::burstsOverNoise (1, 30000, 44100.0, 9);
    ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), input, 44100));
    std::ofstream (scratch.path ("out.wav")) << "an older take";

    const auto run = runRender ({ "--force", scratch.path ("in.wav"), "-o", scratch.path ("out.wav") });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto output = readAudio (scratch.path ("out.wav"));
    ASSERT_TRUE (output.has_value());
    std::string where;
    EXPECT_TRUE (sameBits (output->channels, gatedByTheModel (input, 44100.0), where)) << where;
    EXPECT_EQ (listFolder (scratch.path()), (std::vector<std::string> { "in.wav", "out.wav" }));
}

// Several files at a time, of different lengths, rates and widths (one empty), each gated as on
// its own, into a folder made for them ("-o new/").
TEST (RenderBatch, FilesInParallelEachMatchTheModel)
{
    struct File
    {
        const char* name;
        int channels, sampleRate, frames;
    };
    const File files[] = {
        { "a.wav", 2, 48000, 48000 * 3 + 1 }, { "b.wav", 1, 44100, 12345 }, { "c.wav", 2, 96000, 96000 + 4097 },
        { "d.wav", 1, 8000, 8000 * 5 }, { "e.wav", 2, 22050, 100 }, { "f.wav", 2, 48000, 0 },
    };
    const Scratch scratch;
    std::vector<std::string> arguments { "-j", "3", "-o", scratch.path ("out/") };
    for (const auto& f : files)
    {
        ASSERT_TRUE (writeAudio (scratch.path (f.name), kov::test::burstsOverNoise (f.channels, f.frames, f.sampleRate, f.frames), f.sampleRate));
        arguments.push_back (scratch.path (f.name));
    }

    const auto run = runRender (arguments);
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_TRUE (contains (run.out, "Gated 6 files ")) << run.out;
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.name);
        const auto output = readAudio (scratch.path ("out/") + f.name);
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->info.samplerate, f.sampleRate);
        const auto input = kov::test::burstsOverNoise (f.channels, f.frames, f.sampleRate, f.frames);
        std::string where;
        EXPECT_TRUE (sameBits (output->channels, f.frames > 0 ? gatedByTheModel (input, f.sampleRate) : input, where)) << where;
    }
}

// Files that fail beside files that are being written, four at a time: each failure stays its
// own (a failed open once closed a descriptor twice, which could be another file's output).
TEST (RenderBatch, FailuresDoNotDisturbTheFilesBesideThem)
{
    const Scratch scratch;
    const auto good = kov::test::burstsOverNoise (2, 4800, 48000.0, 12);
    std::vector<std::string> arguments { "-j", "4", "-o", scratch.path ("out/") };
    for (int i = 0; i < 200; ++i)
    {
        const auto name = scratch.path ("file" + std::to_string (i) + ".wav");
        if (i % 2 == 0)
            std::ofstream (name) << "not audio, number " << i << "\n";
        else
            ASSERT_TRUE (writeAudio (name, good, 48000));
        arguments.push_back (name);
    }

    const auto run = runRender (arguments);
    EXPECT_EQ (run.status, 1);
    EXPECT_EQ (lines (run.err).size(), 100u) << run.err;
    EXPECT_TRUE (contains (run.out, "Gated 100 files") && contains (run.out, "100 files failed.")) << run.out;
    for (int i = 1; i < 200; i += 2)
    {
        const auto output = readAudio (scratch.path ("out/file" + std::to_string (i) + ".wav"));
        ASSERT_TRUE (output.has_value()) << i;
        std::string where;
        EXPECT_TRUE (sameBits (output->channels, gatedByTheModel (good, 48000.0), where)) << i << ": " << where;
    }
    EXPECT_FALSE (hasHiddenFile (scratch.path ("out")));
}

// Ctrl+C, SIGTERM or SIGHUP while a long file is half written: the program ends at once and leaves
// nothing under the output's name (an output that was there before stays as it was) and no
// temporary file; outputs already finished stay. Killed outright, it can leave at most its
// hidden temporary file, never a file under the output's name.
TEST (RenderInterrupt, NoHalfWrittenFileUnderTheOutputsName)
{
    struct Case
    {
        const char* name;
        int signal;
        int status;
        bool existingOutput;
        bool withShortFile;
    };
    const Case cases[] = {
        { "Ctrl+C", SIGINT, 130, false, false },
        { "SIGTERM, replacing an output", SIGTERM, 143, true, false },
        { "SIGHUP, two files at a time, one finished", SIGHUP, 129, false, true },
        { "SIGKILL", SIGKILL, 137, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Scratch scratch;
        writeLongSilence (scratch.path ("long.wav"), 3 * 3600, 1);
        std::filesystem::create_directory (scratch.path ("out"));
        const std::string before = "an older take";
        if (c.existingOutput)
            std::ofstream (scratch.path ("out/long.wav")) << before;

        std::vector<std::string> arguments { "-j", "2", scratch.path ("long.wav"), "-o", scratch.path ("out"), "--force" };
        if (c.withShortFile)
        {
            ASSERT_TRUE (writeAudio (scratch.path ("short.wav"), kov::test::burstsOverNoise (2, 4800, 48000.0), 48000));
            arguments.push_back (scratch.path ("short.wav"));
        }
        RunningRender render (arguments);

        // Wait until the long file's temporary file holds a few megabytes, and the short one is done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        std::string temporary;
        for (;;)
        {
            for (const auto& name : listFolder (scratch.path ("out")))
                if (name.rfind (".long.wav.", 0) == 0)
                    temporary = scratch.path ("out/") + name;
            std::error_code error;
            const bool halfway = ! temporary.empty() && std::filesystem::file_size (temporary, error) > 4000000 && ! error;
            const bool shortDone = ! c.withShortFile || std::filesystem::exists (scratch.path ("out/short.wav"));
            if ((halfway && shortDone) || render.waitForExit (0.0) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ASSERT_FALSE (render.waitForExit (0.0)) << "it ended before it could be interrupted: " << render.err();
        render.signal (c.signal);
        EXPECT_EQ (render.waitForExit (20.0), c.status);

        auto remaining = listFolder (scratch.path ("out"));
        if (c.signal == SIGKILL)
        {
            // A crash cannot clean up: the hidden temporary file may stay, the output's name is free.
            EXPECT_FALSE (std::filesystem::exists (scratch.path ("out/long.wav")));
            for (const auto& name : remaining)
                EXPECT_EQ (name.rfind (".long.wav.", 0), 0u) << name;
            continue;
        }
        std::vector<std::string> expected;
        if (c.existingOutput)
        {
            expected.push_back ("long.wav");
            std::ifstream file (scratch.path ("out/long.wav"));
            EXPECT_EQ (std::string (std::istreambuf_iterator<char> (file), {}), before);
        }
        if (c.withShortFile)
            expected.push_back ("short.wav");
        EXPECT_EQ (remaining, expected);
        EXPECT_TRUE (contains (render.err(), "kov-gate-render: interrupted")) << render.err();
    }
}

// A progress line on a terminal, naming the file and saying how far, how fast and how long
// still, cleared at the end; nothing of it when stderr is no terminal, or with -q.
TEST (RenderProgress, OnATerminalOnly)
{
    const Scratch scratch;
    writeLongSilence (scratch.path ("take.wav"), 30 * 60, 1);

    const auto shown = runRenderOnTerminal ({ scratch.path ("take.wav"), "-o", scratch.path ("shown.wav") });
    EXPECT_EQ (shown.status, 0);
    EXPECT_TRUE (contains (shown.err, "\rtake.wav ")) << shown.err;
    EXPECT_TRUE (contains (shown.err, "% ") && contains (shown.err, "x real time") && contains (shown.err, " left"))
        << shown.err;
    EXPECT_EQ (shown.err.substr (shown.err.size() - 4), "\r\033[K") << "the line is cleared at the end";
    EXPECT_TRUE (contains (shown.out, "Gated 1 file (30:00 of audio)")) << shown.out;

    const auto quiet = runRenderOnTerminal ({ "-q", scratch.path ("take.wav"), "-o", scratch.path ("quiet.wav") });
    EXPECT_EQ (quiet.status, 0);
    EXPECT_EQ (quiet.err, "");
    EXPECT_EQ (quiet.out, "");

    const auto piped = runRender ({ scratch.path ("take.wav"), "-o", scratch.path ("piped.wav") });
    EXPECT_EQ (piped.status, 0);
    EXPECT_EQ (piped.err, "");
    EXPECT_TRUE (contains (piped.out, "Gated 1 file")) << piped.out;
}

// No JUCE, no window, no X server: it links libsndfile and the C and C++ runtime alone, and
// gates a file with no display.
TEST (RenderProgram, NeedsNoWindowNorX)
{
    const auto dynamic = runRender ({}); // the program's own usage error, to be sure it starts
    EXPECT_EQ (dynamic.status, 2);

    const Scratch scratch;
    const std::string listing = scratch.path ("needed");
    ASSERT_EQ (std::system (("readelf -dW '" + renderProgram() + "' > '" + listing + "'").c_str()), 0);
    std::ifstream file (listing);
    std::vector<std::string> needed;
    for (std::string line; std::getline (file, line);)
        if (contains (line, "(NEEDED)"))
            needed.push_back (line.substr (line.find ('[') + 1, line.find (']') - line.find ('[') - 1));
    std::sort (needed.begin(), needed.end());
    EXPECT_EQ (needed, (std::vector<std::string> { "libc.so.6", "libgcc_s.so.1", "libm.so.6", "libsndfile.so.1", "libstdc++.so.6" }));

    ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), kov::test::burstsOverNoise (2, 4800, 48000.0), 48000));
    const auto run = runRender ({ scratch.path ("in.wav"), "-o", scratch.path ("out.wav") },
                                { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt }, { "XAUTHORITY", std::nullopt } });
    EXPECT_EQ (run.status, 0) << run.err;
    EXPECT_TRUE (std::filesystem::exists (scratch.path ("out.wav")));
}

// What make installs for the user: the program in the bin folder (no menu entry), again only
// when it changed; make uninstall takes it away again.
TEST (RenderInstall, MakeInstallsTheProgramAndUninstallRemovesIt)
{
    const Scratch scratch;
    const std::string source = KOV_SOURCE_DIR, bin = scratch.path ("my bin");
    auto shell = [&] (const std::string& command) {
        const auto log = scratch.path ("log");
        const int status = std::system ((command + " > '" + log + "' 2>&1").c_str());
        std::ifstream file (log);
        return std::to_string (WEXITSTATUS (status)) + ": " + std::string (std::istreambuf_iterator<char> (file), {});
    };
    const std::string install = "'" + source + "/scripts/install-program.sh' '" + renderProgram() + "' '' '" + bin + "' ''";

    EXPECT_EQ (shell (install), "0: install: " + bin + "/kov-gate-render\n");
    EXPECT_EQ (shell (install), "0: ") << "unchanged: nothing to do";
    EXPECT_EQ (listFolder (scratch.path()), (std::vector<std::string> { "log", "my bin" }));
    EXPECT_EQ (shell ("'" + bin + "/kov-gate-render' --version").substr (0, 21), "0: kov-gate-render (K");

    EXPECT_EQ (shell ("make -s -C '" + source + "' uninstall HOME='" + scratch.path() + "' XDG_DATA_HOME='" + scratch.path ("data")
                      + "' BIN_DIR='" + bin + "' APPS_DIR='" + scratch.path ("apps") + "'"),
               "0: uninstall: removed " + bin + "/kov-gate-render\n");
    EXPECT_EQ (listFolder (bin), std::vector<std::string> {});
}
