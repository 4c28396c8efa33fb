// SPDX-License-Identifier: MIT
#pragma once

// Test signals that need nothing of the product.

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

namespace test
{
/** Deterministic white noise of the given rms. */
inline juce::AudioBuffer<float> noise (int channels, int length, float rms = 0.5f, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, rms);
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}
} // namespace test
