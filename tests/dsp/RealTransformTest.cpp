// SPDX-License-Identifier: MIT
// The frame transforms against a plain DFT in double precision, on both engines: the half-size
// complex transform and the separation of its spectrum must give every bin of the real one.
#include "dsp/RealTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Engine = dsp::RealTransform::Engine;
constexpr int n = dsp::RealTransform::size;

std::vector<std::complex<double>> dft (const std::vector<double>& x)
{
    std::vector<std::complex<double>> bins (dsp::RealTransform::numBins);
    for (int k = 0; k < dsp::RealTransform::numBins; ++k)
    {
        std::complex<double> sum;
        for (int t = 0; t < n; ++t)
            sum += x[(size_t) t] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) ((std::int64_t) k * t % n) / n);
        bins[(size_t) k] = sum;
    }
    return bins;
}

std::vector<Engine> engines()
{
    std::vector<Engine> e { Engine::juce };
    if (dsp::RealTransform::fftwAvailable())
        e.push_back (Engine::fftw);
    return e;
}

std::unique_ptr<dsp::RealTransform> make (Engine engine)
{
    dsp::RealTransform::preferEngine (engine);
    auto t = std::make_unique<dsp::RealTransform>();
    dsp::RealTransform::preferEngine (std::nullopt);
    EXPECT_EQ (t->engine(), engine);
    return t;
}

// Noise, a single bin's cosine (every other bin must stay near zero) and the alternating
// Nyquist signal, whose energy lands entirely in the last bin.
std::vector<std::vector<double>> frames()
{
    std::mt19937 rng (3);
    std::normal_distribution<double> dist (0.0, 0.3);
    std::vector<double> noise (n), tone (n), nyquist (n);
    for (int t = 0; t < n; ++t)
    {
        noise[(size_t) t] = dist (rng);
        tone[(size_t) t] = std::cos (2.0 * juce::MathConstants<double>::pi * 37.0 * t / n) + 0.25;
        nyquist[(size_t) t] = (t % 2 == 0 ? 0.5 : -0.5);
    }
    return { noise, tone, nyquist };
}

TEST (RealTransform, ForwardMatchesTheDefinitionOnEveryBin)
{
    for (const auto engine : engines())
        for (const auto& x : frames())
        {
            auto t = make (engine);
            std::copy (x.begin(), x.end(), t->time());
            t->forward();
            const auto expected = dft (x);
            double scale = 0.0, worst = 0.0;
            for (const auto& b : expected)
                scale = std::max (scale, std::abs (b));
            for (int k = 0; k < dsp::RealTransform::numBins; ++k)
            {
                const std::complex<double> got (t->bins()[k].real(), t->bins()[k].imag());
                worst = std::max (worst, std::abs (got - expected[(size_t) k]));
            }
            EXPECT_LT (worst / scale, 2e-6) << (engine == Engine::fftw ? "FFTW" : "JUCE");
            EXPECT_EQ (t->bins()[0].imag(), 0.0f);
            EXPECT_EQ (t->bins()[dsp::RealTransform::numBins - 1].imag(), 0.0f);
        }
}

TEST (RealTransform, InverseReturnsTheFrameAndIgnoresImaginaryEnds)
{
    for (const auto engine : engines())
        for (const auto& x : frames())
        {
            auto t = make (engine);
            const auto bins = dft (x);
            for (int k = 0; k < dsp::RealTransform::numBins; ++k)
                t->bins()[k] = { (float) bins[(size_t) k].real(), (float) bins[(size_t) k].imag() };
            // A real signal's first and last bins are real: whatever lies in their imaginary
            // parts is not part of it.
            t->bins()[0].imag (123.0f);
            t->bins()[dsp::RealTransform::numBins - 1].imag (-45.0f);
            t->inverse();
            double worst = 0.0, peak = 0.0;
            for (int i = 0; i < n; ++i)
            {
                worst = std::max (worst, std::abs ((double) t->time()[i] - x[(size_t) i]));
                peak = std::max (peak, std::abs (x[(size_t) i]));
            }
            EXPECT_LT (worst / peak, 2e-6) << (engine == Engine::fftw ? "FFTW" : "JUCE");
        }
}
} // namespace
