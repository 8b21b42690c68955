#pragma once

// Four floats side by side, for the gate's four-frame loop: SSE on x86, where it is the
// baseline, and a plain twin everywhere else, which the tests hold the SSE one to. min and max
// keep x86's rule on both (the first operand if it is the smaller or larger, else the second,
// so a NaN on either side gives the second), so both give the same bits.

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define KOV_DSP_HAS_SSE 1
#else
 #define KOV_DSP_HAS_SSE 0
#endif

namespace kov::dsp
{
namespace plain
{
struct Float4
{
    float v[4];

    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 fill (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    void store (float* p) const noexcept
    {
        for (int j = 0; j < 4; ++j)
            p[j] = v[j];
    }
    template <int j>
    float lane() const noexcept { return v[j]; }

    friend Float4 abs (Float4 a) noexcept
    {
        for (auto& x : a.v)
            x = std::fabs (x);
        return a;
    }
    friend Float4 min (Float4 a, Float4 b) noexcept
    {
        for (int j = 0; j < 4; ++j)
            a.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
        return a;
    }
    friend Float4 max (Float4 a, Float4 b) noexcept
    {
        for (int j = 0; j < 4; ++j)
            a.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
        return a;
    }
    friend Float4 operator* (Float4 a, Float4 b) noexcept
    {
        for (int j = 0; j < 4; ++j)
            a.v[j] = a.v[j] * b.v[j];
        return a;
    }
    friend bool anyNaN (Float4 a) noexcept { return std::isnan (a.v[0]) || std::isnan (a.v[1]) || std::isnan (a.v[2]) || std::isnan (a.v[3]); }
};
} // namespace plain

#if KOV_DSP_HAS_SSE
namespace sse
{
struct Float4
{
    __m128 v;

    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static Float4 fill (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Float4 of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    template <int j>
    float lane() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, j)); }

    friend Float4 abs (Float4 a) noexcept { return { _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }
    friend Float4 min (Float4 a, Float4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
    friend Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend bool anyNaN (Float4 a) noexcept { return _mm_movemask_ps (_mm_cmpunord_ps (a.v, a.v)) != 0; }
};
} // namespace sse

using Float4 = sse::Float4;
#else
using Float4 = plain::Float4;
#endif
} // namespace kov::dsp
