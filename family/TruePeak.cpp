// SPDX-License-Identifier: MIT
#include "TruePeak.h"

#include <cmath>

namespace family
{
TruePeak::TruePeak()
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 127; ++i)
    {
        const double u = (i - 63) * 0.25 * pi;
        const double s = i == 63 ? 1.0 : std::sin (u) / u;
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coeffs[(size_t) i] = (float) (w * s);
    }
    coeffs[127] = -0.0f;

    for (int p = 0; p < 4; ++p)
    {
        float sum = 0.0f;
        for (int k = 0; k < 32; ++k)
            sum += coeffs[(size_t) (4 * k + p)];
        for (int k = 0; k < 32; ++k)
            coeffs[(size_t) (4 * k + p)] /= sum;
    }
}
} // namespace family
