// SPDX-License-Identifier: MIT
#include "OfflinePrediction.h"

#include <algorithm>
#include <cmath>

namespace dsp
{

namespace
{
// Runs the learning passes as a chain of stages. The first stage takes input as soon as learn()
// delivers it; each later one holds its own copy back until the stage before has solved the
// filters that cover it. Within a stage, the engine frames the audio and fills the learners, and
// from the second stage on it also predicts with its predecessor's filters. finish() completes the
// stages from first to last, since each depends on the one before. The helper here lets a
// learner's initialiser prepare the engine before asking for its layout.
PredictionEngine& prepared (PredictionEngine& engine, double rate, int channels, const PredictionEngine::Settings& settings)
{
    engine.prepare (rate, channels, settings);
    return engine;
}
} // namespace

// `engine` must stay declared ahead of `learner`, whose initialiser already prepares it and reads
// its layout.
OfflinePrediction::Stage::Stage (double sampleRate, int channels, const PredictionEngine::Settings& settings)
    : learner (prepared (engine, sampleRate, channels, settings).layout(), channels, PredictionEngine::workingRate (sampleRate)),
      waiting ((size_t) channels)
{
    engine.learnInto (&learner);
    if (settings.linked && channels >= 2)
    {
        jointLearner = std::make_unique<PredictionLearner> (engine.jointLayout(), channels, PredictionEngine::workingRate (sampleRate),
                                                            true, PredictionLearner::jointSegmentSeconds);
        engine.learnJointInto (jointLearner.get());
    }
}

OfflinePrediction::OfflinePrediction (double sampleRate, int channels, const PredictionEngine::Settings& settings, int passes)
    : rate (sampleRate > 0.0 ? sampleRate : 48000.0), numChannels (std::clamp (channels, 1, PredictionEngine::maxChannels))
{
    for (int p = 0; p < std::max (passes, 1); ++p)
    {
        // Held by pointer, so that the learner and filter addresses given to the engines stay
        // valid while `stages` grows.
        stages.push_back (std::make_unique<Stage> (rate, numChannels, settings));
        if (p > 0)
            stages.back()->engine.predictWith (&stages[(size_t) p - 1]->learner.filters());
    }
    scratch.assign ((size_t) numChannels, std::vector<float> (4096));
}

std::int64_t OfflinePrediction::framesSolved() const noexcept
{
    const auto& last = *stages.back();
    const auto own = last.learner.framesSolved();
    // A frame counts as solved only when both learners have it: with 120 frames solved by one and
    // 90 by the other, the answer is 90.
    return last.jointLearner ? std::min (own, last.jointLearner->framesSolved()) : own;
}

void OfflinePrediction::release (std::int64_t frame)
{
    // Only the last stage is released from outside; advance() releases the earlier ones once their
    // successor has passed.
    auto& last = *stages.back();
    last.learner.release (frame);
    if (last.jointLearner)
        last.jointLearner->release (frame);
}

OfflinePrediction::~OfflinePrediction() = default;

void OfflinePrediction::feed (Stage& stage, const float* const* data, int numSamples)
{
    // The engine works in place: a copy, a block at a time.
    const int block = (int) scratch[0].size();
    for (int i = 0; i < numSamples; i += block)
    {
        const int n = std::min (block, numSamples - i);
        float* parts[PredictionEngine::maxChannels] {};
        for (int c = 0; c < numChannels; ++c)
        {
            std::copy (data[c] + i, data[c] + i + n, scratch[(size_t) c].data());
            parts[c] = scratch[(size_t) c].data();
        }
        stage.engine.process (parts, numChannels, n);
    }
    stage.fed += numSamples;
}

void OfflinePrediction::learn (const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return;
    feed (*stages.front(), data, numSamples);
    for (size_t s = 1; s < stages.size(); ++s)
    {
        // Each channel gains the same number of samples, which is why advance() may take channel
        // 0's length for all.
        for (int c = 0; c < numChannels; ++c)
            stages[s]->waiting[(size_t) c].insert (stages[s]->waiting[(size_t) c].end(), data[c], data[c] + numSamples);
        advance (s, false);
    }
}

// Needs `s` of at least 1. With `all` the readiness check is skipped, so the stage before must
// already be finished.
void OfflinePrediction::advance (size_t s, bool all)
{
    auto& stage = *stages[s];
    auto& before = stages[s - 1]->learner;
    const int block = (int) scratch[0].size();
    size_t taken = 0;
    const auto available = stage.waiting[0].size();
    while (taken < available)
    {
        // The last block may be short: 10000 waiting samples go as 4096, 4096 and 1808.
        const int n = (int) std::min<size_t> ((size_t) block, available - taken);
        // The frames this block reaches need their filters from the stage before.
        if (! all && before.framesSolved() < PredictionEngine::framesAfter (stage.fed + n, rate) + 1)
            break;
        const float* parts[PredictionEngine::maxChannels] {};
        for (int c = 0; c < numChannels; ++c)
            parts[c] = stage.waiting[(size_t) c].data() + taken;
        feed (stage, parts, n);
        taken += (size_t) n;
    }
    for (int c = 0; c < numChannels; ++c)
        stage.waiting[(size_t) c].erase (stage.waiting[(size_t) c].begin(), stage.waiting[(size_t) c].begin() + (std::ptrdiff_t) taken);
    // Keeps eight frames behind the position reached, and never goes below frame 0 near the start.
    const auto behind = std::max<std::int64_t> (0, PredictionEngine::framesAfter (stage.fed, rate) - 8);
    before.release (behind);
    if (stages[s - 1]->jointLearner)
        stages[s - 1]->jointLearner->release (behind);
}

void OfflinePrediction::finish()
{
    const auto finishStage = [] (Stage& stage)
    {
        stage.learner.finish();
        if (stage.jointLearner)
            stage.jointLearner->finish();
    };
    finishStage (*stages.front());
    for (size_t s = 1; s < stages.size(); ++s)
    {
        // The stage before was finished just above or in the last turn, so its filters cover
        // everything still waiting.
        advance (s, true);
        finishStage (*stages[s]);
    }
}

std::int64_t OfflinePrediction::lookahead() const noexcept
{
    // Per pass: two of the longest segments (the one rendered and the next, whose statistics it
    // borrows), a frame, a block.
    const auto factor = PredictionEngine::rateFactor (rate);
    const auto& first = *stages.front();
    const int segment = std::max (first.learner.filters().segmentFrames,
                                  first.jointLearner ? first.jointLearner->filters().segmentFrames : 0);
    // Working-rate samples are brought to the given rate, rounded up: at factor 3, 100 become (100
    // + 2) / 3 = 34.
    const auto each = ((std::int64_t) (2 * segment + 2) * PredictionEngine::hopSize + factor - 1) / factor + 4096;
    return each * (std::int64_t) stages.size();
}
} // namespace dsp
