// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dsp
{

/** A blind estimate of a room's reverberation time (T60, the time its tail takes to fall by
    60 dB) from what the room did to a recording.

    The signal is mixed to mono, low-passed and decimated to about 8 kHz and split into eight
    bands from 177 Hz to 3.5 kHz. In each band, the level every 10 ms (over 30 ms) is followed;
    a run of levels that keeps falling from a peak to above the band's background is a decay. Its
    part below the first 5 dB (where the sound that stopped still dominates) is fitted with a line
    in dB; a decay that falls at least 8 dB there and stays close to its line is a free decay of
    the room, and the line's slope gives its decay time. Every speech offset decays in several
    bands at once, so a voice gives several such decays a second. The estimate is the median of
    the last 96 decay times, each weighted by the square of the fall it was measured over (long
    free decays in pauses count most), mapped through a line that corrects the bias of speech's
    own fades, whose slope depends on the share of deep decays the median stands on (fitted on
    the tuning talkers of the synthetic and the recorded speech sets, checked on the others). It
    is trusted once 12 decays agree well enough: the median's standard error, judged from their
    spread, below 10 %.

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
    float estimateSeconds() const noexcept { return (float) estimate; }

    /** Whether enough decays agree for the estimate to be trusted. */
    bool isConfident() const noexcept { return decays >= minDecaysForConfidence && relativeError <= maxRelativeError; }

    /** Room as a tool that must choose one sets it: the estimate where trusted; where not, the
        estimate of at least `minDecaysForGuess` decays all the same; else `fallbackSeconds`. */
    float roomToUse() const noexcept { return (float) (decays >= minDecaysForGuess ? estimate : fallbackSeconds); }

    /** How many free decays were measured so far. */
    int decaysHeard() const noexcept { return decays; }

    /** The estimate's relative standard error, judged from the spread of the decays (1 before two). */
    double relativeErrorOfEstimate() const noexcept { return relativeError; }

    /** Decay times a single decay may give, in seconds. */
    static constexpr double shortestT60 = 0.1, longestT60 = 5.0;
    /** Decays needed before the estimate counts, and the largest relative standard error then. */
    static constexpr int minDecaysForConfidence = 12;
    static constexpr double maxRelativeError = 0.10;
    /** Chosen for the least harm on short clips (bench/Quality.cpp --room-auto): a Room too long
        costs more than one too short. */
    static constexpr int minDecaysForGuess = 4;
    static constexpr double fallbackSeconds = 0.5;

    static constexpr int numBands = 8;

private:
    /** One biquad section per band (transposed direct form II), the bands side by side so that
        one step of all eight is vector code. */
    struct Sections
    {
        using Lanes = std::array<double, numBands>;
        Lanes b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};
    };

    static constexpr int levelSpan = 3;    // hops a level is measured over
    static constexpr int longestRun = 100; // hops: one second
    static constexpr int segmentHops = 50; // the background: the quietest level of each half second...
    static constexpr int segments = 6;     // ...over the last three

    struct Band
    {
        std::array<double, levelSpan> recent {}; // the last hops' energies
        std::array<double, longestRun> run {};   // levels (dB) of the decay followed
        int runLength = 0;
        double segmentMinimum = 0;
        std::array<double, segments> minima {};
        double background = 0; // dB
    };

    void pushDecimated (double x) noexcept;
    void endHop (Band& band, double hopEnergy) noexcept;
    void endRun (Band& band) noexcept;
    void addDecay (double t60, double weight) noexcept;

    // Anti-aliasing FIR, and the input it runs over: the last `taps` samples, then a chunk.
    static constexpr int chunk = 256;
    std::vector<float> antiAlias, line;
    int decimation = 1, phase = 0;
    double decimatedRate = 8000.0;

    std::array<Band, numBands> bands {};
    Sections high, low;
    Sections::Lanes energy {}; // of the hop being filled
    int hopLength = 80, hopPos = 0, recentPos = 0;
    std::int64_t hops = 0;
    int segmentsSeen = 0;

    // The most recent decays: ln T60 and weight.
    static constexpr int historyLength = 96;
    std::array<double, historyLength> history {}, weights {};
    int historyCount = 0, historyWrite = 0;

    double estimate = 0.0, relativeError = 1.0;
    int decays = 0;
};
} // namespace dsp
