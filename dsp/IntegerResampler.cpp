// SPDX-License-Identifier: MIT
#include "IntegerResampler.h"
#include "family/Simd.h"

#include <algorithm>
#include <cmath>

namespace dsp
{

namespace
{
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

/** The sum of a[i] b[i] over `n`, a multiple of eight: eight sums side by side, so that the
    loop is vector code (one vector where the machine has AVX2; the same sums either way). */
FAMILY_AVX2_CLONES float dot (const float* a, const float* b, int n) noexcept
{
    float sums[8] {};
    for (int i = 0; i < n; i += 8)
        for (int k = 0; k < 8; ++k)
            sums[k] += a[i + k] * b[i + k];
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

int powerOfTwoAbove (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void IntegerResampler::prepare (int factor, int channels, int extraDelay)
{
    by = std::clamp (factor, 1, 16);
    delay = std::max (extraDelay, 0);
    taps = 2 * halfLength * by + 1;
    const int paddedTaps = (taps + 7) & ~7, perPhase = (2 * halfLength + 1 + 7) & ~7;
    // A Kaiser window of beta 8 (stop band about 80 dB down) on a sinc cut at the lower rate's
    // Nyquist frequency.
    constexpr double beta = 8.0;
    filter.assign ((size_t) paddedTaps, 0.0f);
    std::vector<double> h ((size_t) taps);
    const double centre = halfLength * by;
    double sum = 0.0;
    for (int j = 0; j < taps; ++j)
    {
        const double t = (j - centre) / by;
        const double sinc = t == 0.0 ? 1.0 : std::sin (M_PI * t) / (M_PI * t);
        const double r = (j - centre) / centre;
        h[(size_t) j] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        sum += h[(size_t) j];
    }
    for (int j = 0; j < taps; ++j) // zeros first, up to a whole number of eights
        filter[(size_t) (paddedTaps - taps + j)] = (float) (h[(size_t) j] / sum);
    // Up: output phase p of input sample n is the sum over k of factor h[k factor + p] x[n - k].
    phases.assign ((size_t) by, std::vector<float> ((size_t) perPhase, 0.0f));
    for (int p = 0; p < by; ++p)
        for (int k = 0; k <= 2 * halfLength; ++k)
            if (k * by + p < taps)
                phases[(size_t) p][(size_t) (perPhase - 1 - k)] = (float) (by * h[(size_t) (k * by + p)] / sum);
    upRings.assign ((size_t) std::max (channels, 1), {});
    for (auto& r : upRings)
    {
        r.mask = powerOfTwoAbove (perPhase) - 1;
        r.data.assign (2 * (size_t) (r.mask + 1), 0.0f);
    }
    downRings.assign ((size_t) std::max (channels, 1), {});
    for (auto& r : downRings)
    {
        r.mask = powerOfTwoAbove (paddedTaps + delay + by) - 1;
        r.data.assign (2 * (size_t) (r.mask + 1), 0.0f);
    }
    reset();
}

void IntegerResampler::reset() noexcept
{
    for (auto* rings : { &upRings, &downRings })
        for (auto& r : *rings)
        {
            std::fill (r.data.begin(), r.data.end(), 0.0f);
            r.pos = 0;
        }
}

void IntegerResampler::up (int channel, const float* in, int n, float* out) noexcept
{
    auto& ring = upRings[(size_t) channel];
    const int perPhase = (int) phases[0].size();
    for (int i = 0; i < n; ++i)
    {
        ring.push (in[i]);
        const float* x = ring.window (perPhase, 0);
        for (int p = 0; p < by; ++p)
            out[i * by + p] = dot (phases[(size_t) p].data(), x, perPhase);
    }
}

void IntegerResampler::down (int channel, const float* in, int n, float* out) noexcept
{
    auto& ring = downRings[(size_t) channel];
    const int length = (int) filter.size();
    for (int i = 0; i < n; ++i)
    {
        for (int p = 0; p < by; ++p)
            ring.push (in[i * by + p]);
        // The output at the first sample of this group: the filter (symmetric) over the window
        // that ends `delay` samples before it.
        out[i] = dot (filter.data(), ring.window (length, by - 1 + delay), length);
    }
}
} // namespace dsp
