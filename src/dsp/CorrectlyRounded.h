#pragma once

// e^x and 10^x rounded to the nearest float, for every float x. C libraries round these
// differently from one another and from one version to the next (glibc 2.31 and 2.36 differ on
// exp10f), and the gate's gains and coefficients come from them, so the gate computes them
// itself: the nearest float is one answer, the same from every compiler and C library.
// Round-to-nearest is assumed, as everywhere in audio code.

namespace kov::dsp
{
float correctlyRoundedExp (float x) noexcept;
float correctlyRoundedExp10 (float x) noexcept;

// The two stages the functions above are made of, open to the exhaustive check (make
// verify-math), which holds each to the nearest float on its own.
namespace rounding
{
// A double-precision evaluation with a proven error bound: true and the nearest float in
// `result` when the bound leaves only one float possible, false near a rounding boundary.
bool quickExp (float x, float& result) noexcept;
bool quickExp10 (float x, float& result) noexcept;

// A double-double evaluation, about 2^-98 from the exact value, which rounds every float
// argument correctly: the hardest lies about 2^-30 of an ulp from a halfway point.
float carefulExp (float x) noexcept;
float carefulExp10 (float x) noexcept;
} // namespace rounding
} // namespace kov::dsp
