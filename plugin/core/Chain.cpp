// SPDX-License-Identifier: MIT
#include "plugin/core/Chain.h"
#include "dsp/SaneSample.h"

#include <algorithm>
#include <cmath>

namespace core
{
namespace
{
family::IoStage::Controls stageControls (const ParameterLookup& parameter)
{
    return { parameter (ID::inGain), parameter (ID::trim), parameter (ID::gainMatch), parameter (ID::bypass), parameter (ID::listen) };
}

dsp::PredictionEngine::Settings settingsOf (float amount, float room, float start, float listen, float voicePower, float link, double rate)
{
    auto s = dsp::PredictionEngine::forControls (amount * 0.01f, room, start, listen > 0.5f, rate);
    s.learntVoicePower = voicePower > 0.5f;
    s.linked = link > 0.5f;
    return s;
}
} // namespace

Chain::Chain (const ParameterLookup& parameter)
    : stage (stageControls (parameter)), amountParam (parameter (ID::amount)), roomParam (parameter (ID::room)),
      startParam (parameter (ID::start)), listenParam (parameter (ID::listen)), engineParam (parameter (ID::engine)),
      linkParam (parameter (ID::link)), voicePowerParam (parameter (ID::voicePower))
{
}

void Chain::prepare (double newSampleRate)
{
    stage.prepare (newSampleRate);

    rate = newSampleRate;
    classic.prepare (rate);
    readoutSmoothed = 0.0f;
    inputPeakHold = 0.0f;

    roomEstimator.prepare (rate);
    roomHeard.store (0.0f);
    roomHeardTrusted.store (false);

    // The prediction engine is prepared whether it is on or not, so that switching to it while
    // audio plays allocates nothing.
    prediction.prepare (rate, 2, predictionSettings (rate));
    prediction.predictWith (offlineFilters);
    prediction.predictJointWith (offlineFilters != nullptr ? offlineJointFilters : nullptr);
    predicting = engineParam->load() > 0.5f;
    switchPosition = -1;
    predictionFrames = 0;
    samplesHeard = 0;
    for (auto& s : switchScratch)
        s.assign ((size_t) switchFade, 0.0f);
}

void Chain::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int channels, int latency)
{
    juce::ScopedNoDenormals noDenormals;

    // Offline hosts send blocks longer than the bypass delay rings: cut them so that the bypass
    // signal stays the input delayed by the latency. The engine does not care where blocks end.
    const int total = buffer.getNumSamples();
    const int longest = 65536 - juce::jlimit (0, 32768, latency);
    if (total <= longest)
    {
        processChunk (buffer, midi, channels, latency);
        return;
    }
    for (int start = 0; start < total; start += longest)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (longest, total - start));
        processChunk (chunk, midi, channels, latency);
    }
}

void Chain::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int channels, int latency)
{
    // The stage keeps two channels' state: a third and later pass through untouched.
    const int main = std::clamp (std::min (channels, buffer.getNumChannels()), 0, 2);
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), main, buffer.getNumSamples());
    stage.processBlock (view, buffer, midi, latency,
                        [this, channels] (juce::AudioBuffer<float>& b, juce::MidiBuffer&) { processMain (b, channels); });
}

void Chain::processMain (juce::AudioBuffer<float>& buffer, int inputChannels)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = std::min (inputChannels, buffer.getNumChannels());
    if (n <= 0 || ! classic.isPrepared())
        return;

    const int channels = std::min (n, 2);
    const float amount = amountParam->load (std::memory_order_relaxed) * 0.01f;
    const float room = roomParam->load (std::memory_order_relaxed);
    const bool listen = listenParam->load (std::memory_order_relaxed) > 0.5f;

    const float startMs = startParam->load (std::memory_order_relaxed);
    classic.setStart (startMs);

    const int numSamples = buffer.getNumSamples();
    float* const data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    // The room is learnt from what the engine hears, before the engine replaces it in place.
    roomEstimator.process (data, channels, numSamples);
    roomHeard.store (roomEstimator.estimateSeconds(), std::memory_order_relaxed);
    roomHeardTrusted.store (roomEstimator.isConfident(), std::memory_order_relaxed);

    // A change of engine starts a switch: the engine switched to starts from silence (the classic
    // one afresh, the prediction with the filters it learnt before), runs until its output is
    // whole, and is then faded in.
    const bool wantPrediction = engineParam->load (std::memory_order_relaxed) > 0.5f;
    if (samplesHeard == 0)
        predicting = wantPrediction; // nothing heard since prepare (hosts that send their values
                                     // with the first block): no switch to make
    if (switchPosition < 0 && wantPrediction != predicting)
    {
        switchPosition = 0;
        if (wantPrediction)
            prediction.restartStream();
        else
            classic.restart();
    }
    if (predicting || switchPosition >= 0)
    {
        const auto s = dsp::PredictionEngine::forControls (amount, room, startMs, listen, rate);
        prediction.setControls (s.focus, s.taps, s.delay, s.listen);
        prediction.setTail (s.tailFocus, s.tailRoom);
        prediction.setVoiceGain (s.voiceGain);
        prediction.setLinked (linkParam->load (std::memory_order_relaxed) > 0.5f);
        prediction.setLearntVoicePower (voicePowerParam->load (std::memory_order_relaxed) > 0.5f);
    }

    float peak = 0.0f;
    if (switchPosition >= 0)
        peak = runSwitch (data, channels, numSamples, amount, room, listen);
    else if (predicting)
        peak = runPrediction (data, channels, numSamples);
    else
        peak = runClassic (data, channels, numSamples, amount, room, listen);

    // Peak hold with a 0.3 s time constant, decayed once per block.
    inputPeakHold = std::max (std::exp ((float) numSamples / (-0.3f * (float) rate)) * inputPeakHold, peak);
    signalPresent.exchange (inputPeakHold > 0.0003f);
    blockCount.fetch_add (1);
    samplesHeard += numSamples;
}
float Chain::runClassic (float* const* data, int channels, int numSamples, float amount, float room, bool listen)
{
    dsp::ClassicEngine::Readout readout { inputPeakHold > 0.0003f, readoutSmoothed, 0 };
    const float peak = classic.process (data, channels, numSamples, amount, room, listen, readout);
    readoutSmoothed = readout.smoothed;
    if (readout.frames > 0)
        reductionDb.exchange (readoutSmoothed);
    return peak;
}

float Chain::runPrediction (float* const* data, int channels, int numSamples, bool readout)
{
    float peak = 0.0f;
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (std::abs (dsp::saneSample (data[k][i])), peak);

    prediction.process (data, channels, numSamples);

    // The readout takes one step of its smoothing per frame, as with the classic engine, towards
    // the reduction of the block's last frame.
    const auto frames = prediction.frameCount();
    for (auto f = std::max (predictionFrames, frames - 64); readout && f < frames; ++f)
    {
        const float target = inputPeakHold > 0.0003f ? prediction.frameReductionDb() : 0.0f;
        readoutSmoothed = dsp::ClassicEngine::followReadout (readoutSmoothed, target);
    }
    if (readout && frames != predictionFrames)
        reductionDb.exchange (readoutSmoothed);
    predictionFrames = frames;
    return peak;
}

float Chain::runSwitch (float* const* data, int channels, int numSamples, float amount, float room, bool listen)
{
    float peak = 0.0f;
    for (int i = 0; i < numSamples;)
    {
        if (switchPosition < 0)
        {
            // The switch ended inside this block: the rest is the new engine's alone.
            float* const rest[2] = { data[0] + i, channels > 1 ? data[1] + i : nullptr };
            const int n = numSamples - i;
            return std::max (peak, predicting ? runPrediction (rest, channels, n) : runClassic (rest, channels, n, amount, room, listen));
        }
        const int n = std::min ({ numSamples - i, switchFade, switchWarmUp + switchFade - switchPosition });
        float* const heard[2] = { data[0] + i, channels > 1 ? data[1] + i : nullptr };
        float* const predicted[2] = { switchScratch[0].data(), switchScratch[1].data() };
        for (int k = 0; k < channels; ++k)
            std::copy (heard[k], heard[k] + n, predicted[k]);
        peak = std::max (peak, runClassic (heard, channels, n, amount, room, listen));
        runPrediction (predicted, channels, n, false); // the classic engine gives the readout meanwhile

        // Linear, sample by sample: the two outputs are the same audio a frame late, mostly alike,
        // so their sum keeps its level through the fade.
        for (int m = 0; m < n; ++m)
        {
            const int t = switchPosition + m - switchWarmUp;
            const float in = t < 0 ? 0.0f : (float) (t + 1) * (1.0f / (float) switchFade);
            const float toPrediction = predicting ? 1.0f - in : in;
            for (int k = 0; k < channels; ++k)
                heard[k][m] += (predicted[k][m] - heard[k][m]) * toPrediction;
        }
        switchPosition += n;
        i += n;
        if (switchPosition >= switchWarmUp + switchFade)
        {
            switchPosition = -1;
            predicting = ! predicting;
        }
    }
    return peak;
}

dsp::PredictionEngine::Settings Chain::predictionSettings (double atRate) const
{
    return settingsOf (amountParam->load(), roomParam->load(), startParam->load(), listenParam->load(), voicePowerParam->load(),
                       linkParam->load(), atRate);
}

dsp::PredictionEngine::Settings Chain::predictionSettings (const ParameterLookup& parameter, double atRate)
{
    const auto value = [&parameter] (const char* id) { return parameter (id)->load(); };
    return settingsOf (value (ID::amount), value (ID::room), value (ID::start), value (ID::listen), value (ID::voicePower),
                       value (ID::link), atRate);
}
} // namespace core
