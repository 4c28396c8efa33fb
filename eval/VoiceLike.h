// SPDX-License-Identifier: MIT
#pragma once

// Dry, voice-like test material that nobody tuned the engine for: syllables of harmonic tones and
// of noise with a smooth envelope, separated by pauses.

#include <cmath>
#include <random>
#include <vector>

namespace voice
{
struct Burst
{
    size_t start, length; // in samples
};

struct Material
{
    std::vector<float> samples;
    std::vector<Burst> bursts;
};

/** `count` syllables of `syllableSeconds`, each followed by `pauseSeconds` of silence. Even
    syllables are harmonic (a glottal-like tone at 100-220 Hz with a slow vibrato and a falling
    spectral tilt), odd ones are noise (fricative-like, high-passed). Peak about 0.5. */
inline Material syllables (double rate, int count, double syllableSeconds = 0.25, double pauseSeconds = 0.6, unsigned seed = 5)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    std::normal_distribution<double> gauss (0.0, 1.0);

    const auto syl = (size_t) (syllableSeconds * rate);
    const auto pause = (size_t) (pauseSeconds * rate);
    Material m;
    m.samples.assign ((size_t) count * (syl + pause) + pause, 0.0f);

    size_t pos = pause / 2;
    for (int s = 0; s < count; ++s)
    {
        m.bursts.push_back ({ pos, syl });
        const double f0 = 100.0 + 120.0 * uniform (rng);
        double phase = 0.0, previous = 0.0;
        for (size_t i = 0; i < syl; ++i)
        {
            const double t = (double) i / rate;
            // Raised-cosine syllable envelope with short attack and release.
            const double env = std::sin (M_PI * (double) i / (double) syl);
            double x;
            if (s % 2 == 0)
            {
                phase += 2.0 * M_PI * f0 * (1.0 + 0.02 * std::sin (2.0 * M_PI * 5.0 * t)) / rate;
                x = 0.0;
                for (int h = 1; h * f0 < 0.45 * rate && h <= 40; ++h)
                    x += std::sin (h * phase) / h;
                x *= 0.25;
            }
            else
            {
                const double n = gauss (rng);
                x = 0.3 * (n - previous); // first difference tilts the noise upwards
                previous = n;
            }
            m.samples[pos + i] = (float) (0.5 * env * std::sqrt (env) * x);
        }
        pos += syl + pause;
    }
    return m;
}
} // namespace voice
