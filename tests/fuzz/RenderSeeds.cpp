// Writes the render fuzzer's seeds into a folder: a short file of every format and sample type
// this libsndfile writes (and so reads), mono; stereo files with each kind of metadata a sample
// library or a broadcast file carries (text, loops, markers, broadcast data, all of them) in every
// container that holds some; and the kinds of bad file the render tests hand the program (cut
// short, three channels, not audio at all). The first byte of each seed is the fuzzer's choice of
// output format; the rest is the file.
//   kov_render_seeds FOLDER

#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::string folder;
int written = 0;

std::vector<float> signal (int channels, int frames)
{
    std::vector<float> samples ((size_t) (channels * frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[(size_t) (i * channels + c)] = (i < frames / 2 ? 0.5f : 0.001f) * std::sin (0.3f * (float) i + (float) c);
    return samples;
}

enum Metadata { none = 0, text = 1, loops = 2, markers = 4, broadcast = 8, everything = 15 };

void addMetadata (SNDFILE* file, int kinds)
{
    if (kinds & text)
    {
        sf_set_string (file, SF_STR_TITLE, "Snare, close");
        sf_set_string (file, SF_STR_ARTIST, "KOV Audio");
        sf_set_string (file, SF_STR_COMMENT, "take 3");
        sf_set_string (file, SF_STR_SOFTWARE, "kov_render_seeds");
        sf_set_string (file, SF_STR_DATE, "2026-12-15");
    }
    if (kinds & loops)
    {
        SF_INSTRUMENT instrument {};
        instrument.basenote = 60;
        instrument.velocity_lo = 1;
        instrument.velocity_hi = 127;
        instrument.key_lo = 48;
        instrument.key_hi = 72;
        instrument.loop_count = 2;
        instrument.loops[0] = { SF_LOOP_FORWARD, 4, 20, 0 };
        instrument.loops[1] = { SF_LOOP_ALTERNATING, 8, 30, 3 };
        sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument));
    }
    if (kinds & markers)
    {
        SF_CUES cues {};
        cues.cue_count = 3;
        for (std::uint32_t i = 0; i < cues.cue_count; ++i)
        {
            cues.cue_points[i].indx = (std::int32_t) i + 1;
            cues.cue_points[i].position = 10 * i;
            cues.cue_points[i].fcc_chunk = 0x61746164; // "data"
            cues.cue_points[i].sample_offset = 10 * i;
            std::snprintf (cues.cue_points[i].name, sizeof (cues.cue_points[i].name), "hit %u", i + 1);
        }
        sf_command (file, SFC_SET_CUE, &cues, sizeof (cues));
    }
    if (kinds & broadcast)
    {
        SF_BROADCAST_INFO info {};
        std::snprintf (info.description, sizeof (info.description), "%s", "Drum room, take 3");
        std::snprintf (info.originator, sizeof (info.originator), "%s", "KOV Audio");
        std::snprintf (info.origination_date, sizeof (info.origination_date), "%s", "2026-12-15");
        std::snprintf (info.origination_time, sizeof (info.origination_time), "%s", "10:00:00");
        info.time_reference_low = 48000;
        info.version = 2;
        info.coding_history_size = 32;
        std::snprintf (info.coding_history, sizeof (info.coding_history), "%s", "A=PCM,F=48000,W=16,M=stereo\r\n");
        sf_command (file, SFC_SET_BROADCAST_INFO, &info, sizeof (info));
    }
}

// A file of `format` in memory, or empty if libsndfile will not write it.
std::string encode (int format, int channels, int frames, int metadata)
{
    char path[] = "/tmp/kov-render-seed.XXXXXX";
    const int fd = mkstemp (path);
    if (fd < 0)
        return {};
    SF_INFO info {};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    std::string bytes;
    if (SNDFILE* file = sf_open_fd (fd, SFM_WRITE, &info, SF_TRUE))
    {
        addMetadata (file, metadata);
        const auto samples = signal (channels, frames);
        const bool whole = sf_writef_float (file, samples.data(), frames) == frames;
        if (sf_close (file) == 0 && whole)
        {
            std::ifstream in (path, std::ios::binary);
            bytes.assign (std::istreambuf_iterator<char> (in), {});
        }
    }
    else
        close (fd);
    unlink (path);
    return bytes;
}

void save (const std::string& name, unsigned char choice, const std::string& bytes)
{
    std::ofstream out (folder + "/" + name, std::ios::binary);
    out.put ((char) choice);
    out << bytes;
    ++written;
}

std::string lowerName (const char* name)
{
    std::string result;
    for (const char* c = name; *c != '\0'; ++c)
    {
        const bool keep = std::isalnum ((unsigned char) *c) != 0;
        if (keep)
            result += (char) std::tolower ((unsigned char) *c);
        else if (! result.empty() && result.back() != '-')
            result += '-';
    }
    while (! result.empty() && result.back() == '-')
        result.pop_back();
    return result;
}

std::vector<SF_FORMAT_INFO> formats (int countCommand, int infoCommand)
{
    int count = 0;
    sf_command (nullptr, countCommand, &count, sizeof (count));
    std::vector<SF_FORMAT_INFO> list;
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command (nullptr, infoCommand, &info, sizeof (info)) == 0)
            list.push_back (info);
    }
    return list;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kov_render_seeds FOLDER\n");
        return 2;
    }
    folder = argv[1];

    const auto majors = formats (SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR);
    const auto subtypes = formats (SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE);
    const int frames = 48;

    unsigned char rotation = 1;
    for (const auto& major : majors)
    {
        // Raw samples need the reader to be told their format: no file of that kind opens by itself.
        if ((major.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
            continue;
        const std::string extension = major.extension;
        const std::string kind = lowerName (major.name); // two WAV majors share one extension
        std::string firstSubtype;
        for (const auto& subtype : subtypes)
        {
            const int format = major.format | subtype.format;
            SF_INFO probe { 0, 8000, 1, format, 0, 0 };
            if (! sf_format_check (&probe))
                continue;
            const auto bytes = encode (format, 1, frames, none);
            if (bytes.empty())
                continue;
            // Each plain file asks for its own format back, as a run without --format does.
            save (kind + "_" + lowerName (subtype.name) + "." + extension, 0, bytes);

            // Stereo with each kind of metadata, in the container's first sample type that takes it
            // and in float where the container holds float.
            const bool first = firstSubtype.empty();
            const bool asFloat = subtype.format == SF_FORMAT_FLOAT;
            if (! first && ! asFloat)
                continue;
            if (first)
                firstSubtype = lowerName (subtype.name);
            for (const auto& [kinds, label] : { std::pair { (int) text, "text" }, std::pair { (int) loops, "loops" },
                                                std::pair { (int) markers, "markers" }, std::pair { (int) broadcast, "bext" },
                                                std::pair { (int) everything, "all" } })
            {
                // (By size: a float file's PEAK chunk and an Ogg stream's serial differ every time.)
                const auto withMetadata = encode (format, 2, frames, kinds);
                if (withMetadata.empty() || withMetadata.size() == encode (format, 2, frames, none).size())
                    continue; // the container holds none of this kind
                // Everything at once goes into each other output format in turn.
                unsigned char choice = 0;
                if (kinds == everything)
                {
                    choice = rotation;
                    rotation = (unsigned char) (rotation % 15 + 1);
                }
                save (kind + "_" + lowerName (subtype.name) + "_stereo-" + label + "." + extension, choice, withMetadata);
            }
        }
    }

    // The bad files of the render tests: cut to a third, three channels, text.
    for (const auto& [name, format] : { std::pair { "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
                                        std::pair { "cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
                                        std::pair { "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 } })
    {
        const auto whole = encode (format, 2, 2000, everything);
        save (name, 0, whole.substr (0, whole.size() / 3));
    }
    save ("three-channels.wav", 0, encode (SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, frames, none));
    save ("text.wav", 0, "not audio at all, but long enough to look at\n");

    std::printf ("kov_render_seeds: %d seeds in %s\n", written, folder.c_str());
    return 0;
}
