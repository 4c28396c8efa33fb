// SPDX-License-Identifier: MIT
#pragma once

#include "PredictionEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** Filters of the prediction engine's offline mode, segment by segment, for the frames of a
    stream counted from its start. Only a window of recent segments is held (see
    PredictionLearner::release); a frame outside it takes the nearest segment held. */
struct PredictionFilters
{
    int channels = 0;
    int segmentFrames = 1;    // segment s covers frames [s, s + 1) * segmentFrames
    int size = 0;             // floats per channel and segment: the engine's per-bin layout
    std::int64_t first = 0;   // the first segment held
    std::vector<float> re, im; // segment-major, then channel, then the engine's layout
    /** The Cholesky factor L of each bin's weighted correlation (R = L L^H), its lower triangle
        packed row by row from choleskyOffset[bin], choleskySize floats per channel and segment:
        with it the engine takes out what the live engine's update with the frame itself would. */
    std::vector<int> choleskyOffset;
    int choleskySize = 0;
    /** How much the frame's leverage x^H R^-1 x counts in that share, lambda / (lambda + s x^H R^-1 x).
        Above 1 it takes more of the tails in long rooms and gains on average, but colours short
        rooms: at 4, the recorded tuning voices' 0.3 s rooms came out with LLR worse than the input. */
    static constexpr float shareScale = 1.0f;
    std::vector<float> lRe, lIm;

    std::int64_t held() const noexcept
    {
        const auto each = (size_t) channels * (size_t) size;
        return each > 0 ? (std::int64_t) (re.size() / each) : 0;
    }
    const float* tapsRe (std::int64_t frame, int channel) const noexcept { return re.data() + at (frame, channel); }
    const float* tapsIm (std::int64_t frame, int channel) const noexcept { return im.data() + at (frame, channel); }
    const float* choleskyRe (std::int64_t frame, int channel) const noexcept { return lRe.data() + atCholesky (frame, channel); }
    const float* choleskyIm (std::int64_t frame, int channel) const noexcept { return lIm.data() + atCholesky (frame, channel); }

private:
    size_t slot (std::int64_t frame, int channel) const noexcept
    {
        const auto segment = std::clamp<std::int64_t> (frame / segmentFrames - first, 0, std::max<std::int64_t> (held() - 1, 0));
        return (size_t) segment * (size_t) channels + (size_t) channel;
    }
    size_t at (std::int64_t frame, int channel) const noexcept { return slot (frame, channel) * (size_t) size; }
    size_t atCholesky (std::int64_t frame, int channel) const noexcept { return slot (frame, channel) * (size_t) choleskySize; }
};

/** Learns the filters of the offline mode from the engine's frames (PredictionEngine::learnInto).

    The live engine learns as it goes, chasing the recent past, and renders the first seconds
    with what it knew then. Offline, each second gets the filter that best predicts its late
    reverberation over itself and half of each neighbouring second, past and future alike
    (weighted least squares, each frame weighted by the inverse of the power heard, floored as the
    live engine floors it). The live engine takes each frame's output after updating its filter
    with that frame, which leaves only a share of a quiet frame's residual; the render does the
    same with the window's correlation (see choleskyOffset), and without it the offline mode took
    out less of the tails than the live engine. Measured on the tuning voices: a filter fitted over a minute, even
    reweighted over further passes by the power of its own residual, takes more of the voice with
    the room and sounds worse than the live engine; windows of half a second take out more still
    but colour the voice (higher CD and LLR); about a second around each frame does best.
    Reweighting those windows so gains on synthetic voices but costs recorded ones LLR (see
    OfflinePrediction::defaultPasses).

    Memory is bounded by the window, not the stream: the statistics of three segments and the
    filters not yet released. */
class PredictionLearner
{
public:
    static constexpr double segmentSeconds = 1.0;

    PredictionLearner (const PredictionEngine& engine, int channels, double sampleRate);

    /** One bin of one frame: its delayed frames x (`taps` of them), the frame's own value and
        the least power its weight may have. Frames come in order. The frame is weighted by the
        inverse of `heard` (floored by leastPower), or of its own power where `heard` is negative. */
    void add (int channel, std::int64_t frame, int bin, const float* xRe, const float* xIm, int taps, float re, float im,
              float leastPower, float heard = -1.0f) noexcept;

    /** The stream has ended: solves what is left. */
    void finish();

    /** Frames [0, n) whose filters are solved: nothing later can change them. */
    std::int64_t framesSolved() const noexcept;
    /** Drops the filters of segments that end before `frame`. */
    void release (std::int64_t frame);

    const PredictionFilters& filters() const noexcept { return result; }

private:
    struct Layout
    {
        int taps = 0;                 // the most the bin uses
        int offset = 0;               // its filter's place in the engine's layout
        int rOffset = 0, pOffset = 0; // its statistics' place
    };
    /** Per channel and bin: the weighted correlation of the delayed frames (the upper triangle,
        packed) and their weighted correlation with the frame, in double. */
    struct Statistics
    {
        std::int64_t segment = -1;
        std::vector<double> rRe, rIm, pRe, pIm;
    };

    Statistics& statisticsFor (std::int64_t segment);
    void solve (std::int64_t segment);

    std::vector<Layout> bins;
    int channels = 0, rSize = 0, pSize = 0;
    bool finished = false;
    std::array<Statistics, 3> ring; // the segment being gathered and the two before it
    std::int64_t lastSegment = -1, solvedUpTo = 0;
    PredictionFilters result;
    std::vector<double> lRe, lIm, yRe, yIm; // scratch for a solve
};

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
    /** One pass: measured on the tuning voices, further passes gain on the synthetic voices on all
        five measures (three: CD -0.77 dB against -0.67, FWSegSNR +2.12 against +2.00 dB) but on
        the recorded talks lose LLR (-0.021 against -0.038, worse than the input in the 0.3 s
        rooms) and CD. A study for now (quelm_quality --passes). */
    static constexpr int defaultPasses = 1;

    OfflinePrediction (double sampleRate, int channels, const PredictionEngine::Settings& settings,
                       int passes = defaultPasses);
    ~OfflinePrediction();

    /** The next `numSamples` samples of each channel (not changed). */
    void learn (const float* const* channels, int numSamples);
    void finish();
    std::int64_t framesSolved() const noexcept { return stages.back()->learner.framesSolved(); }
    void release (std::int64_t frame) { stages.back()->learner.release (frame); }
    const PredictionFilters* filters() const noexcept { return &stages.back()->learner.filters(); }

    /** Samples the input must be read ahead of the render, at most, for the filters to be ready. */
    std::int64_t lookahead() const noexcept;

private:
    struct Stage
    {
        Stage (double rate, int channels, const PredictionEngine::Settings& settings);
        PredictionEngine engine;
        PredictionLearner learner;
        /** The input this stage has not yet been fed (all but the first): it waits until the
            filters of the stage before cover it. */
        std::array<std::vector<float>, 2> waiting;
        std::int64_t fed = 0;
    };
    /** Feeds stage `s` from what waits for it, as far as the stage before has solved (all of
        it once `all`), and lets that stage release what lies behind. */
    void advance (size_t s, bool all);
    void feed (Stage& stage, const float* const* data, int numSamples);

    double rate;
    int numChannels;
    std::vector<std::unique_ptr<Stage>> stages;
    std::array<std::vector<float>, 2> scratch;
};
