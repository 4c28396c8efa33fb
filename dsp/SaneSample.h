// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <limits>

namespace dsp
{

/** Hosts and upstream plug-ins do send NaN and infinite samples. Kept out of the rings they can
    neither stick in the recursive estimates nor overflow a power spectrum; the largest sample kept
    (+120 dBFS) squares to about 1e19 even after the frame's 2048-fold gain. */
constexpr float largestSaneSample = 1.0e6f;

/** `x`, held at ±largestSaneSample; NaN and infinities become 0. Selects, not branches, so that
    the loops over samples can be vector code. */
inline float saneSample (float x) noexcept
{
    const float a = std::abs (x);
    return a <= largestSaneSample ? x : (a < std::numeric_limits<float>::infinity() ? std::copysign (largestSaneSample, x) : 0.0f);
}
} // namespace dsp
