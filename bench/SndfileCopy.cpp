// The render bench's floor: a file copied through libsndfile as kov-gate-render reads and writes
// it (floats, blocks of 8192 frames, integers clipped), with no processing at all.
//   kov_sndfile_copy IN OUT

#include <sndfile.h>

#include <cstdio>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    SF_INFO info {};
    SNDFILE* in = sf_open (argv[1], SFM_READ, &info);
    if (in == nullptr)
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], sf_strerror (nullptr));
        return 1;
    }
    SF_INFO outInfo = info;
    SNDFILE* out = sf_open (argv[2], SFM_WRITE, &outInfo);
    if (out == nullptr)
    {
        std::fprintf (stderr, "%s: %s\n", argv[2], sf_strerror (nullptr));
        return 1;
    }
    sf_command (out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    std::vector<float> block (8192 * (size_t) info.channels);
    for (sf_count_t n; (n = sf_readf_float (in, block.data(), 8192)) > 0;)
        if (sf_writef_float (out, block.data(), n) != n)
            return 1;
    sf_close (in);
    return sf_close (out) == 0 ? 0 : 1;
}
