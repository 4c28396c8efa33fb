// SPDX-License-Identifier: MIT
#include "TruePeak.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace family
{
TruePeak::TruePeak()
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 127; ++i)
    {
        const double u = (i - 63) * 0.25 * pi;
        const double s = i == 63 ? 1.0 : std::sin (u) / u;
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coeffs[(size_t) i] = (float) (w * s);
    }
    coeffs[127] = -0.0f;

    for (int p = 0; p < 4; ++p)
    {
        float sum = 0.0f;
        for (int k = 0; k < 32; ++k)
            sum += coeffs[(size_t) (4 * k + p)];
        for (int k = 0; k < 32; ++k)
            coeffs[(size_t) (4 * k + p)] /= sum;
    }

    // The symmetric form's coefficients, from the phases as designed (a mirror pair can differ in
    // its last bit after each phase's own normalisation: the mean of the pair is taken).
    const auto c = [this] (int p, int k) { return (double) coeffs[(size_t) (4 * k + p)]; };
    for (int j = 0; j < 16; ++j)
    {
        const double nearTap = 0.5 * (c (0, j) + c (2, 31 - j)); // x[n-j] in phase 0, x[n-31+j] in phase 2
        const double farTap = 0.5 * (c (0, 31 - j) + c (2, j));  // x[n-31+j] in phase 0, x[n-j] in phase 2
        taps.even[(size_t) j] = (float) (0.5 * (nearTap + farTap));
        taps.odd[(size_t) j] = (float) (0.5 * (nearTap - farTap));
        taps.middle[(size_t) j] = (float) (0.5 * (c (1, j) + c (1, 31 - j)));
    }

    // Phases 0 and 2 weigh x[n-j] and x[n-31+j] by e_j + o_j and e_j - o_j (or the reverse),
    // phase 1 both by m_j. The margin (1e-4 of the largest sample) is over thirty times what the
    // roundings in the full and the central sums can come to together.
    double evenOdd = 1e-4, middle = 1e-4;
    for (int j = 0; j < Taps::central; ++j)
    {
        const double e = taps.even[(size_t) j], o = taps.odd[(size_t) j];
        evenOdd += std::abs (e + o) + std::abs (e - o);
        middle += 2.0 * std::abs ((double) taps.middle[(size_t) j]);
    }
    taps.outerEvenOdd = (float) evenOdd;
    taps.outerMiddle = (float) middle;
}

namespace
{
using Wide = float __attribute__ ((vector_size (32))); // eight samples side by side
constexpr int maxCount = 256;
using Lanes = std::int32_t __attribute__ ((vector_size (32)));

/** The largest value over `count` (a multiple of 8, at most `maxCount`) outputs whose newest
    samples start at `newest`, the 32 samples before them readable, and `peak`; `computed` counts
    the groups of eight computed in full. Built for AVX2 too, chosen at run time: the same
    additions and multiplications in the same order (no fused multiply-add), so either build
    gives the same bits.

    Most outputs cannot raise the peak: each is first bounded by its central taps plus the outer
    taps' absolute sum times the largest sample in reach, and computed in full only when the bound
    comes within reach of the peak so far (or always, when not `bounded`). The bound carries a
    margin far above the rounding of either sum, so the result is the full computation's, to the
    bit. */
FAMILY_AVX2_CLONES float widePeak (const float* newest, int count, float peak, const TruePeak::Taps& taps, bool bounded,
                                   int& computed) noexcept
{
    // Written out without helper functions: a function taking eight floats by value would
    // change its calling convention between the two builds.
#define QUELM_LOAD(v, p) std::memcpy (&(v), (p), sizeof (Wide))
#define QUELM_ABS(v) ((v) < 0.0f ? -(v) : (v))
#define QUELM_MAX(a, b) ((a) > (b) ? (a) : (b))
    // Tap pair j of the three sums s, d and m for the eight outputs whose newest samples start at `at`.
#define QUELM_TAP(j) \
 do \
 { \
  Wide near, far; \
  QUELM_LOAD (near, at - (j)); \
  QUELM_LOAD (far, at + (j) -31); \
  const Wide a = near + far, b = near - far; \
  s = s + taps.even[(size_t) (j)] * a; \
  d = d + taps.odd[(size_t) (j)] * b; \
  m = m + taps.middle[(size_t) (j)] * a; \
 } while (false)
    // The largest magnitude in each run of eight samples from newest[-32]; output group i
    // reaches runs i/8 to i/8 + 4.
    float runs[(maxCount + 32) / 8];
    Wide most = {};
    for (int i = -32; i < count; i += 8)
    {
        Wide x;
        QUELM_LOAD (x, newest + i);
        x = QUELM_ABS (x);
        if (i >= 0)
            most = QUELM_MAX (x, most); // a NaN sample leaves the lane as it was
        float run = 0.0f;
        for (int lane = 0; lane < 8; ++lane)
            run = std::max (run, x[lane]);
        runs[(i + 32) / 8] = run;
    }
    for (int lane = 0; lane < 8; ++lane)
        peak = std::max (peak, most[lane]);
    for (int k = -15; k < std::min (0, count - 15); ++k) // the older of the first outputs' own two samples
        peak = std::max (peak, QUELM_ABS (newest[k]));

    for (int i = 0; i < count; i += 8)
    {
        const float* at = newest + i;
        Wide s = {}, d = {}, m = {};
        for (int j = TruePeak::Taps::central; bounded && j < 16; ++j)
            QUELM_TAP (j);
        if (bounded)
        {
            const float* r = runs + i / 8;
            const float largest = std::max (std::max (std::max (r[0], r[1]), std::max (r[2], r[3])), r[4]);
            const float outerEvenOdd = taps.outerEvenOdd * largest, outerMiddle = taps.outerMiddle * largest;
            const Wide bound = QUELM_MAX (QUELM_ABS (s) + QUELM_ABS (d) + outerEvenOdd, QUELM_ABS (m) + outerMiddle);
            const Lanes below = bound < peak; // false where the bound is NaN: computed in full
            std::uint64_t all[4];
            std::memcpy (all, &below, sizeof all);
            if ((all[0] & all[1] & all[2] & all[3]) == ~std::uint64_t {})
                continue;
        }
        ++computed;

        s = Wide {};
        d = Wide {};
        m = Wide {};
        for (int j = 0; j < 16; ++j)
            QUELM_TAP (j);
        const Wide phases = QUELM_MAX (QUELM_ABS (s) + QUELM_ABS (d), QUELM_ABS (m));
        for (int lane = 0; lane < 8; ++lane)
            peak = std::max (peak, phases[lane]);
    }
#undef QUELM_TAP
#undef QUELM_LOAD
#undef QUELM_ABS
#undef QUELM_MAX
    return peak;
}
} // namespace

float TruePeak::processBlock (const float* x, int n) noexcept
{
    constexpr int chunk = maxCount;
    std::array<float, 32 + chunk> line; // the 32 samples before the chunk, then the chunk
    float peak = 0.0f;

    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        std::memcpy (line.data(), history.data() + pos + 1, 32 * sizeof (float));
        std::memcpy (line.data() + 32, x + start, (size_t) m * sizeof (float));
        const int wide = m / 8 * 8;
        if (wide > 0)
        {
            // A loud steady tone keeps nearly every bound within reach: after a chunk where most
            // groups were computed anyway, the next few skip the bounds, then they are tried again.
            const bool bounded = unboundedChunks == 0;
            int computed = 0;
            peak = widePeak (line.data() + 32, wide, peak, taps, bounded, computed);
            if (! bounded)
                --unboundedChunks;
            else if (computed * 8 > wide * 3 / 4)
                unboundedChunks = 8;

            // The history takes the last 32 samples; the rest go one by one through process().
            for (int j = std::max (0, wide - 32); j < wide; ++j)
            {
                pos = (pos + 1) & 31;
                history[(size_t) pos] = history[(size_t) pos + 32] = x[start + j];
            }
        }
        for (int j = wide; j < m; ++j)
            peak = std::max (peak, process (x[start + j]));
    }
    return peak;
}
} // namespace family
