// SPDX-License-Identifier: MIT
#pragma once

#include "dsp/ClassicEngine.h"
#include "dsp/PredictionEngine.h"
#include "dsp/RoomEstimator.h"
#include "family/IoStage.h"
#include "plugin/core/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct LumAudioProcessorProbe; // tests

namespace core
{
/** What the plug-in does to a host's blocks, without the host: the family's gain stage around the
    two engines, the choice and the crossfade between them, the level readout and the room heard.
    The processor plays it for hosts; the renderer and the Python module play it alone, with the
    parameters' values in a ParameterValues, and so open no window and need no display.

    Two engines take the room out, each a class of its own with the same framing (frame 2048, hop
    512, latency 2048 samples): dsp::ClassicEngine estimates per frame and bin how much of the
    power is late reverberation of earlier frames and turns those bins down; dsp::PredictionEngine
    predicts the late reverberation from the signal's past and takes it out.

    Threads: prepare and process run on the audio thread (never at the same time); a window reads
    only the atomics reductionDb, signalPresent, blockCount and the room heard. */
class Chain
{
public:
    static constexpr int numBins = dsp::ClassicEngine::numBins;
    static constexpr int frameSize = dsp::ClassicEngine::frameSize;
    static constexpr int hopSize = dsp::ClassicEngine::hopSize;
    static constexpr int latencySamples = dsp::ClassicEngine::latencySamples;
    /** Samples a switch between the engines takes: the engine switched to runs this long on its
        own first (its output is a frame behind its input), then the two are crossfaded. */
    static constexpr int switchWarmUp = latencySamples, switchFade = 1024;

    /** Reads the parameters' values from where `parameter` finds them; they must outlive the chain. */
    explicit Chain (const ParameterLookup& parameter);

    void prepare (double sampleRate);

    /** One host block in place: the first `channels` of `buffer` are the main bus's (1 or 2; any
        beyond two pass through untouched), `latency` the
        latency the host was told (0 before any prepare). Any length: long blocks are cut so that
        the bypass delay rings hold them. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int channels, int latency);

    /** The engine on one block, in place (after the gain stage's input side). */
    void processMain (juce::AudioBuffer<float>& buffer, int channels);

    /** The prediction engine's settings for the controls as they stand, at `rate`. */
    dsp::PredictionEngine::Settings predictionSettings (double atRate) const;
    /** The same for the values `parameter` finds. */
    static dsp::PredictionEngine::Settings predictionSettings (const ParameterLookup& parameter, double atRate);

    /** For whole files only (the renderer's offline mode; the plug-in never calls it): from the
        next prepare on, the prediction engine predicts with `filters`, learnt from the input
        ahead of it, instead of learning as it goes; linked, with `jointFilters` too
        (dsp::OfflinePrediction::jointFilters). They must outlive their use; null goes back to
        learning. */
    void predictWith (const dsp::PredictionFilters* filters, const dsp::PredictionFilters* jointFilters = nullptr)
    {
        offlineFilters = filters;
        offlineJointFilters = jointFilters;
    }

    double sampleRate() const noexcept { return rate; }

    family::IoStage stage;

    /** Smoothed reduction of channel 0 in dB (0 = nothing removed). Written once per frame. */
    std::atomic<float> reductionDb { 0.0f };
    /** The engine's input has been above about -70 dBFS within the last second or so. */
    std::atomic<bool> signalPresent { false };
    /** Blocks the engine has processed; a window tells from it whether audio runs. */
    std::atomic<std::int32_t> blockCount { 0 };
    /** The room the input is heard to have, in seconds (0 before any), and whether that estimate
        is trusted. Learnt from the input after the input gain while it plays, afresh from each
        prepare; written once per block. */
    std::atomic<float> roomHeard { 0.0f };
    std::atomic<bool> roomHeardTrusted { false };

private:
    friend struct ::LumAudioProcessorProbe;

    /** The block chain on at most 65536 - latency samples, so the bypass delay rings hold them. */
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int channels, int latency);

    /** The classic engine on `numSamples` samples of each channel, in place, with the readout
        from it; returns the largest input sample it kept. */
    float runClassic (float* const* data, int channels, int numSamples, float amount, float room, bool listen);
    /** The prediction engine the same way, and the readout from it unless `readout` is false. */
    float runPrediction (float* const* data, int channels, int numSamples, bool readout = true);
    /** Both engines side by side during a switch, the one switched to faded in. */
    float runSwitch (float* const* data, int channels, int numSamples, float amount, float room, bool listen);

    std::atomic<float>* amountParam = nullptr;
    std::atomic<float>* roomParam = nullptr;
    std::atomic<float>* startParam = nullptr;
    std::atomic<float>* listenParam = nullptr;
    std::atomic<float>* engineParam = nullptr;
    std::atomic<float>* linkParam = nullptr;
    std::atomic<float>* voicePowerParam = nullptr;

    dsp::PredictionEngine prediction;
    const dsp::PredictionFilters* offlineFilters = nullptr;
    const dsp::PredictionFilters* offlineJointFilters = nullptr;
    bool predicting = false; // whose output is heard (the one switched from, during a switch)
    int switchPosition = -1; // samples into a switch; below 0: none under way
    std::int64_t predictionFrames = 0;
    std::int64_t samplesHeard = 0; // since prepare
    std::array<std::vector<float>, 2> switchScratch;

    dsp::ClassicEngine classic;
    dsp::RoomEstimator roomEstimator;
    double rate = 0.0;
    float inputPeakHold = 0.0f;
    float readoutSmoothed = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (Chain)
};
} // namespace core
