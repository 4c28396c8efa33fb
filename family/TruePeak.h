// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

namespace family
{
/** A 4x polyphase interpolator that estimates the true (inter-sample) peak of a signal: a
    Blackman-windowed sinc of 127 taps, split into four phases of 32 taps, each normalised to a DC
    gain of 1. Audio thread only; no allocation.

    The sinc is symmetric, so phase 1 is its own mirror and phases 0 and 2 mirror each other:
    with a_j = x[n-j] + x[n-31+j] and d_j = x[n-j] - x[n-31+j] (j = 0 ... 15), phase 1 is
    sum m_j a_j, and phases 0 and 2 are S + D and S - D with S = sum e_j a_j and D = sum o_j d_j,
    so the larger of their magnitudes is |S| + |D|. Phase 3 is the sample 15 before the newest
    (its other taps are below 1e-16). 48 multiply-adds per sample instead of 128; the readings
    differ from the direct sums by rounding only. */
class TruePeak
{
public:
    TruePeak();

    /** Feeds one sample; returns the largest magnitude of the sample and the four interpolated
        values ending 15 to 15.75 samples before it. */
    float process (float x) noexcept
    {
        pos = (pos + 1) & 31;
        history[(size_t) pos] = x;
        history[(size_t) pos + 32] = x; // the mirror keeps the last 32 samples contiguous
        const float* newest = history.data() + pos + 32;
        float s = 0.0f, d = 0.0f, m = 0.0f;
        for (int j = 0; j < 16; ++j)
        {
            const float near = newest[-j], far = newest[j - 31];
            const float a = near + far, b = near - far;
            s = s + taps.even[(size_t) j] * a;
            d = d + taps.odd[(size_t) j] * b;
            m = m + taps.middle[(size_t) j] * a;
        }
        return std::max (std::max (magnitude (s) + magnitude (d), magnitude (m)), std::max (magnitude (newest[-15]), magnitude (x)));
    }

    /** The largest value process() would give over `n` samples, and the same state after them:
        eight samples side by side, each with process()'s arithmetic to the bit. */
    float processBlock (const float* x, int n) noexcept;

    /** The symmetric form's coefficients, and what the outer taps (j below `central`) can add
        at most per unit of the largest sample in reach, with a margin for rounding. */
    struct Taps
    {
        static constexpr int central = 12;
        std::array<float, 16> even {}, odd {}, middle {}; // e_j, o_j and m_j above
        float outerEvenOdd = 0.0f, outerMiddle = 0.0f;
    };

    /** Coefficient 4k + p is tap k of phase p. */
    const std::array<float, 128>& coefficients() const noexcept { return coeffs; }

private:
    static float magnitude (float v) noexcept { return v < 0.0f ? -v : v; }

    alignas (16) std::array<float, 128> coeffs {};
    Taps taps;
    std::array<float, 64> history {}; // each sample twice: at pos and pos + 32
    int pos = 0;
    int unboundedChunks = 0; // chunks left to compute in full without trying the bounds
};
} // namespace family
