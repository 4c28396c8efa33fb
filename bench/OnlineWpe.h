// SPDX-License-Identifier: MIT
#pragma once

#include "plugin/RealTransform.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** Late reverberation predicted from the signal's own past and taken out: online weighted
    prediction error (WPE) dereverberation, one channel at a time.

    Each frame of a short-time Fourier transform (2048-sample frames every 512 samples, square-root
    Hann windows, as the product's engine frames its audio) is predicted, bin by bin, from the
    same bin `delay` to `delay + taps - 1` frames earlier by a linear filter; what the filter
    predicts is the late reverberation, and the rest (direct sound and early reflections, which
    lie closer than `delay` frames) is the output. The filter follows the room by recursive least
    squares with forgetting factor `forgetting`, each frame weighted by the inverse of its own
    power (floored `floorDb` below the bin's running mean power): the weighting is what makes the
    residual speech-like rather than merely uncorrelated. The filter is updated with the current
    frame before the output is taken from it.

    Costs grow with the square of the taps per bin, so the bins above `splitHz` can use fewer
    (`highTaps`), and bins above `topHz` are passed through untouched. `updateEvery` = 2 updates
    the filters every other frame (predicting with the last filter in between). `nlmsStep` trades
    the least-squares update (the square of the taps) for a normalised gradient step on the same
    weighted error (linear in the taps).

    After prepare(), process() allocates nothing, takes no lock and touches no file. Not thread
    safe; one instance per stream. */
class OnlineWpe
{
public:
    struct Settings
    {
        int taps = 30;              // prediction filter length in frames, below splitHz
        int highTaps = 30;          // ... and above it
        double splitHz = 24000.0;
        double topHz = 24000.0;     // bins above are passed through
        int delay = 3;              // frames between a frame and the newest one it is predicted from
        double forgetting = 0.995;
        double prior = 0.05;        // the inverse correlation's start (and ceiling), times identity
        double floorDb = -30.0;     // the power weight's floor below the bin's mean power
        int updateEvery = 1;
        double nlmsStep = 0.0;      // above 0: a normalised-LMS step in place of recursive least squares
        float focus = 1.0f;         // how much of the prediction is taken out
        bool listen = false;        // output the prediction itself
    };

    static constexpr int frameSize = RealTransform::size, hopSize = 512, numBins = RealTransform::numBins;
    /** The output lags the input by a whole frame, as the product's engine does. */
    static constexpr int latencySamples = frameSize;

    void prepare (double sampleRate, int channels, const Settings& settings);
    void reset();

    /** Replaces `numSamples` samples of each channel in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    const Settings& settings() const noexcept { return set; }

private:
    struct Bin
    {
        int taps = 0, offset = 0, pOffset = 0; // into the per-channel arrays below
    };
    struct Channel
    {
        std::vector<float> input, output;         // rings of one frame
        std::vector<float> gRe, gIm;              // filter taps, per bin
        std::vector<float> pRe, pIm;              // inverse correlation, taps x taps per bin
        std::vector<float> pastRe, pastIm;        // the last delay + taps frames, per bin (ring)
        std::vector<float> meanPower;             // per bin
    };

    void processFrame (Channel& c) noexcept;
    void resetBin (Channel& c, int bin) noexcept;
    void predictBin (Channel& c, int bin, float& re, float& im, bool update) noexcept;

    Settings set;
    float floorGain = 1.0e-3f; // the power weight's floor, as a fraction of the mean
    std::vector<Bin> bins;
    int stride = 0;         // frames kept per bin: delay + the most taps
    int pastSlot = 0;       // where the current frame goes in the rings of past frames
    std::int64_t frames = 0;
    int writePos = 0, hopCounter = 0;
    float meanRate = 0.0f;  // the running mean power's step
    std::vector<Channel> channelStates;
    std::array<float, frameSize> window {};
    std::vector<float> xRe, xIm, uRe, uIm; // one bin's delayed frames and P times them
    std::unique_ptr<RealTransform> transform;
};
