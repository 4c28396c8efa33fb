// SPDX-License-Identifier: MIT
#pragma once

// Synthetic rooms for demos, tests and quality figures: an impulse response whose energy decays
// exponentially with a known T60, and a plain convolution to apply it.

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace room
{
/** A direct impulse at 0, then Gaussian noise from `gapSeconds` on whose energy falls by 60 dB in
    `t60` seconds. `directToReverb` sets the tail's total energy relative to the direct impulse's
    (1 = equal energy). The response is cut at 1.2 × t60. */
inline std::vector<float> impulseResponse (double rate, double t60, double directToReverb = 1.0, double gapSeconds = 0.005,
                                           unsigned seed = 11)
{
    const auto length = (size_t) std::ceil (rate * t60 * 1.2) + 1;
    std::vector<float> ir (length, 0.0f);
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, 1.0);
    // Amplitude decay rate: energy falls by 60 dB (ln 10^6) over t60.
    const double decay = std::log (1.0e6) / (2.0 * t60 * rate);
    const auto gap = (size_t) std::round (gapSeconds * rate);
    double energy = 0.0;
    for (size_t i = gap; i < length; ++i)
    {
        const double v = dist (rng) * std::exp (-decay * (double) (i - gap));
        ir[i] = (float) v;
        energy += v * v;
    }
    const double scale = energy > 0.0 ? std::sqrt (1.0 / (directToReverb * energy)) : 0.0;
    for (size_t i = gap; i < length; ++i)
        ir[i] = (float) (ir[i] * scale);
    ir[0] = 1.0f;
    return ir;
}

/** Convolution of x with h (one large FFT), truncated to x's length plus `extra` samples. */
inline std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& h, size_t extra = 0)
{
    const size_t full = x.size() + h.size() - 1;
    int order = 1;
    while ((size_t) 1 << order < full)
        ++order;
    const size_t n = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> a (n), b (n), out (n);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    for (size_t i = 0; i < h.size(); ++i)
        b[i] = h[i];
    fft.perform (a.data(), out.data(), false);
    fft.perform (b.data(), a.data(), false);
    for (size_t i = 0; i < n; ++i)
        out[i] *= a[i];
    fft.perform (out.data(), a.data(), true);
    std::vector<float> y (std::min (x.size() + extra, n));
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a[i].real();
    return y;
}
} // namespace room
