// SPDX-License-Identifier: MIT
#pragma once

#include "CholeskySolver.h"
#include "PredictionFilters.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dsp
{

/** Learns the filters of the offline mode from the engine's frames (see PredictionEngine::learnInto).

    The live engine learns as it goes, chasing the recent past, and renders the first seconds
    with what it knew then. Offline, each second gets the filter that best predicts its late
    reverberation over itself and half of each neighbouring second, past and future alike
    (weighted least squares, each frame weighted by the inverse of the power heard, floored as the
    live engine floors it). The live engine takes each frame's output after updating its filter
    with that frame, which leaves only a share of a quiet frame's residual; the render does the
    same with the window's correlation (see choleskyOffset), and without it the offline mode took
    out less of the tails than the live engine. A window of about a second around each frame
    sounds best: a filter fitted over a minute takes more of the voice with the room, windows of
    half a second colour the voice (docs/engines.md, "The offline mode", gives the figures).

    Memory is bounded by the window, not the stream: the statistics of three segments and the
    filters not yet released.

    Joint (linked channels): each channel is predicted from the delayed frames of every channel,
    stacked (the layout's taps are all channels' together), and the channels share each frame's
    weight, so that they share one correlation per bin, factored once: only the correlations
    with each channel's own frame differ. */
class PredictionLearner
{
public:
    /** The segment a filter is solved for, in seconds: channels apart. */
    static constexpr double segmentSeconds = 1.0;
    /** ... the joint filters (linked), which have every channel's taps to fit and want the frames
        of a longer window to fit them from. Against a second, three take more of the room out of
        two microphones on every measure but SRMR, and in the 0.3 s rooms as much as the live
        linked engine does (docs/engines.md, "Linked offline"). */
    static constexpr double jointSegmentSeconds = 3.0;

    /** `seconds`: the segment's length (segmentSeconds, jointSegmentSeconds). */
    PredictionLearner (const PredictionLayout& layout, int channels, double sampleRate, bool joint = false,
                       double seconds = segmentSeconds);

    /** One bin of one frame: its delayed frames x (`taps` of them), the frame's own value and
        the least power its weight may have. Frames come in order. The frame is weighted by the
        inverse of `heard` (floored by leastPower), or of its own power where `heard` is negative. */
    void add (int channel, std::int64_t frame, int bin, const float* xRe, const float* xIm, int taps, float re, float im, float leastPower,
              float heard = -1.0f) noexcept;
    /** Joint: one bin of one frame of every channel, the stacked delayed frames x (`taps` of
        them), each channel's own value (re, im: one per channel), weighted by the inverse of
        `weightPower`. */
    void addJoint (std::int64_t frame, int bin, const float* xRe, const float* xIm, int taps, const float* re, const float* im,
                   float weightPower) noexcept;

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
        int lOffset = 0;              // its factor's place (PredictionFilters::choleskyOffset)
    };
    /** Per channel and bin: the weighted correlation of the delayed frames (the upper triangle,
        packed) and their weighted correlation with the frame, in double. */
    struct Statistics
    {
        std::int64_t segment = -1;
        std::vector<double> rRe, rIm, pRe, pIm;
        /** Joint: per bin, channels 0 and 1's frames' cross product (re, im) and powers, unweighted. */
        std::vector<double> cross;
    };

    Statistics& statisticsFor (std::int64_t segment);
    /** Where frame `frame`'s statistics go (solving what has all its neighbours); null after finish. */
    Statistics* segmentOf (std::int64_t frame);
    /** Where one bin of frame `frame` goes, and how many of its `taps` it keeps (none: k 0). */
    struct BinOfFrame
    {
        Statistics* statistics = nullptr;
        const Layout* bin = nullptr;
        int k = 0;
    };
    BinOfFrame binOf (std::int64_t frame, int bin, int taps);
    /** Frames wait, a few at a time per channel and bin, before they join R: each entry of R is
        then read and written once for all of them (R is too large to stay in the cache from
        one frame to the next), and their products are summed in float, eight entries a
        vector, before the sum joins R in double (see addCorrelations). */
    static constexpr int batch = 8;
    struct Waiting
    {
        int count = 0, k = 0;
        size_t at = 0; // the frames' taps in `waitingX`: batch frames of 2 * taps
        float w[batch] {};
    };
    /** Frame f's weight w and taps x (k of them) wait in `lane` (a channel's, or the joint, bin),
        joining R when the batch is full or the taps change. */
    void wait (int lane, int k, const float* xRe, const float* xIm, double w) noexcept;
    /** What waits in `lane` joins R in the current segment's statistics. */
    void join (int lane) noexcept;
    void joinAll() noexcept;
    /** R += sum of w_f x_f x_f^H at `r` (the upper triangle, packed at side `side`), for `k` taps,
        frame after frame; frame f's taps at x + f * 2 * side (then their imaginary parts). */
    static void addCorrelations (double* rRe, double* rIm, int side, const float* x, const float* w, int frames, int k) noexcept;
    void solve (std::int64_t segment);

    std::vector<Layout> bins;
    int channels = 0, rSize = 0, pSize = 0;
    bool joint = false;
    bool finished = false;
    std::array<Statistics, 3> ring; // the segment being gathered and the two before it
    std::vector<Waiting> waiting;   // per lane: channel (none joint) by bin
    std::vector<float> waitingX;
    std::vector<double> weighted; // a joint frame's weighted taps (re, then im)
    std::int64_t lastSegment = -1, solvedUpTo = 0;
    PredictionFilters result;
    CholeskySolver solver;
};
} // namespace dsp
