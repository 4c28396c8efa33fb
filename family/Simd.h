// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

/** Marks a function built twice, for AVX2 and for any x86-64, the loader choosing one when the
    program starts: loops the compiler makes vector code run eight floats wide where the machine
    can. Both builds make the same additions and multiplications in the same order (AVX2 alone
    brings no fused multiply-add), so they give the same bits. Not under the sanitizers: the choice
    is made while the program is relocated, before their run-time is ready, and an instrumented
    chooser crashes there. */
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define FAMILY_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define FAMILY_AVX2_CLONES
#endif

/** Short vectors as GCC and Clang both offer them, for the few loops the compiler will not turn
    into vector code by itself: running sums and maxima (which it must keep in order) and runs read
    backwards with interleaved parts. Elementwise operators work on them as on scalars. */
namespace family::simd
{
using Float4 = float __attribute__ ((vector_size (16)));
using Bits4 = std::uint32_t __attribute__ ((vector_size (16)));
using Double2 = double __attribute__ ((vector_size (16)));

inline Float4 load (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Float4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

/** p[0] and p[1] in double precision. */
inline Double2 loadWide (const float* p) noexcept
{
#if defined(__SSE2__)
    // GCC makes two scalar conversions of the generic form below.
    return (Double2) _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
#else
    using Float2 = float __attribute__ ((vector_size (8)));
    Float2 v;
    std::memcpy (&v, p, sizeof (v));
    return __builtin_convertvector(v, Double2);
#endif
}

inline Float4 abs (Float4 v) noexcept { return (Float4) ((Bits4) v & 0x7fffffffu); }

/** The larger of a and b lane by lane; a NaN in b never replaces a. */
inline Float4 max (Float4 a, Float4 b) noexcept { return a < b ? b : a; }
} // namespace family::simd
