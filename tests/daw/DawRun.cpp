/*
 * Writes planar audio to disk as an interleaved 32-bit float WAV file and reports whether all of
 * it got there.
 */
#include "DawRun.h"

#include <sndfile.h>

namespace kov::test::daw
{
bool writeFloatWave (const std::string& path, const Audio& audio, int sampleRate)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = (int) audio.size();
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The first channel sets the length, so the others must hold at least as many frames.
    const auto frames = audio.empty() ? 0 : audio[0].size();
    std::vector<float> interleaved (frames * audio.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < audio.size(); ++ch)
            interleaved[i * audio.size() + ch] = audio[ch][i];
    const auto written = sf_writef_float (file, interleaved.data(), (sf_count_t) frames);
    // Closing comes first in the test, so a short write still releases the file.
    return sf_close (file) == 0 && written == (sf_count_t) frames;
}
} // namespace kov::test::daw
