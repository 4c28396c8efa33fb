// SPDX-License-Identifier: MIT
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <optional>

namespace dsp
{

/** Forward and inverse Fourier transforms of one real frame (2048 samples, 1025 bins): only the
    half of the spectrum a real signal has is ever computed.

    The frame's even and odd samples are taken as the real and imaginary parts of a 1024-point
    complex signal, transformed at half the size, and the two interleaved spectra separated in one
    pass over the bins (and joined again before the inverse). That is about half the work of a
    2048-point complex transform and, measured, faster than FFTW's own real-input plans.

    FFTW does the complex transforms where its run-time library is installed (libfftw3f.so.3,
    which every desktop with FFTW has, or libfftw3f.so): it is loaded when first needed, never
    linked, so the plug-in works without it. Its plans are made once per process, under a lock,
    when the first transform is constructed, and shared by every instance; the audio thread only
    executes them. Elsewhere JUCE's own complex transform stands in.

    The caller writes a frame into `time()`, calls `forward()` and finds the bins in `bins()`;
    `inverse()` turns `bins()` back into `time()`, scaled by 1/2048 (the imaginary parts of the
    first and last bin are taken as 0). Each call leaves the other buffer undefined. No
    allocation, lock or system call in either. */
class RealTransform
{
public:
    static constexpr int order = 11, size = 1 << order, numBins = size / 2 + 1, half = size / 2;
    using Complex = std::complex<float>;

    enum class Engine
    {
        fftw,
        juce
    };

    RealTransform();
    ~RealTransform();

    float* time() noexcept { return timeData; }
    Complex* bins() noexcept { return binData; }

    void forward() noexcept;
    void inverse() noexcept;

    Engine engine() const noexcept { return fftw != nullptr ? Engine::fftw : Engine::juce; }

    /** Whether FFTW's run-time library could be loaded and planned. Loads it on first call. */
    static bool fftwAvailable();

    /** Transforms constructed from now on use this engine where available (empty: the best). For
        tests and benchmarks that compare the two. */
    static void preferEngine (std::optional<Engine>);

    /** The library's raw complex transforms, for the benchmark's floor: null where FFTW is absent. */
    struct Fftw;
    static const Fftw* fftwLibrary();

private:
    const Fftw* fftw = nullptr;
    std::unique_ptr<juce::dsp::FFT> fallback;
    float* storage = nullptr; // aligned: time, bins, then the half-size spectrum
    float* timeData = nullptr;
    Complex* binData = nullptr;
    Complex* halfData = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RealTransform)
};

/** FFTW's functions as loaded from its library, with the half-size plans the transforms share. */
struct RealTransform::Fftw
{
    using Plan = void*;
    void* (*malloc) (size_t) = nullptr;
    void (*free) (void*) = nullptr;
    Plan (*planDft) (int, void*, void*, int, unsigned) = nullptr;
    void (*executeDft) (Plan, void*, void*) = nullptr;
    void (*destroyPlan) (Plan) = nullptr;
    Plan forward = nullptr, inverse = nullptr;

    static constexpr unsigned measure = 0, estimate = 1u << 6;
};
} // namespace dsp
