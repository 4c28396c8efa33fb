// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

namespace family
{
/** A 4x polyphase interpolator that estimates the true (inter-sample) peak of a signal: a
    Blackman-windowed sinc of 127 taps, split into four phases of 32 taps, each normalised to a DC
    gain of 1. Audio thread only; no allocation. */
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

        // The four phases are four independent sums, each in the order of k: the coefficient
        // layout lets them run side by side in one vector register.
        Lanes y = { 0.0f, 0.0f, 0.0f, 0.0f };
        const float* newestFirst = history.data() + pos + 32;
        for (int k = 0; k < 32; ++k)
        {
            Lanes c;
            std::memcpy (&c, coeffs.data() + 4 * k, sizeof (c));
            y += c * newestFirst[-k];
        }

        float v = x < 0.0f ? -x : x;
        for (int p = 0; p < 4; ++p)
            v = std::max (v, y[p] < 0.0f ? -y[p] : y[p]);
        return v;
    }

    /** The largest value process() would give over `n` samples, and the same state after them.
        Four samples run side by side, each still summed in the order of the taps. */
    float processBlock (const float* x, int n) noexcept;

    /** Coefficient 4k + p is tap k of phase p. */
    const std::array<float, 128>& coefficients() const noexcept { return coeffs; }

private:
    using Lanes = float __attribute__ ((vector_size (16))); // one lane per phase

    alignas (16) std::array<float, 128> coeffs {};
    std::array<float, 64> history {}; // each sample twice: at pos and pos + 32
    int pos = 0;
};
} // namespace family
