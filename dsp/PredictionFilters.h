// SPDX-License-Identifier: MIT
#pragma once

// The data the prediction engine and its offline learner exchange, apart from either of them.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dsp
{

/** Where one bin's filter lies in a channel's filters, and how many taps it uses; `lane`, its
    place among the neighbouring bins the engine works on at once (0 starts a group of them). */
struct PredictionBinLayout
{
    int taps = 0, offset = 0, lane = 0;
};

/** The shape of the prediction engine's filters, as a learner needs it: per bin, its taps and
    its place; the floats in one channel's filters; the hop between frames and the most taps a bin
    can have. */
struct PredictionLayout
{
    std::vector<PredictionBinLayout> bins;
    int filterSize = 0;
    int hopSize = 512;
    int maxTaps = 0;
};

/** Filters of the prediction engine's offline mode, segment by segment, for the frames of a
    stream counted from its start. Only a window of recent segments is held (see
    PredictionLearner::release); a frame outside it takes the nearest segment held. */
struct PredictionFilters
{
    int channels = 0;
    int segmentFrames = 1;     // segment s covers frames [s, s + 1) * segmentFrames
    int size = 0;              // floats per channel and segment: the engine's per-bin layout
    std::int64_t first = 0;    // the first segment held
    std::vector<float> re, im; // segment-major, then channel, then the engine's layout
    /** The Cholesky factor L of each bin's weighted correlation (R = L L^H), its lower triangle
        packed row by row, entry e of bin b at choleskyOffset[b] + e * lanes, choleskySize floats
        per factor (factorChannels of them) and segment: the bins of a group
        (PredictionBinLayout::lane) interleaved, so that the engine reads a group's entries as one
        vector. With it the engine takes out what the live engine's update with the frame itself
        would. */
    static constexpr int lanes = 8;
    std::vector<int> choleskyOffset;
    std::vector<int> choleskyTaps; // the rows each bin's factor has
    int choleskySize = 0;
    /** How much the frame's leverage x^H R^-1 x counts in that share, lambda / (lambda + s x^H R^-1 x).
        Above 1 it takes more of the tails in long rooms and gains on average, but colours short
        rooms: at 4, the recorded tuning voices' 0.3 s rooms came out with LLR worse than the input. */
    static constexpr float shareScale = 1.0f;
    std::vector<float> lRe, lIm;
    /** The factors held per segment: one per channel, or one for every channel where they share
        the correlation (the joint filters). */
    int factorChannels = 0;
    /** Joint filters: per segment and bin, the magnitude-squared coherence of channels 0 and 1
        (their frames as heard, not weighted) over the window the segment's filter was fitted on;
        empty otherwise. */
    std::vector<float> coherence;
    int coherenceBins = 0;

    std::int64_t held() const noexcept
    {
        const auto each = (size_t) channels * (size_t) size;
        return each > 0 ? (std::int64_t) (re.size() / each) : 0;
    }
    const float* tapsRe (std::int64_t frame, int channel) const noexcept { return re.data() + at (frame, channel); }
    const float* tapsIm (std::int64_t frame, int channel) const noexcept { return im.data() + at (frame, channel); }
    const float* choleskyRe (std::int64_t frame, int channel) const noexcept { return lRe.data() + atCholesky (frame, channel); }
    const float* choleskyIm (std::int64_t frame, int channel) const noexcept { return lIm.data() + atCholesky (frame, channel); }
    /** The coherence of frame `frame`'s segment, coherenceBins of them; null where none is held. */
    const float* coherenceOf (std::int64_t frame) const noexcept
    {
        const auto at = heldSegment (frame) * (size_t) coherenceBins;
        return coherenceBins > 0 && at + (size_t) coherenceBins <= coherence.size() ? coherence.data() + at : nullptr;
    }

private:
    /** The held segment frame `frame` takes (the nearest where it lies outside them). */
    size_t heldSegment (std::int64_t frame) const noexcept
    {
        return (size_t) std::clamp<std::int64_t> (frame / segmentFrames - first, 0, std::max<std::int64_t> (held() - 1, 0));
    }
    size_t at (std::int64_t frame, int channel) const noexcept
    {
        return (heldSegment (frame) * (size_t) channels + (size_t) channel) * (size_t) size;
    }
    size_t atCholesky (std::int64_t frame, int channel) const noexcept
    {
        const int shared = factorChannels > 0 ? factorChannels : channels;
        return (heldSegment (frame) * (size_t) shared + (size_t) std::min (channel, shared - 1)) * (size_t) choleskySize;
    }
};
} // namespace dsp
