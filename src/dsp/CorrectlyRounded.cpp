#include "dsp/CorrectlyRounded.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

// Everything here is plain IEEE double arithmetic, built without contraction (as the gate is):
// a fused multiply-add would not break the quick stage's bound, but it would break the exact
// products that the careful stage's double-double arithmetic rests on.

namespace kov::dsp
{
namespace
{
// ln 2 and ln 10 in three parts. The first part of ln 2 and the second have 39 significant
// bits, so k times either is exact for |k| < 2^14; the first of ln 10 has 29, so a float
// (24 bits) times it is exact.
constexpr double ln2Parts[] = { 0x1.62e42fefa4p-1, -0x1.8432a1b0e4p-43, 0x1.9cc01f97b57ap-83 };
constexpr double ln10Parts[] = { 0x1.26bb1bcp+1, -0x1.2aaba9f48ad49p-29, -0x1.3a8fa59ebae3bp-83 };

// The arguments are reduced by steps of ln2 / 64: y = k ln2/64 + r, |r| <= ln2/128.
constexpr int stepsPerOctave = 64;
constexpr double stepParts[] = { ln2Parts[0] / stepsPerOctave, ln2Parts[1] / stepsPerOctave, ln2Parts[2] / stepsPerOctave };
constexpr double stepsPerUnitE = 0x1.71547652b82fep+6;   // 64 / ln 2, only to choose k
constexpr double stepsPerUnitTen = 0x1.a934f0979a371p+7; // 64 log2(10), likewise

//==============================================================================
// Double-double arithmetic: a value is hi + lo, |lo| <= ulp(hi) / 2.
struct DoubleDouble
{
    double hi, lo;
};

constexpr DoubleDouble quickTwoSum (double a, double b) noexcept // |a| >= |b|
{
    const double s = a + b;
    return { s, b - (s - a) };
}

constexpr DoubleDouble twoSum (double a, double b) noexcept
{
    const double s = a + b;
    const double bb = s - a;
    return { s, (a - (s - bb)) + (b - bb) };
}

// Veltkamp's split into two halves of 26 bits; then Dekker's exact product.
constexpr DoubleDouble split (double a) noexcept
{
    const double t = 134217729.0 * a; // 2^27 + 1
    const double hi = t - (t - a);
    return { hi, a - hi };
}

constexpr DoubleDouble twoProduct (double a, double b) noexcept
{
    const double p = a * b;
    const auto as = split (a);
    const auto bs = split (b);
    return { p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo };
}

constexpr DoubleDouble add (DoubleDouble a, DoubleDouble b) noexcept
{
    auto s = twoSum (a.hi, b.hi);
    const auto t = twoSum (a.lo, b.lo);
    s = quickTwoSum (s.hi, s.lo + t.hi);
    return quickTwoSum (s.hi, s.lo + t.lo);
}

constexpr DoubleDouble multiply (DoubleDouble a, DoubleDouble b) noexcept
{
    const auto p = twoProduct (a.hi, b.hi);
    return quickTwoSum (p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// By a small integer, exactly representable.
constexpr DoubleDouble divide (DoubleDouble a, double b) noexcept
{
    const double q1 = a.hi / b;
    const auto p = twoProduct (q1, b);
    const double q2 = (((a.hi - p.hi) - p.lo) + a.lo) / b;
    return quickTwoSum (q1, q2);
}

// e^r by its series, 1 + r (1 + r/2 (1 + r/3 (...))), to `terms` terms.
constexpr DoubleDouble seriesExp (DoubleDouble r, int terms) noexcept
{
    DoubleDouble sum { 1.0, 0.0 };
    for (int n = terms; n >= 1; --n)
        sum = add ({ 1.0, 0.0 }, divide (multiply (r, sum), n));
    return sum;
}

// 2^(j/64) for j = 0..63, about 2^-104 from exact. For |r| <= 63 ln2/64 the series' 28th
// term is below 2^-110.
constexpr std::array<DoubleDouble, stepsPerOctave> makeSteps() noexcept
{
    std::array<DoubleDouble, stepsPerOctave> steps {};
    for (int j = 0; j < stepsPerOctave; ++j)
    {
        const double jd = j;
        const DoubleDouble r = add (add ({ jd * stepParts[0], 0.0 }, { jd * stepParts[1], 0.0 }), { jd * stepParts[2], 0.0 });
        steps[static_cast<std::size_t> (j)] = seriesExp (r, 28);
    }
    return steps;
}

constexpr auto steps = makeSteps();

//==============================================================================
// Nearest integer for |t| < 2^51, without a library call.
inline double nearestInteger (double t) noexcept
{
    constexpr double shifter = 0x1.8p52;
    return (t + shifter) - shifter;
}

// 2^m for |m| <= 1022.
inline double powerOfTwo (int m) noexcept
{
    const auto bits = static_cast<std::uint64_t> (m + 1023) << 52;
    double d;
    std::memcpy (&d, &bits, sizeof (d));
    return d;
}

// The float nearest hi + lo (positive, normal in double, |lo| <= ulp(hi)/2): hi rounded to odd
// first, so its last bit still says which side of a float halfway point the value lies on.
inline float toNearestFloat (DoubleDouble v) noexcept
{
    double hi = v.hi;
    if (std::not_equal_to<double>() (v.lo, 0.0))
    {
        std::uint64_t bits;
        std::memcpy (&bits, &hi, sizeof (bits));
        if ((bits & 1u) == 0u)
        {
            bits = v.lo > 0.0 ? bits + 1u : bits - 1u;
            std::memcpy (&hi, &bits, sizeof (hi));
        }
    }
    return static_cast<float> (hi);
}

// Where the result is plain without any arithmetic; false for the rest.
enum class Base { e, ten };

template <Base base>
inline bool plainResult (float x, float& result) noexcept
{
    // Beyond these the result rounds to infinity or to zero: e^89, 10^39 > FLT_MAX, and
    // e^-104, 10^-46 < 2^-150, half the smallest subnormal.
    constexpr float overflowsAbove = base == Base::e ? 89.0f : 39.0f;
    constexpr float underflowsBelow = base == Base::e ? -104.0f : -46.0f;

    if (std::isnan (x))
        result = x + x;
    else if (x > overflowsAbove)
        result = std::numeric_limits<float>::infinity();
    else if (x < underflowsBelow)
        result = 0.0f;
    else
        return false;
    return true;
}

template <Base base>
inline double stepCount (double x) noexcept
{
    return nearestInteger (x * (base == Base::e ? stepsPerUnitE : stepsPerUnitTen));
}

// Error bound of the quick stage, relative (see quick()).
constexpr double quickBound = 0x1p-51;

// The quick stage. y = x (e) or x ln10 = yHi + yLo, yHi exact; |x| < 104, so |k| < 2^14 and
// the first products are exact, and yHi - k step1 is exact (the two lie within a factor of two,
// or k is 0). With |r| <= 0.00542: the series' truncation after r^5/120 is below 2^-54.6, the
// rounding of r and of the series' sum below 2^-60, the step's own error 2^-104, and the final
// addition one rounding of 2^-53: in all below 1.4 * 2^-53 of the result. The interval of
// +-2^-51, shrunk by the rounding of its two ends (2^-53 each), still holds the exact value.
template <Base base>
bool quick (float x, float& result) noexcept
{
    if (plainResult<base> (x, result))
        return true;

    const double xd = x;
    const double yHi = base == Base::e ? xd : xd * ln10Parts[0];
    const double yLo = base == Base::e ? 0.0 : xd * ln10Parts[1];
    const double kd = stepCount<base> (xd);
    const double r = (yHi - kd * stepParts[0]) + (yLo - kd * (stepParts[1] + stepParts[2]));

    constexpr double c3 = 1.0 / 6.0, c4 = 1.0 / 24.0, c5 = 1.0 / 120.0;
    const double series = r + (r * r) * (0.5 + r * (c3 + r * (c4 + r * c5))); // e^r - 1

    const int k = static_cast<int> (kd);
    const auto& step = steps[static_cast<std::size_t> (k & (stepsPerOctave - 1))];
    const double y = (step.hi + (step.lo + step.hi * series)) * powerOfTwo (k >> 6);

    const double margin = y * quickBound;
    const float below = static_cast<float> (y - margin);
    const float above = static_cast<float> (y + margin);
    if (std::not_equal_to<float>() (below, above))
        return false;
    result = below;
    return true;
}

// The careful stage: the same reduction in double-double, the series to 11 terms (the 12th is
// below 2^-118 for |r| <= 0.00542), each operation within about 2^-104.
template <Base base>
float careful (float x) noexcept
{
    float plain;
    if (plainResult<base> (x, plain))
        return plain;

    const double xd = x;
    DoubleDouble y { xd, 0.0 };
    if constexpr (base == Base::ten)
        y = add (add ({ xd * ln10Parts[0], 0.0 }, twoProduct (xd, ln10Parts[1])), { xd * ln10Parts[2], 0.0 });

    const double kd = stepCount<base> (xd);
    DoubleDouble r = twoSum (y.hi - kd * stepParts[0], y.lo);
    r = add (r, { -kd * stepParts[1], 0.0 });
    r = add (r, { -kd * stepParts[2], 0.0 });

    const int k = static_cast<int> (kd);
    auto v = multiply (steps[static_cast<std::size_t> (k & (stepsPerOctave - 1))], seriesExp (r, 11));
    const double scale = powerOfTwo (k >> 6);
    return toNearestFloat ({ v.hi * scale, v.lo * scale });
}
} // namespace

namespace rounding
{
bool quickExp (float x, float& result) noexcept { return quick<Base::e> (x, result); }
bool quickExp10 (float x, float& result) noexcept { return quick<Base::ten> (x, result); }
float carefulExp (float x) noexcept { return careful<Base::e> (x); }
float carefulExp10 (float x) noexcept { return careful<Base::ten> (x); }
} // namespace rounding

float correctlyRoundedExp (float x) noexcept
{
    float result;
    return quick<Base::e> (x, result) ? result : careful<Base::e> (x);
}

float correctlyRoundedExp10 (float x) noexcept
{
    float result;
    return quick<Base::ten> (x, result) ? result : careful<Base::ten> (x);
}
} // namespace kov::dsp
