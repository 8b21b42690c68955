// Writes the render bench's programme: stereo, 48 kHz, 24-bit WAV, `minutes` long, bursts of tone
// and noise from -50 to -3 dBFS (each channel its own share) over a -66 dBFS noise bed, the same
// for a given length every time. Streamed, so a three-hour file costs no memory.
//   kov_render_bench_audio OUT.wav MINUTES

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s OUT.wav MINUTES\n", argv[0]);
        return 2;
    }
    const int rate = 48000;
    // Half a minute gives 1,440,000 frames. Text that is no number reads as 0, and the file then
    // holds no audio.
    const long long frames = (long long) (std::atof (argv[2]) * 60.0 * rate);

    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open (argv[1], SFM_WRITE, &info);
    if (file == nullptr)
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], sf_strerror (nullptr));
        return 1;
    }

    std::mt19937 random (48000);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f), zeroToOne (0.0f, 1.0f);
    // The first burst is fixed, from frame 4800 to frame 19200; later ones are drawn at random.
    long long burstStart = rate / 10, burstEnd = burstStart + rate * 3 / 10;
    float level = 0.5f, frequency = 440.0f, scale[2] = { 1.0f, 0.6f };

    std::vector<float> block (8192 * 2);
    for (long long done = 0; done < frames;)
    {
        const long long n = std::min<long long> (8192, frames - done);
        for (long long i = 0; i < n; ++i)
        {
            const long long t = done + i;
            if (t >= burstEnd)
            {
                // The gap is at least 0.05 s, so the new burst starts after this frame and one
                // draw is enough. Bursts last 0.02 to 0.4 s.
                burstStart = burstEnd + (long long) ((0.05f + 0.55f * zeroToOne (random)) * rate);
                burstEnd = burstStart + (long long) ((0.02f + 0.38f * zeroToOne (random)) * rate);
                // A draw of 0.5 gives -26.5 dB, a level of about 0.047.
                level = std::pow (10.0f, (-50.0f + 47.0f * zeroToOne (random)) / 20.0f);
                frequency = 100.0f + 1900.0f * zeroToOne (random);
                scale[0] = zeroToOne (random) < 0.5f ? 1.0f : 0.6f;
                scale[1] = zeroToOne (random) < 0.5f ? 1.0f : 0.6f;
            }
            // The end needs no test here, since reaching it has just scheduled the next burst.
            const bool inBurst = t >= burstStart;
            const float tone = inBurst ? std::sin (6.2831853f * frequency * (float) (t - burstStart) / (float) rate) : 0.0f;
            // Drawn outside bursts too, and shared by both channels; the bed below draws
            // separately for each.
            const float noise = unit (random);
            // The weights 0.7 and 0.3 add up to 1, so a burst stays within its level, at most
            // about 0.708, and the bed on top cannot bring it to full scale.
            for (int ch = 0; ch < 2; ++ch)
                block[(size_t) (2 * i + ch)] = 0.0005f * unit (random)
                                             + (inBurst ? level * scale[ch] * (0.7f * tone + 0.3f * noise) : 0.0f);
        }
        if (sf_writef_float (file, block.data(), n) != n)
        {
            std::fprintf (stderr, "%s: %s\n", argv[1], sf_strerror (file));
            return 1;
        }
        done += n;
    }
    // A failure to close the file also counts as a failed run.
    return sf_close (file) == 0 ? 0 : 1;
}
