// SPDX-License-Identifier: MIT
#include "RenderCore.h"

#include <cmath>

#include "dsp/ClassicEngine.h"
#include "dsp/PredictionEngine.h"
#include "plugin/Channels.h"
#include "plugin/Parameters.h"

namespace render
{

void setControls (LumAudioProcessor& processor, const ControlValues& values)
{
    for (const auto& [id, value] : values)
    {
        auto* param = processor.parameters.getParameter (id);
        if (param == nullptr)
            throw ControlError { "no control " + id };
        const auto& range = param->getNormalisableRange();
        if (! (value >= range.start && value <= range.end))
            throw ControlError { param->getName (64) + " must lie between " + juce::String (range.start) + " and "
                                 + juce::String (range.end) + ", not " + juce::String (value) };
        param->setValueNotifyingHost (range.convertTo0to1 (value));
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

std::mutex& RenderCore::constructionLock()
{
    static std::mutex lock;
    return lock;
}

RenderCore::RenderCore (double sampleRate, int channelCount, const ControlValues& values, int blockLength, Reader ahead)
    : readAhead (std::move (ahead)), channels (channelCount), blockSize (blockLength)
{
    {
        const std::scoped_lock lock (constructionLock());
        product = std::make_unique<LumAudioProcessor>();
    }
    if (! useChannels (*product, channels))
        throw ControlError { "the plug-in refused " + juce::String (channels) + " channels" };
    setControls (*product, values);
    product->setRateAndBufferSizeDetails (sampleRate, blockSize);
    if (readAhead)
    {
        offline = std::make_unique<dsp::OfflinePrediction> (sampleRate, channels, product->predictionSettings (sampleRate));
        product->predictWith (offline->filters());
        aheadBuffer.setSize (channels, 4096);
    }
    product->prepareToPlay (sampleRate, blockSize);
    latencySamples = product->getLatencySamples();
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
        const auto framesNeeded = dsp::PredictionEngine::framesAfter (fed + n, product->getSampleRate()) + 1;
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
    product->processBlock (view, midi);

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
