#include "dsp/Float4.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if KOV_DSP_HAS_SSE
namespace
{
using Plain = kov::dsp::plain::Float4;
using Sse = kov::dsp::sse::Float4;

std::vector<float> specialValues()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    return { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -3.0e-3f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
             -std::numeric_limits<float>::max(), inf, -inf, nan, -nan, std::bit_cast<float> (0x7fc12345u) };
}

std::vector<std::uint32_t> bits (const float (&v)[4])
{
    return { std::bit_cast<std::uint32_t> (v[0]), std::bit_cast<std::uint32_t> (v[1]),
             std::bit_cast<std::uint32_t> (v[2]), std::bit_cast<std::uint32_t> (v[3]) };
}

template <typename F4>
std::vector<std::uint32_t> bitsOf (F4 x)
{
    float v[4];
    x.store (v);
    return bits (v);
}

// A product's bits, except that a lane where both factors are NaN reads as the one quiet NaN: a
// compiler may swap the operands of a multiply (clang does, even for the intrinsic), so which of
// two payloads survives is fixed by neither form. One NaN keeps its payload on both.
template <typename F4>
std::vector<std::uint32_t> productBits (const float (&a)[4], const float (&b)[4])
{
    float v[4];
    (F4::load (a) * F4::load (b)).store (v);
    for (int j = 0; j < 4; ++j)
        if (std::isnan (a[j]) && std::isnan (b[j]) && std::isnan (v[j]))
            v[j] = std::numeric_limits<float>::quiet_NaN();
    return bits (v);
}
} // namespace

// The gate's four-frame loop and the meters' lanes run on the SSE form here and on the plain
// one elsewhere: every operation must give the same bits, signed zeros and NaN payloads included,
// except where a multiply meets two NaNs (see productBits).
TEST (Float4, SseAndPlainFormsAgreeToTheBit)
{
    const auto values = specialValues();
    const int n = (int) values.size();

    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
        {
            // Each pair in every lane, with the other lanes holding neighbours.
            const float a[4] = { values[(size_t) i], values[(size_t) ((i + 1) % n)], values[(size_t) ((i + 2) % n)], values[(size_t) ((i + 3) % n)] };
            const float b[4] = { values[(size_t) k], values[(size_t) ((k + 5) % n)], values[(size_t) ((k + 7) % n)], values[(size_t) ((k + 11) % n)] };
            const auto pa = Plain::load (a), pb = Plain::load (b);
            const auto sa = Sse::load (a), sb = Sse::load (b);
            SCOPED_TRACE (testing::Message() << a[0] << " with " << b[0]);

            EXPECT_EQ (bitsOf (min (pa, pb)), bitsOf (min (sa, sb)));
            EXPECT_EQ (bitsOf (max (pa, pb)), bitsOf (max (sa, sb)));
            EXPECT_EQ (bitsOf (abs (pa)), bitsOf (abs (sa)));
            EXPECT_EQ (productBits<Plain> (a, b), productBits<Sse> (a, b));
            EXPECT_EQ (anyNaN (pa), anyNaN (sa));
            EXPECT_EQ (bitsOf (Plain::of (a[3], a[2], a[1], a[0])), bitsOf (Sse::of (a[3], a[2], a[1], a[0])));
            EXPECT_EQ (std::bit_cast<std::uint32_t> (pa.lane<2>()), std::bit_cast<std::uint32_t> (sa.lane<2>()));
            EXPECT_EQ (std::bit_cast<std::uint32_t> (pa.lane<3>()), std::bit_cast<std::uint32_t> (sa.lane<3>()));
        }

    EXPECT_EQ (bitsOf (Plain::fill (-0.0f)), bitsOf (Sse::fill (-0.0f)));
}
#endif
