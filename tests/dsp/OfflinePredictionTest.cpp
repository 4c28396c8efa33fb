// SPDX-License-Identifier: MIT
// The prediction engine's offline mode: the learner finds a filter that is there to be found.

#include "dsp/OfflinePrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>

namespace
{
using Complex = std::complex<float>;

TEST (PredictionLearner, FindsTheFilterThatPredictsEachBin)
{
    // Frames made to be predicted by a known filter from random delayed frames, with a little
    // noise, all weighed alike (a weight floor above every power): the least-squares filter is
    // that filter, but for the slight pull towards zero that keeps quiet bins solvable, in every
    // bin and channel. A wrong conjugate or a transposed matrix misses by the size of the taps.
    dsp::PredictionEngine engine;
    engine.prepare (48000.0, 2, dsp::PredictionEngine::forControls (1.0f, 0.5f, 130.0f, false, 48000.0));
    std::mt19937 rng (3);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    dsp::PredictionLearner learner (engine.layout(), 2, 48000.0);
    const int segment = learner.filters().segmentFrames;
    const int frames = 3 * segment;

    std::vector<std::vector<Complex>> truth ((size_t) dsp::PredictionEngine::numBins * 2);
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < dsp::PredictionEngine::numBins; b += 37)
        {
            const int k = engine.binLayout (b).taps;
            auto& g = truth[(size_t) (c * dsp::PredictionEngine::numBins + b)];
            for (int i = 0; i < k; ++i)
                g.emplace_back (0.3f * normal (rng), 0.3f * normal (rng));
        }
    std::vector<float> xRe (dsp::PredictionEngine::maxTaps), xIm (dsp::PredictionEngine::maxTaps);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < dsp::PredictionEngine::numBins; b += 37)
            {
                const auto& g = truth[(size_t) (c * dsp::PredictionEngine::numBins + b)];
                Complex y (0.01f * normal (rng), 0.01f * normal (rng));
                for (size_t i = 0; i < g.size(); ++i)
                {
                    const Complex x (normal (rng), normal (rng));
                    xRe[i] = x.real();
                    xIm[i] = x.imag();
                    y += std::conj (g[i]) * x;
                }
                learner.add (c, f, b, xRe.data(), xIm.data(), (int) g.size(), y.real(), y.imag(), 1.0e3f);
            }
    learner.finish();
    const auto* filters = &learner.filters();
    ASSERT_EQ (filters->held(), 3);
    int checked = 0;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < dsp::PredictionEngine::numBins; b += 37)
        {
            const auto& g = truth[(size_t) (c * dsp::PredictionEngine::numBins + b)];
            const auto offset = engine.binLayout (b).offset;
            for (size_t i = 0; i < g.size(); ++i, ++checked)
            {
                EXPECT_NEAR (filters->tapsRe (segment, c)[offset + (int) i], g[i].real(), 0.03f) << "bin " << b << " tap " << i;
                EXPECT_NEAR (filters->tapsIm (segment, c)[offset + (int) i], g[i].imag(), 0.03f) << "bin " << b << " tap " << i;
            }
        }
    EXPECT_GT (checked, 500);
}

// Filters learnt with other settings than the render's (fewer taps; another rate's bands, so other
// groups of bins), each channel's own and, linked, the joint ones, predict with what they hold and
// read nothing beyond it (the suite runs under ASan too): the output stays finite.
TEST (OfflinePrediction, FiltersLearntOtherwiseReadOnlyWhatTheyHold)
{
    std::mt19937 rng (5);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    const int length = 4 * 48000;
    std::vector<std::vector<float>> input (2, std::vector<float> ((size_t) length));
    for (auto& channel : input)
        for (auto& v : channel)
            v = normal (rng);
    const auto settings = [] (double rate, float room, bool linked)
    {
        auto s = dsp::PredictionEngine::forControls (1.0f, room, 130.0f, false, rate);
        s.linked = linked;
        return s;
    };
    struct Learnt
    {
        double rate;
        float room;
    };
    for (const int channels : { 1, 2 })
        for (const auto learnt : { Learnt { 48000.0, 0.3f }, Learnt { 44100.0, 1.5f }, Learnt { 96000.0, 0.3f } })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, learnt at " + std::to_string (learnt.rate));
            dsp::OfflinePrediction offline (learnt.rate, channels, settings (learnt.rate, learnt.room, channels == 2));
            const float* in[] { input[0].data(), input[1].data() };
            offline.learn (in, length);
            offline.finish();
            dsp::PredictionEngine engine;
            engine.prepare (48000.0, channels, settings (48000.0, 1.5f, channels == 2));
            engine.predictWith (offline.filters());
            engine.predictJointWith (offline.jointFilters());
            auto output = input;
            for (int i = 0; i < length; i += 512)
            {
                float* out[] { output[0].data() + i, output[1].data() + i };
                engine.process (out, channels, std::min (512, length - i));
            }
            for (int c = 0; c < channels; ++c)
                for (float v : output[(size_t) c])
                    ASSERT_TRUE (std::isfinite (v));
        }
}
} // namespace
