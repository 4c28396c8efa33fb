// SPDX-License-Identifier: MIT
#pragma once

#include "dsp/ClassicEngine.h"
#include "dsp/PredictionEngine.h"
#include "dsp/RoomEstimator.h"
#include "family/IoHost.h"
#include "family/IoStage.h"
#include "plugin/Parameters.h"
#include "plugin/ThemeState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** ZA Quelm: takes the late reverberant tail out of a recorded voice.

    Two engines do it, each a class of its own with the same framing (frame 2048, hop 512, latency
    2048 samples): dsp::ClassicEngine estimates per frame and bin how much of the power is late
    reverberation of earlier frames and turns those bins down; dsp::PredictionEngine predicts the late
    reverberation from the signal's past and takes it out. The processor holds the gain stage
    around them, the choice and the crossfade between them, the level readout and the room heard.

    Threads: the host's audio thread calls prepareToPlay and processBlock; the state calls may come
    from any host thread and take the parameter tree's lock, which the audio thread never takes.
    The editor reads only the atomics reductionDb, signalPresent and blockCount. */
class LumAudioProcessor : public juce::AudioProcessor, public family::IoHost
{
public:
    static constexpr int numBins = dsp::ClassicEngine::numBins;
    static constexpr int frameSize = dsp::ClassicEngine::frameSize;
    static constexpr int hopSize = dsp::ClassicEngine::hopSize;
    static constexpr int latencySamples = dsp::ClassicEngine::latencySamples;
    static constexpr int numBands = 36;

    LumAudioProcessor();
    ~LumAudioProcessor() override;

    /** The processor constructed last on the calling thread (null before any): how the LV2
        plug-in's control ports find the processor the framework's client made. */
    static LumAudioProcessor*& lastCreatedOnThisThread() noexcept;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    /** The window (plugin/editor), or none in a program that shows none (plugin/NoEditor.cpp). */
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

    /** The prediction engine's settings for the controls as they stand, at `rate`. */
    dsp::PredictionEngine::Settings predictionSettings (double rate) const;
    /** For whole files only (the renderer's offline mode; the plug-in never calls it): from the
        next prepareToPlay on, the prediction engine predicts with `filters`, learnt from the
        input ahead of it, instead of learning as it goes. They must outlive their use; null goes
        back to learning. */
    void predictWith (const dsp::PredictionFilters* filters) { offlineFilters = filters; }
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
    bool predicting = false; // whose output is heard (the one switched from, during a switch)
    int switchPosition = -1; // samples into a switch; below 0: none under way
    std::int64_t predictionFrames = 0;
    std::int64_t samplesHeard = 0; // since prepareToPlay
    std::array<std::vector<float>, 2> switchScratch;

    dsp::ClassicEngine classic;
    dsp::RoomEstimator roomEstimator;
    double sampleRate = 0.0;
    float inputPeakHold = 0.0f;
    float readoutSmoothed = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumAudioProcessor)
};
