// SPDX-License-Identifier: MIT
#pragma once

#include "RealTransform.h"
#include "StftFramer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

// A test's view of the processor's engine state (tests/TestSupport.h).
struct LumAudioProcessorProbe;

namespace dsp
{

/** The late reverberant tail estimated from the power heard before and turned down: the product's
    first engine, one or two channels at a time.

    An STFT (frame 2048, hop 512, square-root Hann windows, output a whole frame behind the input)
    models each bin's late reverberation as the power heard `Start` earlier, decaying with the
    room's T60 (Room), and suppresses it with a decision-directed Wiener gain, steadied over bands,
    neighbouring bins and frames. Focus sets how much is taken out; Listen outputs what is taken
    out instead.

    After prepare(), setStart(), restart() and process() allocate nothing, take no lock and touch
    no file. Not thread safe; one instance per stream. */
class ClassicEngine
{
public:
    static constexpr int numBins = RealTransform::numBins;
    static constexpr int frameSize = RealTransform::size;
    static constexpr int hopSize = 512;
    static constexpr int latencySamples = frameSize;
    static_assert (frameSize == StftFramer::frameSize && hopSize == StftFramer::hopSize);

    /** The level readout the engine steps once per frame: `smoothed` moves towards the frame's
        reduction in dB (0 where `signalPresent` is false); `frames` counts the steps taken. */
    struct Readout
    {
        bool signalPresent = false;
        float smoothed = 0.0f;
        int frames = 0;
    };

    ClassicEngine();

    /** Room for a room whose T60 was estimated as `t60` seconds. With Room set to the T60 itself
        the engine takes out more than the tail; a Room a fifth shorter sounds closer to the dry
        voice in every room measured, at Focus 50 and 100 (bench/Quality.cpp --room-auto on the
        recorded voices' tuning part). */
    static float roomForEstimate (float t60) noexcept { return 0.8f * t60; }

    /** Sets the rate and allocates; afterwards the engine is silent, as after restart(). */
    void prepare (double sampleRate);
    bool isPrepared() const noexcept { return framer.isPrepared(); }

    /** The rings and spectral state back to silence, without allocating. */
    void restart();

    /** Start in milliseconds: how far back the tail's model begins, in whole hops (1 up to 0.3 s). */
    void setStart (float startMs) noexcept;

    /** Runs `numSamples` samples of each of `channels` (1 or 2) channels in place, at Focus
        `amount` (0-1) and Room `room` seconds; returns the largest input sample it kept. */
    float process (float* const* data, int channels, int numSamples, float amount, float room, bool listen, Readout& readout);

    /** The tail model alone, for another engine that frames its audio as this one does (frame
        2048, hop 512, the same windows): scales channel k's spectrum `bins` of this frame in place
        by the gains this engine would give it at Focus `amount` and Room `room`, of `channels`
        channels. Channel 0 first; endFrame() after the frame's last channel. */
    void suppress (int k, int channels, std::complex<float>* bins, float amount, float room) noexcept;
    void endFrame() noexcept { ++frameCount; }

    /** How far towards a higher gain a bin's gain rises in one frame (0 to 1). This engine's own
        20 % holds a gain down for a few frames after the tail that brought it down has gone, which
        costs the onset that follows; the prediction engine's tail stage lets it rise at once. */
    void setGainRise (float fraction) noexcept
    {
        gainRise = std::isfinite (fraction) ? std::clamp (fraction, 0.0f, 1.0f) : defaultGainRise;
    }
    static constexpr float defaultGainRise = 0.2f;

    RealTransform::Engine transformEngine() const noexcept { return transform.engine(); }

    /** One frame of readout smoothing in dB: rises by half the distance, falls by 15 %. */
    static float followReadout (float current, float target) noexcept
    {
        return current + (target - current) * (target > current ? 0.5f : 0.15f);
    }

private:
    friend struct ::LumAudioProcessorProbe;

    /** What a frame's gains are made with, from Focus and Room. */
    struct FrameConstants
    {
        float amount, floorGain, over, ah, ai;
    };
    FrameConstants constantsFor (float amount, float room) const noexcept;

    /** One STFT frame of all channels: estimate, gains, resynthesis, readout. */
    void processFrame (int channels, float amount, float room, Readout& readout);
    /** Channel k's gains for the spectrum `bins`, applied to it; its power kept for later frames. */
    void applyGains (int k, std::complex<float>* bins, const FrameConstants& f, float& sumIn, float& sumOut);
    /** The running sums of every channel's power startHops frames ago, into delayedSum. */
    void sumDelayedPower (int channels);
    /** Per-bin tail estimate and suppression gains of channel k into binGain[k]. */
    void estimateTail (int k, const std::complex<float>* bins, float* power, float amount, float floorGain, float over, float ah, float ai);
    /** Band gains, blend, frequency and time smoothing of channel k's binGain. */
    void refineGains (int k, const float* power, float amount, float floorGain);
    void buildBands();

    /** One frame of temporal smoothing of a bin's gain: falls (more suppression) by 30 % of the
        distance, rises by `rise` (20 % in this engine; see setGainRise). */
    static float followGain (float previous, float next, float rise = defaultGainRise) noexcept
    {
        return previous + (next - previous) * (next < previous ? 0.3f : rise);
    }

private:
    RealTransform transform;
    StftFramer framer;
    const StftFramer::Window window = StftFramer::sqrtHannInFloat();
    float synthesisScale = 0.0f;
    double sampleRate = 0.0;
    int startHops = 1;
    float gainRise = defaultGainRise;
    int historyFrames = 0;
    std::int64_t frameCount = 0;

    // Tail estimation, per channel.
    std::array<std::vector<float>, 2> powerHistory; // (historyFrames + 1) slots of numBins, contiguous
    std::array<std::vector<float>, 2> lateReverb;
    std::array<std::vector<float>, 2> tailPower;
    std::array<std::vector<float>, 2> prevClean;
    std::array<std::vector<float>, 2> binGain;
    std::array<std::vector<float>, 2> prevGain;

    // Shared scratch, meaningless between channels and frames.
    std::vector<float> delayedSmoothed;
    std::vector<float> smoothedGain;
    std::vector<float> prefixSum;
    std::vector<float> delayedSum; // per channel numBins + 1 running sums of the delayed power

    // Band layout.
    std::vector<int> bandEdges;
    std::vector<float> bandCentres;
    std::vector<float> bandGain;
    /** Bins [first, end) that share two numbers: in blendRuns the bands they are interpolated
        between (a below, b above); in smoothRuns where their windows' running-sum entries lie
        (a before the bin, b after it). Runs keep the per-bin loops free of gathers. */
    struct BinRun
    {
        int first, end, a, b;
    };
    std::vector<BinRun> blendRuns, smoothRuns;
    std::vector<float> blendFraction; // per bin: how far towards the upper band
    std::vector<float> smoothScale;   // per bin: one over the window's width in bins
};
} // namespace dsp
