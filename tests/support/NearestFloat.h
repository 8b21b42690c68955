#pragma once

// e^x and 10^x rounded to the nearest float by MPFR: the tests' reference for the gate's own
// exponentials, written apart from them.

#include <mpfr.h>

namespace kov::test
{
inline float nearestFloat (int (*function) (mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x)
{
    struct Operands
    {
        mpfr_t in, out;
        Operands() { mpfr_inits2 (24, in, out, nullptr); }
        ~Operands() { mpfr_clears (in, out, nullptr); }
    };
    thread_local Operands operands;

    // A float's exponent range, so MPFR rounds to a float's subnormals and overflows as a float does.
    const auto emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin (-148);
    mpfr_set_emax (128);
    mpfr_set_flt (operands.in, x, MPFR_RNDN);
    const int ternary = function (operands.out, operands.in, MPFR_RNDN);
    mpfr_subnormalize (operands.out, ternary, MPFR_RNDN);
    const float result = mpfr_get_flt (operands.out, MPFR_RNDN);
    mpfr_set_emin (emin);
    mpfr_set_emax (emax);
    return result;
}

inline float nearestExp (float x) { return nearestFloat (mpfr_exp, x); }
inline float nearestExp10 (float x) { return nearestFloat (mpfr_exp10, x); }
} // namespace kov::test
