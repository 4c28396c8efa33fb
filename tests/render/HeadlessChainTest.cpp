// SPDX-License-Identifier: MIT
// The renderer and the module play the plug-in's chain without the processor, with the parameters'
// values held by core::ParameterValues: what they hold and what the chain plays must be what the
// processor holds and plays, to the bit, or a render would no longer equal the plug-in.

#include "render/RenderCore.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
/** As a host sets a parameter (and as the renderer set the processor's). */
void hostSets (LumAudioProcessor& processor, const juce::String& id, float v)
{
    auto* param = processor.parameters.getParameter (id);
    param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (v));
}

std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

/** Values a host or a command line may set: the ends, the default, the grid's points and values
    between them, a table of random ones. */
std::vector<float> valuesFor (const core::ParameterEntry& p)
{
    std::vector<float> values { p.start, p.end, p.defaultValue };
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> anywhere (p.start, p.end);
    for (int i = 0; i < 60; ++i)
        values.push_back (anywhere (rng));
    for (float v = p.start; v <= p.end; v += (p.end - p.start) / 37.0f)
        values.push_back (v + p.interval * 0.49f < p.end ? v + p.interval * 0.49f : v);
    return values;
}
} // namespace

TEST (HeadlessChain, ParameterValuesHoldWhatTheProcessorsParametersHold)
{
    LumAudioProcessor processor;
    core::ParameterValues values;
    ASSERT_EQ ((size_t) processor.getParameters().size(), core::parameterTable.size());

    for (const auto& parameter : core::parameterTable)
    {
        SCOPED_TRACE (parameter.id);
        auto* param = processor.parameters.getParameter (parameter.id);
        ASSERT_NE (param, nullptr);
        const auto reported = [param] { return param->getNormalisableRange().convertFrom0to1 (param->getValue()); };

        // A new instance's values, before anything is set.
        EXPECT_EQ (bitsOf (values.find (parameter.id)->load()), bitsOf (processor.parameters.getRawParameterValue (parameter.id)->load()));
        EXPECT_EQ (bitsOf (values.reported (parameter.id)), bitsOf (reported()));

        for (const float v : valuesFor (parameter))
        {
            SCOPED_TRACE (v);
            hostSets (processor, parameter.id, v);
            values.set (parameter, v);
            EXPECT_EQ (bitsOf (values.find (parameter.id)->load()),
                       bitsOf (processor.parameters.getRawParameterValue (parameter.id)->load()));
            EXPECT_EQ (bitsOf (values.reported (parameter.id)), bitsOf (reported()));
        }
    }
    EXPECT_EQ (values.find ("noSuchParameter"), nullptr);
}

TEST (HeadlessChain, TheRenderersChainPlaysWhatTheProcessorPlays)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        render::ControlValues first, then; // `then` is set halfway, between blocks
    };
    const Case cases[] = {
        { "classic defaults", 1, 44100.0, {}, {} },
        { "classic, gains, Listen", 2, 48000.0, { { ID::inGain, 6.3f }, { ID::trim, -2.05f }, { ID::listen, 1.0f } }, {} },
        { "gain match, then bypass", 2, 44100.0, { { ID::gainMatch, 1.0f }, { ID::amount, 83.27f } }, { { ID::bypass, 1.0f } } },
        { "predict, linked", 2, 48000.0, { { ID::engine, 1.0f }, { ID::room, 1.137f } }, { { ID::link, 0.0f } } },
        { "predict, the power heard, then learnt",
          1,
          96000.0,
          { { ID::engine, 1.0f }, { ID::voicePower, 0.0f } },
          { { ID::voicePower, 1.0f }, { ID::start, 57.4f } } },
        { "classic, then a switch to predict", 2, 44100.0, { { ID::room, 0.43f } }, { { ID::engine, 1.0f } } },
        { "predict, then a switch to classic", 1, 48000.0, { { ID::engine, 1.0f } }, { { ID::engine, 0.0f }, { ID::amount, 12.0f } } },
    };
    constexpr int block = 512, blocks = 96;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto input = test::noise (c.channels, block * blocks, 0.2f, 11);
        for (int i = 0; i < input.getNumSamples(); ++i)
            if ((i / 9000) % 3 == 2) // gaps, where the tail and the readouts have work to do
                for (int ch = 0; ch < c.channels; ++ch)
                    input.setSample (ch, i, input.getSample (ch, i) * 0.01f);

        auto processor = std::make_unique<LumAudioProcessor>();
        ASSERT_TRUE (useChannels (*processor, c.channels));
        for (const auto& [id, v] : c.first)
            hostSets (*processor, id, v);
        processor->setRateAndBufferSizeDetails (c.rate, block);
        processor->prepareToPlay (c.rate, block);

        render::RenderCore core (c.rate, c.channels, c.first, block);
        ASSERT_EQ (core.latency(), processor->getLatencySamples());

        juce::AudioBuffer<float> played (input), rendered (c.channels, input.getNumSamples() + core.latency());
        int out = 0;
        const render::RenderCore::Writer collect = [&] (const juce::AudioBuffer<float>& b, int start, int count)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                rendered.copyFrom (ch, out, b, ch, start, count);
            out += count;
        };
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == blocks / 2)
            {
                for (const auto& [id, v] : c.then)
                    hostSets (*processor, id, v);
                render::setControls (core.parameters(), c.then);
            }
            juce::AudioBuffer<float> view (played.getArrayOfWritePointers(), c.channels, b * block, block);
            processor->processBlock (view, midi);
            const float* from[2] = { input.getReadPointer (0, b * block), input.getReadPointer (c.channels - 1, b * block) };
            core.push (from, block, collect);
        }

        // The renderer takes the latency off the front: its output is the processor's, a latency early.
        const int compared = input.getNumSamples() - core.latency();
        ASSERT_EQ (out, compared);
        int differing = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < compared; ++i)
                differing += bitsOf (rendered.getSample (ch, i)) != bitsOf (played.getSample (ch, i + core.latency()));
        EXPECT_EQ (differing, 0) << "samples that differ";
    }
}
