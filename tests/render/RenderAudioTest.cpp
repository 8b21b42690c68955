#include "GateModel.h"
#include "PluginProcessor.h"
#include "RenderSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

// What kov-gate-render writes, against the model of the gate with the settings the plug-in's
// own processor holds once the same preset and values are set in it.
namespace
{
using namespace kov::test::render;

struct Typed
{
    const char* id;
    const char* text; // as typed into the editor or a host's field, and given on the command line
};

// The raw values a fresh processor's gate reads after choosing `preset` (-1: none) and then
// having each value typed in.
kov::test::GateSettings heldByTheProcessor (int preset, const std::vector<Typed>& typed)
{
    GateProcessor processor;
    if (preset >= 0)
        processor.setCurrentProgram (preset);
    for (const auto& t : typed)
    {
        auto* parameter = processor.apvts.getParameter (t.id);
        EXPECT_NE (parameter, nullptr) << t.id;
        parameter->setValueNotifyingHost (parameter->getValueForText (t.text));
    }
    auto raw = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
    return { raw ("threshold"), raw ("range"), raw ("attack"), raw ("hold"), raw ("release") };
}

Channels modelOutput (const Channels& input, double sampleRate, const kov::test::GateSettings& settings)
{
    kov::test::GateModel model;
    model.sampleRate = sampleRate;
    auto output = input;
    const juce::ScopedNoDenormals flushDenormals; // as the plug-in's processBlock
    model.process (output, 0, (int) input[0].size(), settings);
    return output;
}

// Bursts over a quiet bed, with denormal samples in the bed (which the plug-in flushes) and a
// full-scale peak.
Channels programme (int channels, int frames, double sampleRate, int seed)
{
    auto signal = kov::test::burstsOverNoise (channels, frames, sampleRate, seed);
    for (auto& channel : signal)
    {
        for (int i = 0; i < 16; ++i)
            channel[(size_t) (frames / 3 + i)] = (i % 2 == 0 ? 1.0f : -3.0f) * std::numeric_limits<float>::denorm_min() * (float) (i + 1);
        channel[(size_t) (frames / 2)] = 1.0f;
    }
    return signal;
}

std::vector<std::string> commandLine (const std::string& preset, const std::vector<Typed>& typed)
{
    std::vector<std::string> arguments;
    if (! preset.empty())
        arguments.insert (arguments.end(), { "--preset", preset });
    for (const auto& t : typed)
        arguments.insert (arguments.end(), { std::string ("--") + t.id, t.text });
    return arguments;
}
} // namespace

// Float in, float out: every sample the model's, bit for bit, mono and stereo, at four rates, with
// lengths that end in a partial block, the defaults, presets by name, values between the knobs'
// steps (snapped as the plug-in snaps them) and BYPASS, which passes even denormals untouched.
TEST (RenderAudio, FloatOutputIsTheModelsBitForBit)
{
    struct Case
    {
        const char* name;
        int channels;
        int sampleRate;
        int frames;
        const char* preset;     // on the command line
        int presetIndex;        // the same in the processor
        std::vector<Typed> typed;
        bool bypass;
    };
    const Case cases[] = {
        { "defaults, stereo 48 kHz", 2, 48000, 3 * 48000 + 77, "", -1, {}, false },
        { "Hard Gate, stereo 44.1 kHz", 2, 44100, 2 * 44100 + 1, "Hard Gate", 3, {}, false },
        { "Vocal Clean, mono 48 kHz", 1, 48000, 48000 * 2 + 8191, "vocal-clean", 0, {}, false },
        { "Drum Tight then release 250, mono 96 kHz", 1, 96000, 96000 * 2 + 5, "drum tight", 1, { { "release", "250" } }, false },
        { "values between the steps, stereo 22.05 kHz", 2, 22050, 22050 * 4 + 3, "", -1,
          { { "threshold", "-47.26" }, { "range", "33.33" }, { "attack", "2.34" }, { "hold", "17.5" }, { "release", "123.4" } }, false },
        { "units typed along, stereo 48 kHz", 2, 48000, 48000 + 100, "", -1,
          { { "threshold", "-52dB" }, { "attack", "0.25 ms" }, { "hold", "0" }, { "release", "5" } }, false },
        { "bypass, stereo 48 kHz", 2, 48000, 48000 + 11, "Hard Gate", 3, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Scratch scratch;
        const auto input = programme (c.channels, c.frames, c.sampleRate, c.sampleRate + c.channels);
        ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), input, c.sampleRate));

        auto arguments = commandLine (c.preset, c.typed);
        if (c.bypass)
            arguments.push_back ("--bypass");
        arguments.insert (arguments.end(), { scratch.path ("in.wav"), "-o", scratch.path ("out.wav") });
        const auto run = runRender (arguments);
        ASSERT_EQ (run.status, 0) << run.err;

        const auto output = readAudio (scratch.path ("out.wav"));
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ (output->info.samplerate, c.sampleRate);

        const auto expected = c.bypass ? input : modelOutput (input, c.sampleRate, heldByTheProcessor (c.presetIndex, c.typed));
        std::string where;
        EXPECT_TRUE (sameBits (output->channels, expected, where)) << where;
        EXPECT_EQ (sameBits (input, expected, where), c.bypass) << "the gate did nothing to compare";
    }
}

// Each format keeps its container, rate and sample type unless asked otherwise; integer
// outputs carry the gated audio to within a step of their grid.
TEST (RenderAudio, FormatsRatesAndSampleTypesAreKeptOrChosen)
{
    struct Case
    {
        const char* name;
        int inputFormat;
        int sampleRate;
        int channels;
        std::vector<std::string> options;
        const char* outputName; // in the output folder (or the -o file's name, with "-o")
        bool toFile;
        int expectedFormat;
    };
    const int wav = SF_FORMAT_WAV, aiff = SF_FORMAT_AIFF, flac = SF_FORMAT_FLAC, ogg = SF_FORMAT_OGG;
    const Case cases[] = {
        { "WAV 16-bit", wav | SF_FORMAT_PCM_16, 48000, 2, {}, "in.wav", false, wav | SF_FORMAT_PCM_16 },
        { "WAV 24-bit mono 44.1 kHz", wav | SF_FORMAT_PCM_24, 44100, 1, {}, "in.wav", false, wav | SF_FORMAT_PCM_24 },
        { "AIFF 24-bit 96 kHz", aiff | SF_FORMAT_PCM_24, 96000, 2, {}, "in.aiff", false, aiff | SF_FORMAT_PCM_24 },
        { "FLAC 16-bit 22.05 kHz", flac | SF_FORMAT_PCM_16, 22050, 1, {}, "in.flac", false, flac | SF_FORMAT_PCM_16 },
        { "Ogg Vorbis", ogg | SF_FORMAT_VORBIS, 48000, 2, {}, "in.ogg", false, ogg | SF_FORMAT_VORBIS },
        { "CAF float 32 kHz", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 32000, 2, {}, "in.caf", false, SF_FORMAT_CAF | SF_FORMAT_FLOAT },
        { "W64 32-bit", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 8000, 1, {}, "in.w64", false, SF_FORMAT_W64 | SF_FORMAT_PCM_32 },
        { "--float", wav | SF_FORMAT_PCM_16, 48000, 2, { "--float" }, "in.wav", false, wav | SF_FORMAT_FLOAT },
        { "--bits 16", wav | SF_FORMAT_PCM_24, 48000, 2, { "--bits", "16" }, "in.wav", false, wav | SF_FORMAT_PCM_16 },
        { "--format flac from float", wav | SF_FORMAT_FLOAT, 48000, 2, { "--format", "flac" }, "in.flac", false, flac | SF_FORMAT_PCM_24 },
        { "--format wav from FLAC 24-bit", flac | SF_FORMAT_PCM_24, 88200, 1, { "--format", "wav" }, "in.wav", false, wav | SF_FORMAT_PCM_24 },
        { "--format ogg", wav | SF_FORMAT_PCM_16, 44100, 2, { "--format", "ogg" }, "in.ogg", false, ogg | SF_FORMAT_VORBIS },
        { "-o name.flac", wav | SF_FORMAT_PCM_16, 48000, 2, {}, "named.flac", true, flac | SF_FORMAT_PCM_16 },
        { "-o name.aif --bits 24", wav | SF_FORMAT_PCM_16, 48000, 1, { "--bits", "24" }, "named.aif", true, aiff | SF_FORMAT_PCM_24 },
        // Where libsndfile would write a sample too many at the end (its end mark or pad byte), 16 bits.
        { "--format aiff from 8-bit mono, an odd length", wav | SF_FORMAT_PCM_U8, 8000, 1, { "--format", "aiff" }, "in.aiff", false, aiff | SF_FORMAT_PCM_16 },
        { "--format aiff from mu-law mono", wav | SF_FORMAT_ULAW, 8000, 1, { "--format", "aiff" }, "in.aiff", false, aiff | SF_FORMAT_PCM_16 },
        { "--format aiff from 8-bit stereo", wav | SF_FORMAT_PCM_U8, 8000, 2, { "--format", "aiff" }, "in.aiff", false, aiff | SF_FORMAT_PCM_U8 },
        { "--format voc from A-law", wav | SF_FORMAT_ALAW, 8000, 1, { "--format", "voc" }, "in.voc", false, SF_FORMAT_VOC | SF_FORMAT_PCM_16 },
        { "--format pvf from 8-bit at 8 Hz", wav | SF_FORMAT_PCM_U8, 8, 1, { "--format", "pvf" }, "in.pvf", false, SF_FORMAT_PVF | SF_FORMAT_PCM_16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Scratch scratch;
        const auto extension = [&] {
            switch (c.inputFormat & SF_FORMAT_TYPEMASK)
            {
                case SF_FORMAT_AIFF: return ".aiff";
                case SF_FORMAT_FLAC: return ".flac";
                case SF_FORMAT_OGG: return ".ogg";
                case SF_FORMAT_CAF: return ".caf";
                case SF_FORMAT_W64: return ".w64";
                default: return ".wav";
            }
        }();
        const auto inputPath = scratch.path (std::string ("in") + extension);
        const int frames = c.sampleRate + 123;
        ASSERT_TRUE (writeAudio (inputPath, programme (c.channels, frames, c.sampleRate, 5), c.sampleRate, c.inputFormat));
        std::filesystem::create_directory (scratch.path ("out"));

        auto arguments = c.options;
        arguments.insert (arguments.end(), { inputPath, "-o", c.toFile ? scratch.path ("out/") + c.outputName : scratch.path ("out") });
        const auto run = runRender (arguments);
        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_EQ (listFolder (scratch.path ("out")), std::vector<std::string> { c.outputName });

        const auto output = readAudio (scratch.path ("out/") + c.outputName);
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expectedFormat)
            << std::hex << output->info.format;
        EXPECT_EQ (output->info.samplerate, c.sampleRate);
        EXPECT_EQ (output->info.channels, c.channels);
        EXPECT_EQ (output->info.frames, frames);

        const int subtype = c.expectedFormat & SF_FORMAT_SUBMASK;
        if (subtype == SF_FORMAT_VORBIS)
            continue; // lossy: its samples are the codec's

        // The input as the program reads it, gated by the model, against the output.
        const auto input = readAudio (inputPath);
        ASSERT_TRUE (input.has_value());
        const auto expected = modelOutput (input->channels, c.sampleRate, {});
        const double step = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 1.0 / 128.0 : subtype == SF_FORMAT_PCM_16 ? 1.0 / 32768.0 : subtype == SF_FORMAT_PCM_24 ? 1.0 / 8388608.0
                          : subtype == SF_FORMAT_PCM_32 ? 1.0 / 2147483648.0 : 0.0;
        double largest = 0.0;
        for (size_t ch = 0; ch < expected.size(); ++ch)
            for (size_t i = 0; i < expected[ch].size(); ++i)
                largest = std::max (largest, std::fabs ((double) output->channels[ch][i] - (double) expected[ch][i]));
        EXPECT_LE (largest, step) << "the largest difference from the gated input";
    }
}

// Float samples beyond full scale, through the open gate (unity gain) into integers: they stop at
// the largest and smallest integer instead of wrapping round.
TEST (RenderAudio, IntegersClipAtFullScaleNeverWrap)
{
    const float pattern[] = { 1.5f, -1.5f, 2.0f, -2.0f, 1.0f, -1.0f, 0.5f, -0.25f };
    Channels input (2);
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            input[(size_t) ch].push_back (pattern[(size_t) (i + ch) % std::size (pattern)]);

    struct Case
    {
        std::vector<std::string> options;
        const char* output;
        int bits;
    };
    const Case cases[] = {
        { { "--bits", "16" }, "out.wav", 16 },
        { { "--bits", "24" }, "out.wav", 24 },
        { { "--bits", "32" }, "out.wav", 32 },
        { { "--bits", "8" }, "out.wav", 8 },
        { {}, "out.flac", 24 },
        { { "--bits", "16" }, "out.aiff", 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.output) + " " + std::to_string (c.bits) + "-bit");
        const Scratch scratch;
        ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), input, 48000));
        auto arguments = c.options;
        arguments.insert (arguments.end(), { scratch.path ("in.wav"), "-o", scratch.path (c.output) });
        const auto run = runRender (arguments);
        ASSERT_EQ (run.status, 0) << run.err;

        const auto samples = readIntegers (scratch.path (c.output));
        ASSERT_TRUE (samples.has_value());
        ASSERT_EQ (samples->size(), input[0].size() * 2);
        // libsndfile hands every sample over at the top of a 32-bit integer.
        const int shift = 32 - c.bits;
        const long long largest = (1ll << (c.bits - 1)) - 1, smallest = -(1ll << (c.bits - 1));
        for (size_t n = 0; n < samples->size(); ++n)
        {
            const float x = input[n % 2][n / 2];
            const long long want = x >= 1.0f ? largest : x <= -1.0f ? smallest : std::llround (x * (float) (1ll << (c.bits - 1)));
            ASSERT_EQ ((long long) ((*samples)[n] >> shift), want) << "sample " << n << " was " << x;
        }
    }
}

// A render is a function of its input and settings: the same file gated again, more than a
// second later and into another folder, gives the same bytes in every format the renderer writes.
TEST (RenderAudio, TheSameRenderAgainWritesTheSameBytes)
{
    const char* const extensions[] = { "wav", "aiff", "caf", "w64", "rf64", "au", "flac", "ogg", "opus", "mp3" };
    const Scratch scratch;
    ASSERT_TRUE (writeAudio (scratch.path ("in.wav"), programme (2, 48000, 48000.0, 8), 48000)); // float samples

    const auto renderAll = [&] (const std::string& folder) {
        std::filesystem::create_directory (scratch.path (folder));
        for (const char* extension : extensions)
        {
            const auto run = runRender ({ "--preset", "Hard Gate", scratch.path ("in.wav"), "-o", scratch.path (folder + "/out." + extension) });
            EXPECT_EQ (run.status, 0) << extension << ": " << run.err;
        }
    };
    const auto bytes = [&] (const std::string& path) {
        std::ifstream file (scratch.path (path), std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (file), {});
    };

    renderAll ("first");
    std::this_thread::sleep_for (std::chrono::milliseconds (1100)); // a time in seconds has moved on
    renderAll ("second");
    for (const char* extension : extensions)
    {
        const auto first = bytes (std::string ("first/out.") + extension);
        EXPECT_FALSE (first.empty()) << extension;
        EXPECT_TRUE (first == bytes (std::string ("second/out.") + extension)) << extension << " files differ";
    }
}
