// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

/** A blind estimate of a room's reverberation time (T60, the time its tail takes to fall by
    60 dB) from what the room did to a recording.

    The signal is mixed to mono, low-passed and decimated to about 4 kHz and cut into short
    sub-frames. A run of sub-frames whose energy and peak keep falling, from above silence to above
    the background, is taken for a free decay; without its first sub-frame (where the sound that
    stopped still dominates), the decay rate of the exponentially damped noise that most likely
    produced it is found by maximum likelihood over a grid of decay times. An order statistic of
    the recent estimates (Ratnam et al. 2003; the run selection after Loellmann et al. 2010) is
    followed by a recursive average.

    Pure DSP: `prepare` allocates; `process` never allocates, locks or touches the disk, so it may
    run on an audio thread. The estimate depends only on the samples, never on how they are cut into
    blocks. */
class RoomEstimator
{
public:
    /** Sets the input rate (8 kHz and up) and forgets everything heard. */
    void prepare (double sampleRate);

    /** Forgets everything heard. */
    void reset();

    /** Feeds one block of `numChannels` (1 or more) channels. Non-finite samples count as silence. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The current estimate in seconds, 0 before the first decay was heard. */
    float estimateSeconds() const noexcept { return (float) smoothed; }

    /** Whether enough decays have been heard for the estimate to be trusted. */
    bool isConfident() const noexcept { return decays >= minDecaysForConfidence; }

    /** How many free decays were measured so far. */
    int decaysHeard() const noexcept { return decays; }

    /** Decay times the maximum-likelihood search considers, in seconds. */
    static constexpr double shortestT60 = 0.1, longestT60 = 5.0;
    /** Decays needed before the estimate counts. */
    static constexpr int minDecaysForConfidence = 12;

private:
    void pushDecimated (double x) noexcept;
    void endSubFrame() noexcept;
    void endRun() noexcept;
    void estimateDecay (std::int64_t firstSample, int length) noexcept;

    // Anti-aliasing FIR and the recent input it runs over (each sample stored twice).
    std::vector<float> antiAlias, recentInput;
    int inputPos = 0;
    int decimation = 1, phase = 0;
    double decimatedRate = 4000.0;

    // The decimated signal, kept for the longest run plus the sub-frame being filled.
    static constexpr int longestRun = 12, shortestRun = 4; // sub-frames
    int subFrameLength = 1, subFramePos = 0;
    std::vector<double> samples;
    std::int64_t decimatedCount = 0;

    struct SubFrame
    {
        double energy = 0, peak = 0;
    };
    SubFrame current;
    std::array<SubFrame, longestRun> run {};
    int runLength = 0;
    std::int64_t runStart = 0; // decimated sample index of the run's first sample

    // The background's level: the quietest of the recent sub-frames.
    static constexpr int floorHistory = 64;
    std::array<double, floorHistory> recentEnergy {};
    int recentWrite = 0, subFramesSeen = 0;
    double background = 0.0;

    // Maximum likelihood over a grid of decay times: weights a^(-2n) per candidate.
    static constexpr int gridSize = 96;
    static inline const double gridStep = std::log (longestT60 / shortestT60) / (gridSize - 1); // in ln T60
    std::array<double, gridSize> gridLogA {};
    std::vector<double> weights; // gridSize × the longest run's samples
    std::vector<double> squared; // the run's samples squared, oldest first

    // The most recent decay estimates.
    static constexpr int historyLength = 64;
    std::array<double, historyLength> history {};
    int historyCount = 0, historyWrite = 0;

    double smoothed = 0.0;
    int decays = 0;
};
