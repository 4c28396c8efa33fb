// SPDX-License-Identifier: MIT
#pragma once

// What quelm-render does to the samples of one recording, apart from reading and writing files:
// shared by the renderer and the Python module, so that both give the same samples.

#include "RoomFromFile.h"
#include "dsp/OfflinePrediction.h"
#include "plugin/core/Chain.h"

#include <functional>
#include <map>
#include <memory>

namespace render
{

/** A control out of its parameter's range (the renderer and the module refuse it). */
struct ControlError
{
    juce::String message;
};

/** Parameter ID -> value in the units the plug-in shows. */
using ControlValues = std::map<juce::String, float>;

/** Checks every value against its parameter's range (throws ControlError) and sets it, as a host
    sets the plug-in's parameters. */
void setControls (core::ParameterValues& parameters, const ControlValues& values);

/** Room for `--room auto` from a recording's estimate: the classic engine gets four fifths of the
    room's T60, the prediction engine the T60; where the estimate is unsure, what it holds. */
float roomForRender (const FileRoomEstimate& estimate, bool classicEngine);

/** True where `values` choose the classic engine (the default). */
bool choosesClassic (const ControlValues& values);

/** The product's chain (core::Chain, what the plug-in plays) playing one recording, with no host
    and no window: set up with the controls, fed in whole blocks
    of `blockSize` samples as a host plays them, its latency taken off the front of the output
    and flushed out at the end, so that the output lines up with the input sample for sample and
    has its length. With `ahead` (offline), the prediction engine's filters are learnt from a
    second reading of the same recording that runs ahead of the render and frees what lies behind
    it, so memory stays bounded however long the recording. Not thread safe; one per recording. */
class RenderCore
{
public:
    /** Fills the buffer's channels from 0 with up to `count` samples; returns how many (0 at the end). */
    using Reader = std::function<int (juce::AudioBuffer<float>& buffer, int count)>;
    /** Takes `count` output samples of every channel from `start` of the block. */
    using Writer = std::function<void (const juce::AudioBuffer<float>& block, int start, int count)>;

    /** Throws ControlError where a value is out of range. */
    RenderCore (double sampleRate, int channels, const ControlValues& controls, int blockSize, Reader ahead = {});
    ~RenderCore();

    int latency() const noexcept { return latencySamples; }
    /** The parameters the chain plays with (set them between blocks with setControls). */
    core::ParameterValues& parameters() noexcept { return values; }

    /** The next `count` input samples of every channel (any count). */
    void push (const float* const* input, int count, const Writer& output);
    /** The input has ended: plays silence until the last input sample's output is out. */
    void finish (const Writer& output);

    juce::int64 samplesIn() const noexcept { return read; }
    juce::int64 samplesOut() const noexcept { return written; }

private:
    void playBlock (int n, const Writer& output);

    core::ParameterValues values;
    std::unique_ptr<core::Chain> chain;
    std::unique_ptr<dsp::OfflinePrediction> offline;
    Reader readAhead;
    juce::AudioBuffer<float> aheadBuffer, block;
    juce::MidiBuffer midi;
    double sampleRate = 44100.0;
    int channels = 1, blockSize = 512, filled = 0, latencySamples = 0;
    juce::int64 fed = 0, read = 0, written = 0;
    bool finished = false;
};
} // namespace render
