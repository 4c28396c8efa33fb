// SPDX-License-Identifier: MIT
#pragma once

#include "PredictionEngine.h"
#include "PredictionLearner.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp
{

/** The offline mode's learning side as one object: engines that frame the input as the rendering
    engine will, and the learners they feed, in `passes` passes. The first pass weights each frame
    by the inverse of the power heard; each later one, by that of what the last pass's filters
    leave of the frame (the voice, as far as that pass could tell), and runs behind it by as much
    as those filters need. The input is fed ahead of the render until framesSolved() covers the
    frames about to be rendered (finish() at its end); the rendering engine predicts with
    filters(), the last pass's. */
class OfflinePrediction
{
public:
    /** One pass. Further passes (a study: quelm_quality --passes) gain on synthetic voices but
        cost recorded ones LLR, in the 0.3 s rooms beyond the input's (docs/engines.md, "The
        offline mode"). */
    static constexpr int defaultPasses = 1;

    OfflinePrediction (double sampleRate, int channels, const PredictionEngine::Settings& settings, int passes = defaultPasses);
    ~OfflinePrediction();

    /** The next `numSamples` samples of each channel (not changed). */
    void learn (const float* const* channels, int numSamples);
    void finish();
    std::int64_t framesSolved() const noexcept;
    void release (std::int64_t frame);
    /** Each channel's own filters, the last pass's. */
    const PredictionFilters* filters() const noexcept { return &stages.back()->learner.filters(); }
    /** Linked (Settings::linked, two channels or more): every channel's predicted from all of
        them, the last pass's (PredictionEngine::predictJointWith); else null. */
    const PredictionFilters* jointFilters() const noexcept
    {
        return stages.back()->jointLearner ? &stages.back()->jointLearner->filters() : nullptr;
    }

    /** Samples the input must be read ahead of the render, at most, for the filters to be ready. */
    std::int64_t lookahead() const noexcept;

private:
    struct Stage
    {
        Stage (double rate, int channels, const PredictionEngine::Settings& settings);
        PredictionEngine engine;
        PredictionLearner learner;
        /** Linked: the joint filters' learner (every pass weights it as the first does). */
        std::unique_ptr<PredictionLearner> jointLearner;
        /** The input this stage has not yet been fed (all but the first): it waits until the
            filters of the stage before cover it. */
        std::vector<std::vector<float>> waiting;
        std::int64_t fed = 0;
    };
    /** Feeds stage `s` from what waits for it, as far as the stage before has solved (all of
        it once `all`), and lets that stage release what lies behind. */
    void advance (size_t s, bool all);
    void feed (Stage& stage, const float* const* data, int numSamples);

    double rate;
    int numChannels;
    std::vector<std::unique_ptr<Stage>> stages;
    std::vector<std::vector<float>> scratch;
};
} // namespace dsp
