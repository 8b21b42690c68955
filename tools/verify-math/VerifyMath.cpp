// make verify-math: holds the gate's own e^x and 10^x to the nearest float for every float
// argument the gate can meet, and each of their two stages on its own.
//
// The reference is the C library's long-double expl/exp10l (x87, 64-bit significand), trusted to
// 2^-54 of the exact value: 2^9 of its own ulps, far beyond the 1-2 ulps glibc states for them.
// Where that interval holds a halfway point between two floats, MPFR decides. Every 4096th
// argument is also given to MPFR, and the long-double reference's error there must stay inside
// its bound.
//
// Usage: kov_verify_math [--all] [--threads N]
//   default  10^x for x in [-4.5, 0] (threshold and range in dB / 20) and e^x for every negative
//            float (the coefficients' -1 / period, for a file of any sample rate)
//   --all    both functions for every float

#include "NearestFloat.h"
#include "ParameterTable.h"
#include "dsp/CorrectlyRounded.h"

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Function = float (*) (float) noexcept;
using QuickFunction = bool (*) (float, float&) noexcept;

struct Subject
{
    const char* name;
    Function rounded, careful;
    QuickFunction quick;
    long double (*reference) (long double);
    int (*exact) (mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    float (*library) (float);
};

long double referenceExp (long double x) { return expl (x); }
long double referenceExp10 (long double x) { return exp10l (x); }
float libraryExp (float x) { return expf (x); }
float libraryExp10 (float x) { return exp10f (x); }

const Subject subjects[] = {
    { "exp10", kov::dsp::correctlyRoundedExp10, kov::dsp::rounding::carefulExp10, kov::dsp::rounding::quickExp10,
      referenceExp10, mpfr_exp10, libraryExp10 },
    { "exp", kov::dsp::correctlyRoundedExp, kov::dsp::rounding::carefulExp, kov::dsp::rounding::quickExp,
      referenceExp, mpfr_exp, libraryExp },
};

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

// MPFR at 256 bits over its whole exponent range, for measuring distances; the nearest float
// itself comes from the tests' own reference (NearestFloat.h).
struct Exact
{
    mpfr_t in, wide, work;

    Exact()
    {
        mpfr_set_emin (mpfr_get_emin_min());
        mpfr_set_emax (mpfr_get_emax_max());
        mpfr_init2 (in, 24);
        mpfr_inits2 (256, wide, work, nullptr);
    }
    ~Exact() { mpfr_clears (in, wide, work, nullptr); }

    float nearest (const Subject& s, float x) { return kov::test::nearestFloat (s.exact, x); }

    // The exact value, near enough to measure anything else against (256 bits).
    void value (const Subject& s, float x)
    {
        mpfr_set_flt (in, x, MPFR_RNDN);
        s.exact (wide, in, MPFR_RNDN);
    }

    // |reference - exact| / exact.
    double relativeError (const Subject& s, float x, long double reference)
    {
        value (s, x);
        mpfr_set_ld (work, reference, MPFR_RNDN);
        mpfr_sub (work, work, wide, MPFR_RNDN);
        mpfr_div (work, work, wide, MPFR_RNDN);
        return std::fabs (mpfr_get_d (work, MPFR_RNDN));
    }

    // How far the exact value lies from the nearest halfway point between floats, in ulps of
    // the correctly rounded result f.
    double distanceToHalfway (const Subject& s, float x, float f)
    {
        value (s, x);
        return halfwayDistance (f, [&] (long double halfway) {
            mpfr_set_ld (work, halfway, MPFR_RNDN);
            mpfr_sub (work, wide, work, MPFR_RNDN);
            return std::fabs (mpfr_get_ld (work, MPFR_RNDN));
        });
    }

    template <typename DistanceTo>
    static double halfwayDistance (float f, DistanceTo distanceTo)
    {
        const long double down = std::nextafter (f, 0.0f), up = std::nextafter (f, INFINITY);
        const long double ulp = std::isinf (up) ? static_cast<long double> (f) - down : up - static_cast<long double> (f);
        const long double below = (static_cast<long double> (f) + down) / 2, above = (static_cast<long double> (f) + up) / 2;
        return static_cast<double> (std::min (distanceTo (below), distanceTo (above)) / ulp);
    }
};

constexpr long double referenceBound = 0x1p-54L;
constexpr std::uint32_t sampleEvery = 4096;
constexpr int hardestShown = 8;

struct Hard
{
    float x;
    double distance;
};

struct Tally
{
    std::uint64_t checked = 0, quickDecided = 0, exactConsulted = 0, sampled = 0, mismatches = 0;
    double worstReferenceError = 0.0;
    std::vector<Hard> hardest;
    std::vector<std::string> firstMismatches;

    void keepHard (float x, double distance)
    {
        if (hardest.size() >= 4 * hardestShown && distance >= hardest.back().distance)
            return;
        hardest.push_back ({ x, distance });
        std::sort (hardest.begin(), hardest.end(), [] (const Hard& a, const Hard& b) { return a.distance < b.distance; });
        if (hardest.size() > 4 * hardestShown)
            hardest.pop_back();
    }

    void merge (const Tally& t)
    {
        checked += t.checked;
        quickDecided += t.quickDecided;
        exactConsulted += t.exactConsulted;
        sampled += t.sampled;
        mismatches += t.mismatches;
        worstReferenceError = std::max (worstReferenceError, t.worstReferenceError);
        for (const auto& h : t.hardest)
            keepHard (h.x, h.distance);
        for (const auto& m : t.firstMismatches)
            if (firstMismatches.size() < 10)
                firstMismatches.push_back (m);
    }
};

void checkOne (const Subject& s, std::uint32_t bits, Exact& exact, Tally& tally)
{
    const float x = fromBits (bits);
    ++tally.checked;

    const long double reference = s.reference (x);
    float expected;
    if (std::isnan (x))
    {
        expected = x;
    }
    else
    {
        const float low = static_cast<float> (reference - std::fabs (reference) * referenceBound);
        const float high = static_cast<float> (reference + std::fabs (reference) * referenceBound);
        if (low == high)
        {
            expected = low;
        }
        else
        {
            expected = exact.nearest (s, x);
            ++tally.exactConsulted;
        }

        // Where the long-double result is normal: below, it has too few bits to measure, and the
        // float result is 0 long before.
        if (bits % sampleEvery == 0 && std::isfinite (reference) && reference >= LDBL_MIN)
        {
            ++tally.sampled;
            tally.worstReferenceError = std::max (tally.worstReferenceError, exact.relativeError (s, x, reference));
            if (exact.nearest (s, x) != expected)
                ++tally.mismatches; // the reference itself was wrong: the bound does not hold
        }

        if (std::isfinite (expected) && expected > 0 && expected != 1.0f)
            tally.keepHard (x, Exact::halfwayDistance (expected, [&] (long double halfway) { return std::fabs (reference - halfway); }));
    }

    float quick = 0.0f;
    const bool decided = s.quick (x, quick);
    tally.quickDecided += decided ? 1 : 0;
    const float rounded = s.rounded (x), careful = s.careful (x);

    const auto same = [&] (float a) { return std::isnan (expected) ? std::isnan (a) : bitsOf (a) == bitsOf (expected); };
    if (! same (rounded) || ! same (careful) || (decided && ! same (quick)))
    {
        ++tally.mismatches;
        if (tally.firstMismatches.size() < 10)
        {
            char line[200];
            std::snprintf (line, sizeof (line), "%s(%a): %a, quick %s%a, careful %a; nearest %a", s.name, (double) x, (double) rounded,
                           decided ? "" : "undecided ", (double) quick, (double) careful, (double) expected);
            tally.firstMismatches.emplace_back (line);
        }
    }
}

// Every float whose bit pattern lies in [first, last].
Tally sweep (const Subject& s, std::uint32_t first, std::uint32_t last, unsigned threads)
{
    constexpr std::uint64_t chunk = 1u << 20;
    std::atomic<std::uint64_t> next { first };
    std::mutex lock;
    Tally total;

    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back ([&] {
            Exact exact;
            Tally tally;
            for (;;)
            {
                const std::uint64_t begin = next.fetch_add (chunk);
                if (begin > last)
                    break;
                const std::uint64_t end = std::min<std::uint64_t> (begin + chunk - 1, last);
                for (std::uint64_t b = begin; b <= end; ++b)
                    checkOne (s, static_cast<std::uint32_t> (b), exact, tally);
            }
            const std::lock_guard<std::mutex> guard (lock);
            total.merge (tally);
        });
    for (auto& w : workers)
        w.join();
    return total;
}

bool report (const Subject& s, const char* domain, const Tally& t)
{
    std::printf ("%s over %s: %" PRIu64 " floats, %" PRIu64 " not the nearest float\n", s.name, domain, t.checked, t.mismatches);
    std::printf ("  decided by the quick stage: %" PRIu64 " (%.7f %%); careful stage needed: %" PRIu64 "\n", t.quickDecided,
                 100.0 * (double) t.quickDecided / (double) t.checked, t.checked - t.quickDecided);
    std::printf ("  MPFR decided %" PRIu64 " near a halfway point; on %" PRIu64 " sampled arguments the long-double reference "
                 "was within %.3g (bound %.3g)\n",
                 t.exactConsulted, t.sampled, t.worstReferenceError, (double) referenceBound);
    for (const auto& m : t.firstMismatches)
        std::printf ("  WRONG %s\n", m.c_str());

    Exact exact;
    std::vector<Hard> hardest;
    for (const auto& h : t.hardest)
        hardest.push_back ({ h.x, exact.distanceToHalfway (s, h.x, exact.nearest (s, h.x)) });
    std::sort (hardest.begin(), hardest.end(), [] (const Hard& a, const Hard& b) { return a.distance < b.distance; });
    std::printf ("  hardest arguments (the exact value's distance from a halfway point, in ulps):\n");
    for (size_t i = 0; i < hardest.size() && i < (size_t) hardestShown; ++i)
        std::printf ("    %s(%a) = %a, 2^%.1f\n", s.name, (double) hardest[i].x, (double) exact.nearest (s, hardest[i].x),
                     std::log2 (hardest[i].distance));

    const bool good = t.mismatches == 0 && t.worstReferenceError <= (double) referenceBound;
    std::printf ("  %s\n\n", good ? "PASS" : "FAIL");
    return good;
}

// The settings a user can make whose gain or coefficient this machine's C library rounds
// otherwise: there, the output moved by one ulp of that gain when the gate took its own.
void compareWithLibrary()
{
    Exact exact;
    int differing = 0, total = 0;
    const auto check = [&] (const Subject& s, float x, const std::string& setting) {
        ++total;
        const float library = s.library (x), nearest = exact.nearest (s, x);
        if (bitsOf (library) != bitsOf (nearest))
        {
            ++differing;
            std::printf ("  %s: %s(%a) = %a, C library %a\n", setting.c_str(), s.name, (double) x, (double) nearest, (double) library);
        }
    };
    const auto grid = [] (const kov::params::FloatParameter& p) {
        std::vector<float> values;
        const int steps = (int) std::lround ((p.maximum - p.minimum) / p.step);
        for (int i = 0; i <= steps; ++i)
            values.push_back (kov::params::heldValue (p, p.minimum + p.step * (float) i));
        return values;
    };

    std::printf ("Settings this machine's C library rounds otherwise than the nearest float:\n");
    for (const float v : grid (kov::params::threshold))
        check (subjects[0], v / 20.0f, "threshold " + std::to_string (v) + " dB");
    for (const float v : grid (kov::params::range))
        check (subjects[0], std::fabs (v) / -20.0f, "range " + std::to_string (v) + " dB");

    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const auto coefficient = [&] (float ms, double rate, const std::string& setting) {
        const auto period = static_cast<float> (static_cast<double> (ms) * 0.001 * rate);
        check (subjects[1], -1.0f / period, setting + " at " + std::to_string ((int) rate) + " Hz");
    };
    for (const double rate : rates)
    {
        for (const float v : grid (kov::params::attack))
            coefficient (v, rate, "attack " + std::to_string (v) + " ms");
        for (const float v : grid (kov::params::release))
            coefficient (v, rate, "release " + std::to_string (v) + " ms");
        coefficient (5.0f, rate, "the detector's 5 ms");
    }
    std::printf ("  %d of %d gains and coefficients differ\n", differing, total);
}
} // namespace

int main (int argc, char** argv)
{
    bool all = false;
    unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--all")
            all = true;
        else if (arg == "--threads" && i + 1 < argc)
            threads = (unsigned) std::max (1, std::atoi (argv[++i]));
        else
        {
            std::fprintf (stderr, "usage: %s [--all] [--threads N]\n", argv[0]);
            return 2;
        }
    }

    bool good = true;
    if (all)
    {
        for (const auto& s : subjects)
            good = report (s, "every float", sweep (s, 0u, 0xffffffffu, threads)) && good;
    }
    else
    {
        // [-4.5, 0]: -0 (0x80000000) to -4.5 (0xc0900000); and +0 alone.
        good = report (subjects[0], "[-4.5, 0]", sweep (subjects[0], 0x80000000u, bitsOf (-4.5f), threads)) && good;
        good = report (subjects[0], "+0", sweep (subjects[0], 0u, 0u, 1)) && good;
        // Every negative float, -0 to -infinity and the negative NaNs.
        good = report (subjects[1], "every negative float", sweep (subjects[1], 0x80000000u, 0xffffffffu, threads)) && good;
    }
    compareWithLibrary();
    std::printf ("%s\n", good ? "verify-math: PASS" : "verify-math: FAIL");
    return good ? 0 : 1;
}
