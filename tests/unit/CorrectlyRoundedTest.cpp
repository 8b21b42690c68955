#include "NearestFloat.h"
#include "ParameterTable.h"
#include "dsp/CorrectlyRounded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The gate's own e^x and 10^x against MPFR: the nearest float, from both of their stages.
// make verify-math holds them to it for every argument; these are the arguments that matter
// most, and a sample of the rest.
namespace
{
std::uint32_t bitsOf (float f)
{
    std::uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}

float fromBits (std::uint32_t u)
{
    float f;
    std::memcpy (&f, &u, sizeof (f));
    return f;
}

struct Function
{
    const char* name;
    float (*rounded) (float) noexcept;
    bool (*quick) (float, float&) noexcept;
    float (*careful) (float) noexcept;
    float (*nearest) (float);
};

const Function exp10Function { "exp10", kov::dsp::correctlyRoundedExp10, kov::dsp::rounding::quickExp10,
                               kov::dsp::rounding::carefulExp10, kov::test::nearestExp10 };
const Function expFunction { "exp", kov::dsp::correctlyRoundedExp, kov::dsp::rounding::quickExp,
                             kov::dsp::rounding::carefulExp, kov::test::nearestExp };

bool same (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || bitsOf (a) == bitsOf (b);
}

// Both stages and the function itself give MPFR's nearest float for x; else why not.
::testing::AssertionResult nearestFloat (const Function& f, float x)
{
    const float want = f.nearest (x);
    float quick = 0.0f;
    const bool decided = f.quick (x, quick);
    const float rounded = f.rounded (x), careful = f.careful (x);
    if (same (rounded, want) && same (careful, want) && (! decided || same (quick, want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << f.name << "(" << std::hexfloat << x << ") = " << rounded << ", careful stage "
                                         << careful << (decided ? ", quick stage " : ", quick stage undecided ") << quick
                                         << "; the nearest float is " << want;
}

std::vector<float> settableValues (const kov::params::FloatParameter& p)
{
    std::vector<float> values;
    const int steps = (int) std::lround ((p.maximum - p.minimum) / p.step);
    for (int i = 0; i <= steps; ++i)
        values.push_back (kov::params::heldValue (p, p.minimum + p.step * (float) i));
    return values;
}
} // namespace

TEST (CorrectlyRounded, EveryGainAndCoefficientAUserCanSetIsTheNearestFloat)
{
    // Thresholds and ranges as the gate reads them: dB / 20, and |range| / -20.
    const auto thresholds = settableValues (kov::params::threshold);
    const auto ranges = settableValues (kov::params::range);
    ASSERT_EQ (thresholds.size() + ranges.size(), 801u + 841u);
    for (const float v : thresholds)
        EXPECT_TRUE (nearestFloat (exp10Function, v / 20.0f)) << "threshold " << v;
    for (const float v : ranges)
        EXPECT_TRUE (nearestFloat (exp10Function, std::fabs (v) / -20.0f)) << "range " << v;

    // The one setting where glibc 2.36 and later (and so `make`'s own build before) rounded the
    // floor gain away from the nearest float, which glibc 2.31 gave.
    EXPECT_EQ (bitsOf (kov::dsp::correctlyRoundedExp10 (kov::params::heldValue (kov::params::range, 81.4f) / -20.0f)), 0x38b27f1bu);

    // Coefficients e^(-1 / period) for every attack and release, and the detector's 5 ms.
    std::vector<float> times = settableValues (kov::params::attack);
    const auto releases = settableValues (kov::params::release);
    times.insert (times.end(), releases.begin(), releases.end());
    times.push_back (5.0f);
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
        for (const float ms : times)
        {
            const auto period = static_cast<float> (static_cast<double> (ms) * 0.001 * rate);
            EXPECT_TRUE (nearestFloat (expFunction, -1.0f / period)) << ms << " ms at " << rate << " Hz";
        }
}

TEST (CorrectlyRounded, HardestArgumentsAndWhereCLibrariesDisagree)
{
    struct Case
    {
        const Function& function;
        std::uint32_t x;
        const char* why;
    };
    const Case cases[] = {
        // The arguments whose exact result lies closest to a halfway point between two floats,
        // as make verify-math found them over the gate's domains. 10^x over [-4.5, 0], 2^-29.9
        // to 2^-25.9 of an ulp from a halfway point:
        { exp10Function, 0xbac4c65cu, "hardest" }, { exp10Function, 0xb326c4e3u, "hard" },
        { exp10Function, 0xbf230886u, "hard" }, { exp10Function, 0xb25e5bd9u, "hard" },
        { exp10Function, 0xb7d171cdu, "hard" }, { exp10Function, 0xbaac4a50u, "hard" },
        { exp10Function, 0xbd6181f7u, "hard" }, { exp10Function, 0xb3fa2756u, "hard" },
        // e^x over the negative floats, 2^-28.7 to 2^-25.3, one with a subnormal result:
        { expFunction, 0xc16912cdu, "hardest" }, { expFunction, 0xbbf0edf1u, "hard" },
        { expFunction, 0xc2b2e798u, "hard, subnormal" }, { expFunction, 0xbae0e25cu, "hard" },
        { expFunction, 0xbc2a461au, "hard" }, { expFunction, 0xc0781533u, "hard" },
        { expFunction, 0xbbb70ee8u, "hard" }, { expFunction, 0xc13d6631u, "hard" },
        // A sample of the 81,944 arguments in [-6, 0] where glibc 2.36's exp10f is not the
        // nearest float (and differs from glibc 2.31's, which is), 79,965 of them in [-4.5, 0];
        // range 81.4 dB above is one.
        { exp10Function, 0xb7d171cdu, "glibc 2.36" }, { exp10Function, 0xbaeea854u, "glibc 2.36" },
        { exp10Function, 0xbb3c45e5u, "glibc 2.36" }, { exp10Function, 0xbb855a1bu, "glibc 2.36" },
        { exp10Function, 0xbbe78cb4u, "glibc 2.36" }, { exp10Function, 0xbc6b271au, "glibc 2.36" },
        { exp10Function, 0xbce014c8u, "glibc 2.36" }, { exp10Function, 0xbd6e397eu, "glibc 2.36" },
        { exp10Function, 0xbdf6034eu, "glibc 2.36" }, { exp10Function, 0xbeaa5916u, "glibc 2.36" },
        { exp10Function, 0xbf48bca7u, "glibc 2.36" }, { exp10Function, 0xbfec7146u, "glibc 2.36" },
        { exp10Function, 0xc09008ddu, "glibc 2.36" }, { exp10Function, 0xc0a03f7du, "glibc 2.36" },
        { exp10Function, 0xc0b1d93eu, "glibc 2.36" },
        // A sample of the 97,052 negative arguments above -104 where glibc's expf (2.31 and 2.36
        // alike) is not the nearest float.
        { expFunction, 0xb8ca127eu, "glibc expf" }, { expFunction, 0xbbcb6504u, "glibc expf" },
        { expFunction, 0xbc6a06b9u, "glibc expf" }, { expFunction, 0xbd463732u, "glibc expf" },
        { expFunction, 0xbe1f0ca4u, "glibc expf" }, { expFunction, 0xbf40f6ceu, "glibc expf" },
        { expFunction, 0xc06035cbu, "glibc expf" }, { expFunction, 0xc18811c4u, "glibc expf" },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (nearestFloat (c.function, fromBits (c.x))) << c.why;
}

TEST (CorrectlyRounded, EdgesOfTheRangeAndARandomSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {
        0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
        // Where the results leave the floats: overflow, the smallest normal, the subnormals, zero.
        88.72283f, 88.72284f, 89.0f, -87.33654f, -87.33655f, -103.27893f, -103.97207f, -103.97208f, -104.0f, -104.5f,
        38.53183f, 38.53184f, 39.0f, -37.92978f, -44.85346f, -45.15449f, -45.1545f, -46.0f, -46.5f,
        // Where |x| is so small that the result is 1, or the float next to it.
        0x1p-24f, -0x1p-24f, 0x1p-25f, -0x1p-25f, 0x1.000002p-25f, -0x1.000002p-25f, 0x1p-26f, -0x1p-26f,
    };
    for (const float x : edges)
        for (const auto* f : { &expFunction, &exp10Function })
            EXPECT_TRUE (nearestFloat (*f, x));

    // Uniform over the bit patterns that give a finite, non-zero result other than 1.
    std::mt19937 random (20261215);
    const auto sample = [&] (const Function& f, float largest, int count) {
        std::uniform_int_distribution<std::uint32_t> bits (0x33000000u, bitsOf (largest));
        for (int i = 0; i < count; ++i)
        {
            const float x = fromBits (bits (random) | (random() & 0x80000000u));
            ASSERT_TRUE (nearestFloat (f, x));
        }
    };
    sample (expFunction, 104.0f, 200000);
    sample (exp10Function, 46.0f, 40000);
}
