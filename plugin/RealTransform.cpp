// SPDX-License-Identifier: MIT
#include "RealTransform.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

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

void freeAligned (float* p)
{
    ::operator delete[] (p, std::align_val_t (alignment));
}

#if QUELM_USE_FFTW
/** Loads libfftw3f and plans the two real transforms: once per process, whatever the thread. The
    library stays loaded for the life of the process, so the plans never dangle. */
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
    const auto bind = [&] (auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
        ok = ok && function != nullptr;
    };
    bind (f.malloc, "fftwf_malloc");
    bind (f.free, "fftwf_free");
    bind (f.planR2c, "fftwf_plan_dft_r2c_1d");
    bind (f.planC2r, "fftwf_plan_dft_c2r_1d");
    bind (f.planDft, "fftwf_plan_dft_1d");
    bind (f.executeR2c, "fftwf_execute_dft_r2c");
    bind (f.executeC2r, "fftwf_execute_dft_c2r");
    bind (f.executeDft, "fftwf_execute_dft");
    bind (f.destroyPlan, "fftwf_destroy_plan");
    if (! ok)
        return nullptr;

    // Planned on arrays aligned as every transform's own buffers are. Estimated, not measured: a
    // measured plan can differ from one process to the next, and with it the last bits of every
    // render; at this size the estimate is as fast.
    auto* in = static_cast<float*> (f.malloc (RealTransform::size * sizeof (float)));
    auto* out = f.malloc (RealTransform::numBins * sizeof (RealTransform::Complex));
    if (in != nullptr && out != nullptr)
    {
        f.forward = f.planR2c (RealTransform::size, in, out, RealTransform::Fftw::estimate);
        f.inverse = f.planC2r (RealTransform::size, out, in, RealTransform::Fftw::estimate);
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

void RealTransform::preferEngine (std::optional<Engine> engine)
{
    preferred = engine ? (int) *engine : -1;
}

RealTransform::RealTransform()
{
    if (preferred.load() != (int) Engine::juce)
        fftw = fftwLibrary();

    if (fftw != nullptr)
    {
        // Out of place: the frame, then the bins.
        storage = alignedFloats ((size_t) size + 2 * (size_t) numBins);
        timeData = storage;
        binData = reinterpret_cast<Complex*> (storage + size);
    }
    else
    {
        // JUCE's real-only transforms work in place on twice the frame.
        fallback = std::make_unique<juce::dsp::FFT> (order);
        storage = alignedFloats (2 * (size_t) size);
        timeData = storage;
        binData = reinterpret_cast<Complex*> (storage);
    }
    std::fill (storage, storage + (fftw != nullptr ? size + 2 * numBins : 2 * size), 0.0f);
}

RealTransform::~RealTransform() { freeAligned (storage); }

void RealTransform::forward() noexcept
{
    if (fftw != nullptr)
        fftw->executeR2c (fftw->forward, timeData, binData);
    else
        fallback->performRealOnlyForwardTransform (storage, true);
}

void RealTransform::inverse() noexcept
{
    if (fftw != nullptr)
    {
        fftw->executeC2r (fftw->inverse, binData, timeData);
        juce::FloatVectorOperations::multiply (timeData, 1.0f / (float) size, size);
    }
    else
    {
        fallback->performRealOnlyInverseTransform (storage);
    }
}
