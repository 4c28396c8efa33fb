// SPDX-License-Identifier: MIT
#pragma once

// Rooms closer to real ones than an exponential decay: a rectangular room simulated by the image
// source method (walls of one frequency-independent absorption), and the reverberation time of any
// impulse response measured the standard way, so that tests compare estimates with what a room
// really does rather than with what was asked of it.
//
// Measure a simulated room in the mid-frequency octaves (`midbandT60`), not over its whole band:
// the image sources are all in phase, so their sum carries a slowly decaying offset below any
// audible frequency that stretches the broadband decay by up to a quarter, though no voice can
// excite it.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace room
{
struct Shoebox
{
    std::array<double, 3> size;   // metres
    double absorption;            // energy absorbed per reflection, 0 ... 1
    std::array<double, 3> source; // talker, metres from the corner
    std::array<double, 3> mic;
};

/** The absorption that gives a room `t60` seconds by Eyring's formula. */
inline double absorptionFor (const std::array<double, 3>& size, double t60)
{
    const double volume = size[0] * size[1] * size[2];
    const double surface = 2.0 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2]);
    return 1.0 - std::exp (-0.161 * volume / (surface * t60));
}

/** The room's impulse response at `rate`, `seconds` long: every image source up to that delay,
    each an impulse of 1/distance times the wall reflection factor per bounce, at the nearest
    sample. */
inline std::vector<float> shoeboxResponse (double rate, const Shoebox& room, double seconds)
{
    constexpr double speedOfSound = 343.0;
    const double reach = speedOfSound * seconds;
    const double beta = std::sqrt (1.0 - room.absorption);
    std::vector<double> ir ((size_t) std::ceil (rate * seconds) + 1, 0.0);
    const auto& l = room.size;
    int limit[3];
    for (int d = 0; d < 3; ++d)
        limit[d] = (int) std::ceil (reach / (2.0 * l[(size_t) d])) + 1;

    for (int qx = 0; qx < 2; ++qx)
        for (int nx = -limit[0]; nx <= limit[0]; ++nx)
        {
            const double dx = (1 - 2 * qx) * room.source[0] + 2 * nx * l[0] - room.mic[0];
            if (std::abs (dx) > reach)
                continue;
            const int bx = std::abs (nx - qx) + std::abs (nx);
            for (int qy = 0; qy < 2; ++qy)
                for (int ny = -limit[1]; ny <= limit[1]; ++ny)
                {
                    const double dy = (1 - 2 * qy) * room.source[1] + 2 * ny * l[1] - room.mic[1];
                    if (dx * dx + dy * dy > reach * reach)
                        continue;
                    const int by = std::abs (ny - qy) + std::abs (ny);
                    for (int qz = 0; qz < 2; ++qz)
                        for (int nz = -limit[2]; nz <= limit[2]; ++nz)
                        {
                            const double dz = (1 - 2 * qz) * room.source[2] + 2 * nz * l[2] - room.mic[2];
                            const double distance = std::sqrt (dx * dx + dy * dy + dz * dz);
                            const auto at = (size_t) std::lround (distance / speedOfSound * rate);
                            if (distance > reach || at >= ir.size())
                                continue;
                            const int bounces = bx + by + std::abs (nz - qz) + std::abs (nz);
                            ir[at] += std::pow (beta, bounces) / std::max (distance, 0.1);
                        }
                }
        }
    const double peak = *std::max_element (ir.begin(), ir.end());
    std::vector<float> out (ir.size());
    for (size_t i = 0; i < ir.size(); ++i)
        out[i] = (float) (ir[i] / peak);
    return out;
}

/** The reverberation time of an impulse response: Schroeder's backward-integrated energy decay,
    a least-squares line through it from -5 to -35 dB, extended to -60 dB. */
inline double measuredT60 (const std::vector<float>& ir, double rate, double fromDb = -5.0, double toDb = -35.0)
{
    std::vector<double> decay (ir.size());
    double sum = 0.0;
    for (size_t i = ir.size(); i-- > 0;)
        decay[i] = sum += (double) ir[i] * ir[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < decay.size(); ++i)
    {
        const double db = 10.0 * std::log10 (decay[i] / decay[0]);
        if (db > fromDb)
            continue;
        if (db < toDb)
            break;
        const double t = (double) i / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}

/** The response through an octave band centred on `centreHz`: second-order Butterworth high-
    and low-passes at the band's edges (centre / and × the square root of two). */
inline std::vector<float> octaveBand (const std::vector<float>& ir, double rate, double centreHz)
{
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
        double run (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    const auto section = [rate] (double cornerHz, bool high)
    {
        const double w = 2.0 * M_PI * cornerHz / rate, c = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha, k = (high ? 1.0 + c : 1.0 - c) / 2.0 / a0;
        return Section { k, (high ? -2.0 : 2.0) * k, k, -2.0 * c / a0, (1.0 - alpha) / a0 };
    };
    auto high = section (centreHz / std::sqrt (2.0), true), low = section (centreHz * std::sqrt (2.0), false);
    std::vector<float> out (ir.size());
    for (size_t i = 0; i < ir.size(); ++i)
        out[i] = (float) low.run (high.run (ir[i]));
    return out;
}

/** The reverberation time as rooms are rated: the mean of T30 in the 500 Hz and 1 kHz octaves. */
inline double midbandT60 (const std::vector<float>& ir, double rate)
{
    return 0.5 * (measuredT60 (octaveBand (ir, rate, 500.0), rate) + measuredT60 (octaveBand (ir, rate, 1000.0), rate));
}

/** One of three rectangular rooms (5 x 4, 8 x 6 and 12 x 9 m, chosen by `variant`), its absorption
    set so that its mid-band T60 is within 3 % of `t60`, the talker 1 to 2 m from the microphone
    (further for larger `variant`). Eyring's formula is only a start for a room with specular walls:
    the absorption is adjusted until the simulated room really has about that T60. */
inline std::vector<std::vector<float>> shoeboxMicsOfT60 (double rate, double t60, int variant, int mics, double spacing);

inline std::vector<float> shoeboxOfT60 (double rate, double t60, int variant) { return shoeboxMicsOfT60 (rate, t60, variant, 1, 0.0)[0]; }

/** The same rooms heard by `mics` omnidirectional microphones in a row `spacing` metres apart,
    across the line to the talker, the first where shoeboxOfT60 puts its one: each response
    scaled to its own peak. */
inline std::vector<std::vector<float>> shoeboxMicsOfT60 (double rate, double t60, int variant, int mics, double spacing)
{
    static const std::array<double, 3> sizes[] = { { 5.0, 4.0, 3.0 }, { 8.0, 6.0, 3.5 }, { 12.0, 9.0, 4.0 } };
    const auto& size = sizes[(size_t) variant % 3];
    const double distance = 1.0 + 0.2 * variant;
    Shoebox box { size,
                  absorptionFor (size, t60),
                  { 0.4 * size[0], 0.45 * size[1], 1.6 },
                  { 0.4 * size[0] + distance * 0.8, 0.45 * size[1] + distance * 0.6, 1.3 } };
    std::vector<float> ir;
    for (int pass = 0; pass < 3; ++pass)
    {
        ir = shoeboxResponse (rate, box, 1.1 * t60 + 0.1);
        const double ratio = midbandT60 (ir, rate) / t60;
        if (std::abs (ratio - 1.0) < 0.03)
            break;
        box.absorption = 1.0 - std::pow (1.0 - box.absorption, ratio);
    }
    std::vector<std::vector<float>> responses { ir };
    for (int m = 1; m < mics; ++m)
    {
        auto at = box;
        at.mic[0] -= 0.6 * spacing * m; // across the line to the talker, which runs (0.8, 0.6)
        at.mic[1] += 0.8 * spacing * m;
        responses.push_back (shoeboxResponse (rate, at, 1.1 * t60 + 0.1));
    }
    return responses;
}
} // namespace room
