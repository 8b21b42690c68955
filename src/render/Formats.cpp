#include "render/Formats.h"

#include <cctype>
#include <initializer_list>
#include <vector>

namespace kov::render
{
namespace
{
// SF_FORMAT_MPEG_LAYER_III, which headers before libsndfile 1.1 lack; older libraries refuse it.
constexpr int mpegLayerThree = 0x0082;

struct Container
{
    int major = 0;
    int preferredSubtype = 0; // what it is asked for by this name, e.g. Opus for "opus"
};

// libsndfile's own list of what it writes, by each format's extension, and a few other names.
bool findContainer (const std::string& name, Container& found)
{
    std::string extension = name;
    int preferred = 0;
    if (name == "ogg" || name == "vorbis")
        extension = "oga", preferred = SF_FORMAT_VORBIS;
    else if (name == "opus")
        extension = "oga", preferred = SF_FORMAT_OPUS;
    else if (name == "aif")
        extension = "aiff";
    else if (name == "wave")
        extension = "wav";

    int count = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (count));
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info)) == 0 && info.extension != nullptr
            && extension == info.extension)
        {
            found = { info.format & SF_FORMAT_TYPEMASK, preferred };
            return true;
        }
    }
    return false;
}

std::string extensionOf (int major)
{
    SF_FORMAT_INFO info {};
    info.format = major;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.extension != nullptr)
        return info.extension;
    return {};
}

std::string subtypeName (int subtype)
{
    SF_FORMAT_INFO info {};
    info.format = subtype;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return info.name;
    return "this sample type";
}

bool accepts (const SF_INFO& input, int format)
{
    // Some of libsndfile's writers (1.2) count a byte that is not audio as a sample, which every
    // reader then finds at the end of the file, often near full scale: an A-law or µ-law VOC
    // file's block includes its end mark, and a mono AIFF file of one-byte samples with an odd
    // number of frames includes the pad byte after them. Its reader of 8-bit PVF files below
    // 10 Hz takes the first sample for header. Those are written in 16 bits instead.
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    const bool oneByte = subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
    if (major == SF_FORMAT_VOC && (subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_ULAW))
        return false;
    if (major == SF_FORMAT_AIFF && oneByte && input.channels == 1)
        return false;
    if (major == SF_FORMAT_PVF && subtype == SF_FORMAT_PCM_S8 && input.samplerate < 10)
        return false;

    SF_INFO probe {};
    probe.samplerate = input.samplerate;
    probe.channels = input.channels;
    probe.format = format;
    return sf_format_check (&probe) != 0;
}

// Sample types finer than 16 bits, or not integers at all: a new container keeps 24 bits of them.
bool isFine (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_GSM610:
        case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM: case SF_FORMAT_DWVW_12: case SF_FORMAT_DWVW_16:
        case SF_FORMAT_G721_32: case SF_FORMAT_G723_24: case SF_FORMAT_G723_40: case SF_FORMAT_VOX_ADPCM:
            return false;
        default:
            return true;
    }
}
} // namespace

bool isContainerName (const std::string& name)
{
    Container unused;
    return findContainer (name, unused);
}

bool isIntegerFormat (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
            return false;
        default:
            return true;
    }
}

bool chooseOutputFormat (const SF_INFO& input, const FormatRequest& request, int& format, std::string& error)
{
    const int inputMajor = input.format & SF_FORMAT_TYPEMASK;
    const int inputSubtype = input.format & SF_FORMAT_SUBMASK;

    Container container { inputMajor, 0 };
    if (! request.container.empty() && request.container != extensionOf (inputMajor))
    {
        if (! findContainer (request.container, container))
        {
            error = "libsndfile writes no format called '" + request.container + "'";
            return false;
        }
    }
    const bool sameContainer = container.major == inputMajor && container.preferredSubtype == 0;
    const int endian = sameContainer ? (input.format & SF_FORMAT_ENDMASK) : 0;
    const std::string containerName = request.container.empty() ? extensionOf (container.major) : request.container;

    // What was asked for, else the input's own sample type, else the nearest the container holds.
    std::vector<int> candidates;
    if (request.floatSamples)
        candidates = { SF_FORMAT_FLOAT };
    else if (request.bits == 8)
        candidates = { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8 };
    else if (request.bits != 0)
        candidates = { request.bits == 16 ? SF_FORMAT_PCM_16 : request.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32 };
    else
    {
        if (container.preferredSubtype != 0)
            candidates.push_back (container.preferredSubtype);
        candidates.push_back (inputSubtype);
        for (const int lossy : { (int) SF_FORMAT_VORBIS, mpegLayerThree })
            candidates.push_back (lossy);
        if (isFine (inputSubtype))
            candidates.push_back (SF_FORMAT_PCM_24);
        for (const int fallback : { SF_FORMAT_PCM_16, SF_FORMAT_FLOAT })
            candidates.push_back (fallback);
    }

    for (const int subtype : candidates)
    {
        for (const int withEndian : { endian, 0 })
        {
            if (accepts (input, container.major | subtype | withEndian))
            {
                format = container.major | subtype | withEndian;
                return true;
            }
        }
    }

    if (request.floatSamples || request.bits != 0)
        error = "a " + containerName + " file cannot hold " + subtypeName (candidates.front()) + " samples";
    else
        error = "libsndfile cannot write " + containerName + " at " + std::to_string (input.samplerate) + " Hz with "
              + std::to_string (input.channels) + (input.channels == 1 ? " channel" : " channels");
    return false;
}
} // namespace kov::render
