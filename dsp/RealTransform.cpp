// SPDX-License-Identifier: MIT
#include "RealTransform.h"
#include "family/Simd.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

namespace dsp
{

#if QUELM_USE_FFTW
 #include <dlfcn.h>
#endif

namespace
{
std::atomic<int> preferred { -1 }; // -1: the best available

constexpr size_t alignment = 64;

float* alignedFloats (size_t count)
{
    return static_cast<float*> (::operator new[] (count * sizeof (float), std::align_val_t (alignment)));
}

void freeAligned (float* p) { ::operator delete[] (p, std::align_val_t (alignment)); }

/** cos and sin of 2 pi k / 2048 for each bin k below 1024. */
struct Twiddles
{
    std::array<float, RealTransform::half> cosine, sine;

    Twiddles()
    {
        for (size_t k = 0; k < RealTransform::half; ++k)
        {
            const double angle = 2.0 * juce::MathConstants<double>::pi * (double) k / RealTransform::size;
            cosine[k] = (float) std::cos (angle);
            sine[k] = (float) std::sin (angle);
        }
    }
};

const Twiddles& twiddles()
{
    static const Twiddles t;
    return t;
}

// The loops below read one run of bins forwards and one backwards, each with real and imaginary
// parts interleaved: they take four bins at a time apart into their parts, work on those, and
// interleave the results.
using family::simd::load;
using family::simd::store;
using Four = family::simd::Float4;

struct Parts
{
    Four re, im;
};

/** Bins k .. k + 3 from the interleaved array z. */
Parts forwards (const float* z, int k) noexcept
{
    const auto u = load (z + 2 * k), v = load (z + 2 * k + 4);
    return { __builtin_shufflevector (u, v, 0, 2, 4, 6), __builtin_shufflevector (u, v, 1, 3, 5, 7) };
}

/** Bins j, j - 1, j - 2, j - 3, in that order. */
Parts backwards (const float* z, int j) noexcept
{
    const auto u = load (z + 2 * j - 6), v = load (z + 2 * j - 2);
    return { __builtin_shufflevector (v, u, 2, 0, 6, 4), __builtin_shufflevector (v, u, 3, 1, 7, 5) };
}

void interleave (float* z, int k, Four re, Four im) noexcept
{
    store (z + 2 * k, __builtin_shufflevector (re, im, 0, 4, 1, 5));
    store (z + 2 * k + 4, __builtin_shufflevector (re, im, 2, 6, 3, 7));
}

/** One step of separate for a bin (or four): a is Z[k], b is Z[m - k]. */
template <typename T>
void separateBins (T ar, T ai, T br, T bi, T c, T s, T& xr, T& xi) noexcept
{
    const T er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    const T odr = (ai + bi) * 0.5f, odi = (br - ar) * 0.5f;
    xr = er + (c * odr + s * odi);
    xi = ei + (c * odi - s * odr);
}

/** One step of join for a bin (or four): a is X[k], b is X[m - k]. */
template <typename T>
void joinBins (T ar, T ai, T br, T bi, T c, T s, T f, T& zr, T& zi) noexcept
{
    // With b conjugated: the sum and difference of X[k] and conj (X[m - k]).
    const T sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
    zr = (sr - (c * di + s * dr)) * f;
    zi = (si + (c * dr - s * di)) * f;
}

/** The spectrum of the real frame from Z, the 1024-point spectrum of its sample pairs taken as
    complex numbers: X[k] = E[k] + W^k O[k], where E and O (the spectra of the even and the odd
    samples) are Z's conjugate-symmetric and antisymmetric parts. */
void separate (const float* z, float* x) noexcept
{
    constexpr int m = RealTransform::half;
    const auto& w = twiddles();
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[2 * m] = z[0] - z[1];
    x[2 * m + 1] = 0.0f;
    int k = 1;
    for (; k + 4 <= m; k += 4)
    {
        const auto a = forwards (z, k), b = backwards (z, m - k);
        Four xr, xi;
        separateBins (a.re, a.im, b.re, b.im, load (&w.cosine[(size_t) k]), load (&w.sine[(size_t) k]), xr, xi);
        interleave (x, k, xr, xi);
    }
    for (; k < m; ++k)
        separateBins (z[2 * k], z[2 * k + 1], z[2 * (m - k)], z[2 * (m - k) + 1], w.cosine[(size_t) k], w.sine[(size_t) k], x[2 * k],
                      x[2 * k + 1]);
}

/** The inverse of separate: the 1024-point spectrum whose inverse transform holds the frame's
    even samples in its real parts and the odd ones in its imaginary parts, times 2048 f. */
void join (const float* x, float* z, float f) noexcept
{
    constexpr int m = RealTransform::half;
    const auto& w = twiddles();
    // The first and last bin of a real signal's spectrum are real.
    z[0] = (x[0] + x[2 * m]) * f;
    z[1] = (x[0] - x[2 * m]) * f;
    int k = 1;
    for (; k + 4 <= m; k += 4)
    {
        const auto a = forwards (x, k), b = backwards (x, m - k);
        Four zr, zi;
        joinBins (a.re, a.im, b.re, b.im, load (&w.cosine[(size_t) k]), load (&w.sine[(size_t) k]), Four {} + f, zr, zi);
        interleave (z, k, zr, zi);
    }
    for (; k < m; ++k)
        joinBins (x[2 * k], x[2 * k + 1], x[2 * (m - k)], x[2 * (m - k) + 1], w.cosine[(size_t) k], w.sine[(size_t) k], f, z[2 * k],
                  z[2 * k + 1]);
}
#if QUELM_USE_FFTW
/** Loads libfftw3f and plans the two half-size complex transforms: once per process, whatever the
    thread. The library stays loaded for the life of the process, so the plans never dangle. */
const RealTransform::Fftw* loadFftw()
{
    void* library = nullptr;
    for (const char* name : { "libfftw3f.so.3", "libfftw3f.so" })
        if ((library = dlopen (name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
            break;
    if (library == nullptr)
        return nullptr;

    // The plans die with this module: a host that unloads the plug-in must not leave them behind
    // in FFTW, which stays loaded.
    struct Owner
    {
        RealTransform::Fftw f;
        ~Owner()
        {
            for (auto* plan : { f.forward, f.inverse })
                if (plan != nullptr)
                    f.destroyPlan (plan);
        }
    };
    static Owner owner;
    auto& f = owner.f;
    bool ok = true;
    const auto bind = [&] (auto& function, const char* name)
    {
        function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
        ok = ok && function != nullptr;
    };
    bind (f.malloc, "fftwf_malloc");
    bind (f.free, "fftwf_free");
    bind (f.planDft, "fftwf_plan_dft_1d");
    bind (f.executeDft, "fftwf_execute_dft");
    bind (f.destroyPlan, "fftwf_destroy_plan");
    if (! ok)
        return nullptr;

    // Planned out of place on arrays aligned as every transform's own buffers are. Estimated, not
    // measured: a measured plan can differ from one process to the next, and with it the last bits
    // of every render (measured plans were about 15 % faster here).
    auto* in = f.malloc (RealTransform::half * sizeof (RealTransform::Complex));
    auto* out = f.malloc (RealTransform::half * sizeof (RealTransform::Complex));
    if (in != nullptr && out != nullptr)
    {
        f.forward = f.planDft (RealTransform::half, in, out, -1, RealTransform::Fftw::estimate);
        f.inverse = f.planDft (RealTransform::half, out, in, +1, RealTransform::Fftw::estimate);
    }
    f.free (in);
    f.free (out);
    return f.forward != nullptr && f.inverse != nullptr ? &f : nullptr;
}
#endif
} // namespace

const RealTransform::Fftw* RealTransform::fftwLibrary()
{
#if QUELM_USE_FFTW
    // FFTW's planner is not thread-safe: one lock around all planning, once per process.
    static std::mutex planning;
    const std::scoped_lock lock (planning);
    static const Fftw* const library = loadFftw();
    return library;
#else
    return nullptr;
#endif
}

bool RealTransform::fftwAvailable() { return fftwLibrary() != nullptr; }

void RealTransform::preferEngine (std::optional<Engine> engine) { preferred = engine ? (int) *engine : -1; }

RealTransform::RealTransform()
{
    twiddles(); // built here, so never first on the audio thread
    if (preferred.load() != (int) Engine::juce)
        fftw = fftwLibrary();
    if (fftw == nullptr)
        fallback = std::make_unique<juce::dsp::FFT> (order - 1);

    // The frame and the half-size spectrum on cache-line boundaries, then the bins.
    constexpr auto total = (size_t) size + (size_t) size + 2 * (size_t) numBins;
    storage = alignedFloats (total);
    std::fill (storage, storage + total, 0.0f);
    timeData = storage;
    halfData = reinterpret_cast<Complex*> (storage + size);
    binData = reinterpret_cast<Complex*> (storage + 2 * size);
}

RealTransform::~RealTransform() { freeAligned (storage); }

void RealTransform::forward() noexcept
{
    if (fftw != nullptr)
        fftw->executeDft (fftw->forward, timeData, halfData);
    else
        fallback->perform (reinterpret_cast<const Complex*> (timeData), halfData, false);
    separate (reinterpret_cast<const float*> (halfData), reinterpret_cast<float*> (binData));
}

void RealTransform::inverse() noexcept
{
    // FFTW's inverse is unscaled, JUCE's divides by its size (1024).
    join (reinterpret_cast<const float*> (binData), reinterpret_cast<float*> (halfData), fftw != nullptr ? 1.0f / (float) size : 0.5f);
    if (fftw != nullptr)
        fftw->executeDft (fftw->inverse, halfData, timeData);
    else
        fallback->perform (halfData, reinterpret_cast<Complex*> (timeData), true);
}
} // namespace dsp
