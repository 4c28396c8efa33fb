// SPDX-License-Identifier: MIT
#include "RenderCore.h"

#include <cmath>

#include "dsp/ClassicEngine.h"
#include "dsp/PredictionEngine.h"

namespace render
{

void setControls (core::ParameterValues& parameters, const ControlValues& values)
{
    for (const auto& [id, value] : values)
    {
        const auto* param = core::findParameter (id.toStdString());
        if (param == nullptr)
            throw ControlError { "no control " + id };
        if (! (value >= param->start && value <= param->end))
            throw ControlError { juce::String (param->name) + " must lie between " + juce::String (param->start) + " and "
                                 + juce::String (param->end) + ", not " + juce::String (value) };
        parameters.set (*param, value);
    }
}

float roomForRender (const FileRoomEstimate& estimate, bool classicEngine)
{
    // The classic engine sounds best with a Room a fifth shorter than the room it is in. Not sure:
    // the estimate of a few decays still beats any fixed guess; with fewer, a short Room, since
    // one too long harms more than one too short.
    const float t60 = estimate.seconds ? *estimate.seconds : estimate.roomToUse;
    return juce::jlimit (0.2f, 3.0f, classicEngine ? dsp::ClassicEngine::roomForEstimate (t60) : t60);
}

bool choosesClassic (const ControlValues& values)
{
    const auto engine = values.find (ID::engine);
    return engine == values.end() || engine->second < 0.5f;
}

RenderCore::RenderCore (double rate, int channelCount, const ControlValues& controls, int blockLength, Reader ahead)
    : readAhead (std::move (ahead)), sampleRate (rate), channels (channelCount), blockSize (blockLength)
{
    // The plug-in takes a mono or a stereo bus.
    if (channels != 1 && channels != 2)
        throw ControlError { "the plug-in refused " + juce::String (channels) + " channels" };
    setControls (values, controls);
    chain = std::make_unique<core::Chain> (values.lookup());
    if (readAhead)
    {
        offline = std::make_unique<dsp::OfflinePrediction> (sampleRate, channels, chain->predictionSettings (sampleRate));
        chain->predictWith (offline->filters(), offline->jointFilters());
        aheadBuffer.setSize (channels, 4096);
    }
    chain->prepare (sampleRate);
    latencySamples = core::Chain::latencySamples;
    block.setSize (channels, blockSize);
    block.clear();
}

RenderCore::~RenderCore() = default;

void RenderCore::push (const float* const* input, int count, const Writer& output)
{
    jassert (! finished);
    for (int done = 0; done < count;)
    {
        const int take = std::min (count - done, blockSize - filled);
        // NaN and infinite samples are silence here, as the engines take them; the bypass, which
        // passes the host's input through untouched, would otherwise hand them back to the caller.
        for (int c = 0; c < channels; ++c)
        {
            auto* to = block.getWritePointer (c, filled);
            for (int i = 0; i < take; ++i)
                to[i] = std::isfinite (input[c][done + i]) ? input[c][done + i] : 0.0f;
        }
        filled += take;
        done += take;
        read += take;
        if (filled == blockSize)
            playBlock (blockSize, output);
    }
}

void RenderCore::finish (const Writer& output)
{
    // Full blocks throughout, as a host plays them (the last input padded with silence); the last
    // block only as long as the latency still needs.
    finished = true;
    while (fed < read + latencySamples)
        playBlock ((int) std::min<juce::int64> (blockSize, read + latencySamples - fed), output);
}

void RenderCore::playBlock (int n, const Writer& output)
{
    if (offline != nullptr)
    {
        // Learn until the filters of the frames this block reaches are solved (or the recording
        // has ended); what lies behind the frames the render is at goes.
        const auto framesNeeded = dsp::PredictionEngine::framesAfter (fed + n, sampleRate) + 1;
        while (offline->framesSolved() < framesNeeded)
        {
            const int r = readAhead (aheadBuffer, aheadBuffer.getNumSamples());
            if (r == 0)
            {
                offline->finish();
                break;
            }
            offline->learn (aheadBuffer.getArrayOfReadPointers(), r);
        }
        offline->release (std::max<juce::int64> (0, framesNeeded - 8));
    }
    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
    chain->process (view, midi, channels, latencySamples);

    // The first `latency` output samples precede the input's first sample.
    const auto skip = (int) juce::jlimit<juce::int64> (0, n, latencySamples - fed);
    const auto keep = (int) std::min<juce::int64> (n - skip, read - written);
    if (keep > 0)
    {
        output (view, skip, keep);
        written += keep;
    }
    fed += n;
    block.clear();
    filled = 0;
}
} // namespace render
