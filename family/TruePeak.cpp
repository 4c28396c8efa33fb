// SPDX-License-Identifier: MIT
#include "TruePeak.h"

#include <algorithm>
#include <cmath>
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
        even[(size_t) j] = (float) (0.5 * (nearTap + farTap));
        odd[(size_t) j] = (float) (0.5 * (nearTap - farTap));
        middle[(size_t) j] = (float) (0.5 * (c (1, j) + c (1, 31 - j)));
    }
}

namespace
{
using Wide = float __attribute__ ((vector_size (32))); // eight samples side by side

/** The largest value over `count` (a multiple of 8) outputs whose newest samples start at
    `newest`, the 31 samples before them readable. Built for AVX2 too, chosen at run time: the
    same additions and multiplications in the same order (no fused multiply-add), so either
    build gives the same bits. */
// (Not under the sanitizers: the run-time choice is made while the program is relocated, before
// their run-time is ready, and an instrumented chooser crashes there.)
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) \
    && ! defined(__SANITIZE_ADDRESS__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
float widePeak (const float* newest, int count, const float* even, const float* odd, const float* middle) noexcept
{
    // Written out without helper functions: a function taking eight floats by value would
    // change its calling convention between the two builds.
#define QUELM_LOAD(v, p) std::memcpy (&(v), (p), sizeof (Wide))
#define QUELM_ABS(v) ((v) < 0.0f ? -(v) : (v))
#define QUELM_MAX(a, b) ((a) > (b) ? (a) : (b))
    Wide peak = {};
    for (int i = 0; i < count; i += 8)
    {
        const float* at = newest + i;
        Wide s = {}, d = {}, m = {};
        for (int j = 0; j < 16; ++j)
        {
            Wide near, far;
            QUELM_LOAD (near, at - j);
            QUELM_LOAD (far, at + j - 31);
            const Wide a = near + far, b = near - far;
            s = s + even[j] * a;
            d = d + odd[j] * b;
            m = m + middle[j] * a;
        }
        Wide x, delayed;
        QUELM_LOAD (x, at);
        QUELM_LOAD (delayed, at - 15);
        const Wide phases = QUELM_MAX (QUELM_ABS (s) + QUELM_ABS (d), QUELM_ABS (m));
        const Wide samples = QUELM_MAX (QUELM_ABS (delayed), QUELM_ABS (x));
        peak = QUELM_MAX (peak, QUELM_MAX (phases, samples));
    }
#undef QUELM_LOAD
#undef QUELM_ABS
#undef QUELM_MAX
    float result = 0.0f;
    for (int lane = 0; lane < 8; ++lane)
        result = std::max (result, peak[lane]);
    return result;
}
} // namespace

float TruePeak::processBlock (const float* x, int n) noexcept
{
    constexpr int chunk = 256;
    std::array<float, 31 + chunk> line; // the 31 samples before the chunk, then the chunk
    float peak = 0.0f;

    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        std::memcpy (line.data(), history.data() + pos + 2, 31 * sizeof (float));
        std::memcpy (line.data() + 31, x + start, (size_t) m * sizeof (float));
        const int wide = m / 8 * 8;
        peak = std::max (peak, widePeak (line.data() + 31, wide, even.data(), odd.data(), middle.data()));

        // The history takes the last 32 samples; the rest go one by one through process().
        if (wide > 0)
            for (int j = std::max (0, wide - 32); j < wide; ++j)
            {
                pos = (pos + 1) & 31;
                history[(size_t) pos] = history[(size_t) pos + 32] = x[start + j];
            }
        for (int j = wide; j < m; ++j)
            peak = std::max (peak, process (x[start + j]));
    }
    return peak;
}
} // namespace family
