// SPDX-License-Identifier: MIT
#pragma once

#include "family/IoHost.h"
#include "plugin/Parameters.h"
#include "plugin/ThemeState.h"
#include "plugin/core/Chain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** ZA Quelm: takes the late reverberant tail out of a recorded voice.

    What it does to the audio is core::Chain's (the gain stage around the two engines, the choice
    and the crossfade between them, the level readout, the room heard), which the renderer and
    the Python module play without a host; the processor gives it the host's parameters and adds
    the state, the buses and the window.

    Threads: the host's audio thread calls prepareToPlay and processBlock; the state calls may come
    from any host thread and take the parameter tree's lock, which the audio thread never takes.
    The editor reads only the atomics reductionDb, signalPresent and blockCount. */
class LumAudioProcessor : public juce::AudioProcessor, public family::IoHost
{
public:
    static constexpr int numBins = core::Chain::numBins;
    static constexpr int frameSize = core::Chain::frameSize;
    static constexpr int hopSize = core::Chain::hopSize;
    static constexpr int latencySamples = core::Chain::latencySamples;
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
    dsp::PredictionEngine::Settings predictionSettings (double rate) const { return chain.predictionSettings (rate); }
    /** For whole files only (core::Chain::predictWith). */
    void predictWith (const dsp::PredictionFilters* filters, const dsp::PredictionFilters* jointFilters = nullptr)
    {
        chain.predictWith (filters, jointFilters);
    }
    static constexpr int switchWarmUp = core::Chain::switchWarmUp, switchFade = core::Chain::switchFade;

    juce::AudioProcessorValueTreeState parameters;

private:
    core::Chain chain;

public:
    family::IoStage& stage;

    /** The chain's readouts (core::Chain): the reduction of channel 0 in dB, whether a signal is
        present, the blocks processed, the room heard and whether it is trusted (never part of
        the state). */
    std::atomic<float>& reductionDb;
    std::atomic<bool>& signalPresent;
    std::atomic<std::int32_t>& blockCount;
    std::atomic<float>& roomHeard;
    std::atomic<bool>& roomHeardTrusted;

    ThemeState themeState;

private:
    friend struct LumAudioProcessorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumAudioProcessor)
};
