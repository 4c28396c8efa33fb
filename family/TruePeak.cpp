// SPDX-License-Identifier: MIT
#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

float TruePeak::processBlock (const float* x, int n) noexcept
{
    constexpr int chunk = 64;
    std::array<float, 31 + chunk> line; // the 31 samples before the chunk, then the chunk
    float peak = 0.0f;

    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        std::memcpy (line.data(), history.data() + pos + 2, 31 * sizeof (float));
        std::memcpy (line.data() + 31, x + start, (size_t) m * sizeof (float));

        const auto tapsAt = [this] (int k) {
            Lanes c;
            std::memcpy (&c, coeffs.data() + 4 * k, sizeof (c));
            return c;
        };
        const auto largest = [] (Lanes y, float v) {
            for (int p = 0; p < 4; ++p)
                v = std::max (v, y[p] < 0.0f ? -y[p] : y[p]);
            return v;
        };

        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            Lanes y0 = {}, y1 = {}, y2 = {}, y3 = {};
            const float* newest = line.data() + 31 + i;
            for (int k = 0; k < 32; ++k)
            {
                const auto c = tapsAt (k);
                y0 += c * newest[-k];
                y1 += c * newest[1 - k];
                y2 += c * newest[2 - k];
                y3 += c * newest[3 - k];
            }
            peak = largest (y0, largest (y1, largest (y2, largest (y3, peak))));
        }
        for (; i < m; ++i)
        {
            Lanes y = {};
            const float* newest = line.data() + 31 + i;
            for (int k = 0; k < 32; ++k)
                y += tapsAt (k) * newest[-k];
            peak = largest (y, peak);
        }

        for (int j = 0; j < m; ++j)
        {
            const float v = x[start + j];
            peak = std::max (peak, v < 0.0f ? -v : v);
            pos = (pos + 1) & 31;
            history[(size_t) pos] = v;
            history[(size_t) pos + 32] = v;
        }
    }
    return peak;
}
} // namespace family
