// SPDX-License-Identifier: MIT
#pragma once

#include "plugin/Channels.h"
#include "plugin/PluginProcessor.h"
#include "tests/Signals.h"

#include <functional>
#include <memory>
#include <vector>

/** Reads the engine's private state; the processor names it a friend. */
struct LumAudioProcessorProbe
{
    static int startHops (const LumAudioProcessor& p) { return p.chain.classic.startHops; }
    static int historyFrames (const LumAudioProcessor& p) { return p.chain.classic.historyFrames; }
    static std::int64_t frameCount (const LumAudioProcessor& p) { return p.chain.classic.frameCount; }
    static float inputPeakHold (const LumAudioProcessor& p) { return p.chain.inputPeakHold; }
    static float readoutSmoothed (const LumAudioProcessor& p) { return p.chain.readoutSmoothed; }
    // The accessors that return vectors by reference show the engine's live data: processing more
    // audio can change what an earlier reference reads, and none may be used after the processor
    // is gone.
    static const std::vector<float>& inputRing (const LumAudioProcessor& p, int k) { return p.chain.classic.framer.inputRing (k); }
    static const std::vector<float>& tailPower (const LumAudioProcessor& p, int k) { return p.chain.classic.tailPower[(size_t) k]; }
    static const std::vector<float>& lateReverb (const LumAudioProcessor& p, int k) { return p.chain.classic.lateReverb[(size_t) k]; }
    static const std::vector<float>& binGain (const LumAudioProcessor& p, int k) { return p.chain.classic.binGain[(size_t) k]; }
    static const std::vector<float>& prevGain (const LumAudioProcessor& p, int k) { return p.chain.classic.prevGain[(size_t) k]; }
    // The power history is a ring of historyFrames + 1 frames, numBins values each, and the newest
    // frame sits at (frameCount - 1) modulo that length. With historyFrames 4 and frameCount 7 it
    // is slot 6 % 5 = 1, starting numBins values in. At least one frame must have been processed,
    // or the slot would be computed from -1.
    static const std::vector<float>& powerOfLastFrame (const LumAudioProcessor& p, int k)
    {
        // One vector per thread serves every call, so the next call overwrites the result, even
        // for another k or processor. Copy it before comparing two frames.
        thread_local std::vector<float> copy;
        const auto& e = p.chain.classic;
        const auto slot = (size_t) ((e.frameCount - 1) % (e.historyFrames + 1));
        const auto* first = e.powerHistory[(size_t) k].data() + slot * LumAudioProcessor::numBins;
        copy.assign (first, first + LumAudioProcessor::numBins);
        return copy;
    }
    // Static functions of the engine: the previous value is passed in, so single steps can be
    // tested without a processor.
    static float followGain (float previous, float next) { return dsp::ClassicEngine::followGain (previous, next); }
    static float followReadout (float current, float target) { return dsp::ClassicEngine::followReadout (current, target); }
    static const std::vector<int>& bandEdges (const LumAudioProcessor& p) { return p.chain.classic.bandEdges; }
    static const std::vector<float>& bandCentres (const LumAudioProcessor& p) { return p.chain.classic.bandCentres; }
    static dsp::RealTransform::Engine transformEngine (const LumAudioProcessor& p) { return p.chain.classic.transformEngine(); }
};

namespace test
{
// Takes the value in the parameter's own units and converts it to the 0 to 1 range the host
// interface expects. The id must exist, as getParameter() gives null for an unknown one.
inline void setParam (LumAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** A processor with the given channel count (1 or 2, the layout's), prepared. */
inline std::unique_ptr<LumAudioProcessor> makeProcessor (int channels, double rate = 44100.0, int block = 512)
{
    auto p = std::make_unique<LumAudioProcessor>();
    prepareToPlayAs (*p, channels, rate, block);
    return p;
}

/** Runs `input` through `p` in blocks whose sizes `nextBlock` picks; returns the output. */
inline juce::AudioBuffer<float> run (LumAudioProcessor& p, const juce::AudioBuffer<float>& input, const std::function<int()>& nextBlock)
{
    // processBlock() works in place, so it gets a copy and the caller's input stays as it was.
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < input.getNumSamples();)
    {
        // The last block is cut to what remains: 1000 samples in blocks of 512 run as 512 and 488.
        // nextBlock must return more than 0, or the loop never advances.
        const int n = std::min (nextBlock(), input.getNumSamples() - pos);
        // Refers to the channels of out from pos on without copying, so the processed samples land
        // directly in the result.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), pos, n);
        p.processBlock (view, midi);
        pos += n;
    }
    return out;
}

inline juce::AudioBuffer<float> run (LumAudioProcessor& p, const juce::AudioBuffer<float>& input, int block = 512)
{
    return run (p, input, [block] { return block; });
}
} // namespace test

/** Reads the I/O stage's private state; the stage names it a friend. */
struct IoStageProbe
{
    static float bypassMix (const family::IoStage& s) { return s.bypassMix; }
    static double outPower (const family::IoStage& s) { return s.outPower; }
    static double inPower (const family::IoStage& s) { return s.inPower; }
    static float matchDb (const family::IoStage& s) { return s.matchDb; }
    static bool matchPrimed (const family::IoStage& s) { return s.matchPrimed; }
    static float inGainPrev (const family::IoStage& s) { return s.inGainPrev; }
    static int flatRun (const family::IoStage::MeterTap& t, int c) { return t.flatRun[(size_t) c]; }
};

namespace test
{
/** Everything a meter takes from a tap in one reading. */
struct Reading
{
    // Totals since the last reading, not averages. samples is 0 when nothing was counted, so check
    // it before dividing by it.
    std::int32_t samples;
    float peak[2], sumSquares[2];
    bool clip;
};

// Empties the tap as it reads, so two calls in a row give the second one only what arrived in
// between. Each exchange is atomic by itself but the set is not: a block processed on another
// thread meanwhile may be split between two readings.
inline Reading take (family::IoStage::MeterTap& tap)
{
    Reading r;
    // An exchange rather than a load and a store, between which a count added by another thread
    // would be lost.
    r.samples = tap.sampleCount.exchange (0);
    r.clip = tap.clip.exchange (false);
    for (int c = 0; c < 2; ++c)
    {
        r.peak[c] = tap.peak[(size_t) c].exchange (0.0f);
        r.sumSquares[c] = tap.sumSquares[(size_t) c].exchange (0.0f);
    }
    return r;
}
} // namespace test
