// SPDX-License-Identifier: MIT
#pragma once

#include "Parameters.h"
#include "PredictionEngine.h"
#include "RealTransform.h"
#include "RoomEstimator.h"
#include "ThemeState.h"
#include "family/IoHost.h"
#include "family/IoStage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

/** ZA Quelm: takes the late reverberant tail out of a recorded voice.

    An STFT engine (frame 2048, hop 512, latency 2048 samples) estimates per frame and bin how much
    of the power is late reverberation of earlier frames and turns those bins down.

    Threads: the host's audio thread calls prepareToPlay and processBlock; the state calls may come
    from any host thread and take the parameter tree's lock, which the audio thread never takes.
    The editor reads only the atomics reductionDb, signalPresent and blockCount. */
class LumAudioProcessor : public juce::AudioProcessor, public family::IoHost
{
public:
    static constexpr int numBins = 1025;
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int latencySamples = 2048;
    static constexpr int numBands = 36;

    LumAudioProcessor();
    ~LumAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return stage; }
    const char* ioOutputId() const override { return ID::trim; }
    bool ioHasMatch() const override { return true; }
    bool ioDark() const override { return themeState.isDark(); }

    /** The engine on one host block, in place (after the I/O stage's input side). Audio thread. */
    void processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Samples a switch between the engines takes: the engine switched to runs this long on its
        own first (its output is a frame behind its input), then the two are crossfaded. */
    static constexpr int switchWarmUp = latencySamples, switchFade = 1024;

    juce::AudioProcessorValueTreeState parameters;
    family::IoStage stage;

    /** Smoothed reduction of channel 0 in dB (0 = nothing removed). Written once per frame. */
    std::atomic<float> reductionDb { 0.0f };
    /** The engine's input has been above about -70 dBFS within the last second or so. */
    std::atomic<bool> signalPresent { false };
    /** Blocks the engine has processed; the editor tells from it whether audio runs. */
    std::atomic<std::int32_t> blockCount { 0 };
    /** The room the input is heard to have, in seconds (0 before any), and whether that estimate
        is trusted. Learnt from the input after the input gain while it plays, afresh from each
        prepareToPlay; written once per block. Never part of the state. */
    std::atomic<float> roomHeard { 0.0f };
    std::atomic<bool> roomHeardTrusted { false };

    ThemeState themeState;

private:
    friend struct LumAudioProcessorProbe;

    /** The block chain on at most 65536 - latency samples, so the bypass delay rings hold them. */
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The classic engine on `numSamples` samples of each channel, in place; returns the largest
        input sample it kept. */
    float runClassic (float* const* data, int channels, int numSamples, float amount, float room, bool listen);
    /** The prediction engine the same way, and the readout from it unless `readout` is false. */
    float runPrediction (float* const* data, int channels, int numSamples, bool readout = true);
    /** Both engines side by side during a switch, the one switched to faded in. */
    float runSwitch (float* const* data, int channels, int numSamples, float amount, float room, bool listen);
    /** The classic engine's rings and spectral state back to silence, without allocating. */
    void restartClassic();

    /** One STFT frame of all channels: estimate, gains, resynthesis, readout. */
    void processFrame (int channels, float amount, float room);
    /** The running sums of every channel's power startHops frames ago, into delayedSum. */
    void sumDelayedPower (int channels);
    /** Per-bin tail estimate and suppression gains of channel k into binGain[k]. */
    void estimateTail (int k, const std::complex<float>* bins, float* power, float amount, float floorGain, float over,
                       float ah, float ai);
    /** Band gains, blend, frequency and time smoothing of channel k's binGain. */
    void refineGains (int k, const float* power, float amount, float floorGain);
    void buildBands();

    /** One frame of temporal smoothing of a bin's gain: falls (more suppression) by 30 % of the
        distance, rises by 20 %. */
    static float followGain (float previous, float next) noexcept
    {
        return previous + (next - previous) * (next < previous ? 0.3f : 0.2f);
    }

    /** One frame of readout smoothing in dB: rises by half the distance, falls by 15 %. */
    static float followReadout (float current, float target) noexcept
    {
        return current + (target - current) * (target > current ? 0.5f : 0.15f);
    }

    using Complex = std::complex<float>;

    std::atomic<float>* amountParam = nullptr;
    std::atomic<float>* roomParam = nullptr;
    std::atomic<float>* startParam = nullptr;
    std::atomic<float>* listenParam = nullptr;
    std::atomic<float>* engineParam = nullptr;

    PredictionEngine prediction;
    bool predicting = false;     // whose output is heard (the one switched from, during a switch)
    int switchPosition = -1;     // samples into a switch; below 0: none under way
    std::int64_t predictionFrames = 0;
    std::int64_t samplesHeard = 0; // since prepareToPlay
    std::array<std::vector<float>, 2> switchScratch;

    RealTransform transform;
    RoomEstimator roomEstimator;
    std::array<float, frameSize> window {};
    float synthesisScale = 0.0f;
    double sampleRate = 0.0;
    int startHops = 1;
    int historyFrames = 0;
    std::int64_t frameCount = 0;
    int writePos = 0;
    int hopCounter = 0;
    std::array<std::vector<float>, 2> inputRing;
    std::array<std::vector<float>, 2> outputRing;
    float inputPeakHold = 0.0f;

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

    float readoutSmoothed = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumAudioProcessor)
};
