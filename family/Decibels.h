// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>

namespace family
{
/** The family's one rule for turning a dB value into a linear gain: above -100 dB it is
    10^(dB / 20) in single precision; at -100 dB or below it is exactly 0, so a fader at its
    bottom is silent rather than merely very quiet. Any thread. */
inline float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f; }
} // namespace family
