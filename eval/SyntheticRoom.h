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

/** impulseResponse() as heard by `mics` omnidirectional microphones in a row `spacing` metres
    apart in a diffuse field: the same direct impulse at each, and tails whose coherence between
    microphones d metres apart is that of a spherically isotropic field, sin (k d) / (k d) at
    wavenumber k, each tail with the energy and decay impulseResponse() gives it. (Tails drawn
    apart, as impulseResponse() with other seeds gives them, are a field of no coherence at all,
    which two microphones a few centimetres apart never hear.) */
inline std::vector<std::vector<float>> diffuseResponses (double rate, double t60, int mics, double spacing, double directToReverb = 1.0,
                                                         double gapSeconds = 0.005, unsigned seed = 11)
{
    const auto length = (size_t) std::ceil (rate * t60 * 1.2) + 1;
    const auto gap = (size_t) std::round (gapSeconds * rate);
    int order = 1;
    while ((size_t) 1 << order < length)
        ++order;
    const size_t n = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    const auto count = (size_t) std::max (1, mics);
    // White noise per microphone, to the frequency domain.
    std::vector<std::vector<std::complex<float>>> white (count, std::vector<std::complex<float>> (n));
    for (size_t m = 0; m < count; ++m)
    {
        std::mt19937 rng (seed + 1000u * (unsigned) m);
        std::normal_distribution<float> dist (0.0f, 1.0f);
        std::vector<std::complex<float>> time (n);
        for (auto& v : time)
            v = dist (rng);
        fft.perform (time.data(), white[m].data(), false);
    }
    // Per bin, the coherence matrix's Cholesky factor mixes them.
    std::vector<std::vector<std::complex<float>>> mixed (count, std::vector<std::complex<float>> (n));
    std::vector<double> gamma (count * count), factor (count * count);
    for (size_t bin = 0; bin < n; ++bin)
    {
        const double hz = (double) std::min (bin, n - bin) * rate / (double) n;
        const double k = 2.0 * M_PI * hz / 343.0;
        for (size_t i = 0; i < count; ++i)
            for (size_t j = 0; j < count; ++j)
            {
                const double kd = k * spacing * std::abs ((double) i - (double) j);
                gamma[i * count + j] = (kd < 1.0e-9 ? 1.0 : std::sin (kd) / kd) + (i == j ? 1.0e-6 : 0.0);
            }
        for (size_t i = 0; i < count; ++i)
            for (size_t j = 0; j <= i; ++j)
            {
                double sum = gamma[i * count + j];
                for (size_t l = 0; l < j; ++l)
                    sum -= factor[i * count + l] * factor[j * count + l];
                factor[i * count + j] = i == j ? std::sqrt (std::max (sum, 1.0e-12)) : sum / factor[j * count + j];
            }
        for (size_t i = 0; i < count; ++i)
        {
            std::complex<float> v {};
            for (size_t l = 0; l <= i; ++l)
                v += (float) factor[i * count + l] * white[l][bin];
            mixed[i][bin] = v;
        }
    }
    const double decay = std::log (1.0e6) / (2.0 * t60 * rate);
    std::vector<std::vector<float>> irs (count, std::vector<float> (length, 0.0f));
    std::vector<std::complex<float>> time (n);
    for (size_t m = 0; m < count; ++m)
    {
        fft.perform (mixed[m].data(), time.data(), true);
        double energy = 0.0;
        for (size_t i = gap; i < length; ++i)
        {
            const double v = (double) time[i - gap].real() * std::exp (-decay * (double) (i - gap));
            irs[m][i] = (float) v;
            energy += v * v;
        }
        const double scale = energy > 0.0 ? std::sqrt (1.0 / (directToReverb * energy)) : 0.0;
        for (size_t i = gap; i < length; ++i)
            irs[m][i] = (float) (irs[m][i] * scale);
        irs[m][0] = 1.0f;
    }
    return irs;
}
} // namespace room
