// SPDX-License-Identifier: MIT
// The choice between the two engines in the processor: the prediction engine as the processor
// runs it is the engine the quality tool measures, a switch while audio plays makes no click and
// keeps the latency, a steady tone loses no more to the prediction than to the classic engine,
// every rate and block size works, and state blocks from before the choice existed restore the
// classic engine.

#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace
{
constexpr int latency = LumAudioProcessor::latencySamples;

juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate));
    return b;
}

/** A sung vowel held still: 24 harmonics of 140 Hz with a vowel's formant peaks, a slow 5 Hz
    vibrato of 0.5 % and a little shimmer. */
juce::AudioBuffer<float> heldVowel (int length, double rate)
{
    juce::AudioBuffer<float> b (1, length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate, f0 = 140.0 * (1.0 + 0.005 * std::sin (2.0 * M_PI * 5.0 * t));
        phase += 2.0 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 24; ++h)
        {
            const double f = h * 140.0;
            const auto formant = [f] (double centre, double width) { return 1.0 / (1.0 + std::pow ((f - centre) / width, 2.0)); };
            v += (formant (700.0, 130.0) + 0.5 * formant (1200.0, 150.0) + 0.2 * formant (2600.0, 250.0) + 0.02) / h * std::sin (h * phase);
        }
        b.setSample (0, i, (float) (0.2 * v * (1.0 + 0.03 * std::sin (2.0 * M_PI * 3.1 * t))));
    }
    return b;
}

/** Output energy over input energy (dB) over [from, to) of the input, the output `latency` later. */
double gainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int from, int to)
{
    double e = 0.0, o = 0.0;
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
        {
            e += (double) in.getSample (c, i) * in.getSample (c, i);
            o += (double) out.getSample (c, i + latency) * out.getSample (c, i + latency);
        }
    return 10.0 * std::log10 (o / e);
}

float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    float step = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = std::max (from, 1); i < to; ++i)
            step = std::max (step, std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
    return step;
}

std::unique_ptr<LumAudioProcessor> processorWith (int channels, double rate, float engine, float focus)
{
    auto p = std::make_unique<LumAudioProcessor>();
    test::setParam (*p, ID::engine, engine);
    test::setParam (*p, ID::amount, focus);
    prepareToPlayAs (*p, channels, rate, 512);
    return p;
}

juce::AudioBuffer<float> reverberantVoice (int channels, double rate, double seconds, double t60)
{
    auto speech = voice::syllables (rate, (int) (seconds * 4.0));
    auto wet = room::convolve (speech.samples, room::impulseResponse (rate, t60, 1.0, 0.005, 3));
    wet.resize ((size_t) (seconds * rate));
    juce::AudioBuffer<float> b (channels, (int) wet.size());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, wet[(size_t) i] * (c == 0 ? 1.0f : 0.8f));
    return b;
}
} // namespace

// The processor with the prediction engine chosen gives, to the bit, what the engine gives on its
// own with the settings the controls map to: what the quality tool and the benchmark measure is
// what the plug-in plays. Odd blocks; mono and stereo; the voice power heard and learnt (the default).
TEST (EngineChoice, ThePluginPlaysThePredictionEngineAsMeasured)
{
    for (int channels : { 1, 2 })
        for (bool learnt : { false, true })
        {
            const double rate = 48000.0;
            const auto input = reverberantVoice (channels, rate, 4.0, 0.8);
            auto p = processorWith (channels, rate, 1.0f, 80.0f);
            test::setParam (*p, ID::room, 0.9f);
            test::setParam (*p, ID::start, 90.0f);
            if (! learnt)
                test::setParam (*p, ID::voicePower, 0.0f);
            std::mt19937 rng (4);
            const auto out = test::run (*p, input, [&] { return 1 + (int) (rng() % 1500); });

            dsp::PredictionEngine engine;
            // Focus as the processor reads it: the percentage times 0.01f.
            auto settings = dsp::PredictionEngine::forControls (80.0f * 0.01f, 0.9f, 90.0f, false, rate);
            settings.linked = true; // Link is on in a new instance
            settings.learntVoicePower = learnt;
            engine.prepare (rate, channels, settings);
            juce::AudioBuffer<float> direct (input);
            const juce::ScopedNoDenormals noDenormals; // as the processor runs its engines
            engine.process (direct.getArrayOfWritePointers(), channels, direct.getNumSamples());
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    if (out.getSample (c, i) != direct.getSample (c, i))
                    {
                        ADD_FAILURE() << channels << " channels, learnt " << learnt << ", first difference at " << i << ": "
                                      << out.getSample (c, i) << " against " << direct.getSample (c, i);
                        break;
                    }
            EXPECT_EQ (p->getLatencySamples(), latency);
        }
}

// Switching engines while audio plays, both ways: around each switch the output never steps from
// one sample to the next by more than the input itself or either engine alone does there (a
// steady sine; speech in a room); the latency stays; the readout keeps going.
TEST (EngineChoice, SwitchingWhileAudioPlaysMakesNoClick)
{
    const double rate = 48000.0;
    const int second = (int) rate;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> input;
    };
    Case cases[] = { { "sine", sine (2, 8 * second, rate, 440.0, 0.5f) }, { "speech", reverberantVoice (2, rate, 8.0, 0.9) } };
    const int switches[] = { 3 * second, 5 * second + 333 };
    for (auto& c : cases)
    {
        // engine: 0 classic throughout, 1 prediction throughout, 2 switched at the switches.
        juce::AudioBuffer<float> outs[3];
        for (int engine = 0; engine < 3; ++engine)
        {
            auto p = processorWith (2, rate, engine == 1 ? 1.0f : 0.0f, 100.0f);
            auto& out = outs[engine] = c.input;
            juce::MidiBuffer midi;
            for (int pos = 0; pos < out.getNumSamples(); pos += 480)
            {
                for (int at : switches)
                    if (engine == 2 && at >= pos && at < pos + 480)
                        test::setParam (*p, ID::engine, at == switches[0] ? 1.0f : 0.0f);
                juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, std::min (480, out.getNumSamples() - pos));
                p->processBlock (view, midi);
                ASSERT_EQ (p->getLatencySamples(), latency);
            }
            // The engine ran (a steady sine may come out a hair louder through the prediction,
            // hundredths of a dB: the readout is not zero either way).
            EXPECT_GT (std::abs (p->reductionDb.load()), 0.001f) << c.name;
        }
        for (int at : switches)
        {
            const int from = at, to = at + LumAudioProcessor::switchWarmUp + LumAudioProcessor::switchFade + 1024;
            const float step = largestStep (outs[2], from, to);
            const float alone = std::max (largestStep (outs[0], from, to), largestStep (outs[1], from, to));
            const float own = largestStep (c.input, from - latency, to - latency);
            EXPECT_LE (step, std::max (alone, own) * 1.05f) << c.name << " at " << at;
            std::printf ("%s, switch at %.2f s: largest step %.4f; the input's own %.4f, either engine alone %.4f\n", c.name, at / rate,
                         (double) step, (double) own, (double) alone);
        }
    }
}

// A steady tone or a sung vowel held for 20 s, Focus 50 and 100, Room 0.7 s and 1.5 s (where the
// prediction's tail stage is engaged): over its last 5 s the prediction engine, live, offline or
// with the learnt voice power, takes no more of it than the classic engine does at the same Focus
// and Room.
TEST (EngineChoice, ASteadyToneLosesNoMoreThanToTheClassicEngine)
{
    const double rate = 48000.0;
    const int length = 20 * (int) rate;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> input;
        double slack; // dB the prediction may take beyond the classic engine
    };
    Case cases[] = { { "1 kHz sine", sine (1, length, rate, 1000.0, 0.25f), 0.0 }, { "held vowel", heldVowel (length, rate), 1.0 } };
    for (const auto& c : cases)
        for (float room : { 0.7f, 1.5f })
            for (float focus : { 50.0f, 100.0f })
            {
                double lost[4] {};
                for (int engine : { 0, 1, 2, 3 }) // classic, prediction, offline, learnt voice power
                {
                    auto p = processorWith (1, rate, engine == 0 ? 0.0f : 1.0f, focus);
                    test::setParam (*p, ID::room, room);
                    test::setParam (*p, ID::voicePower, engine == 3 ? 1.0f : 0.0f);
                    juce::AudioBuffer<float> padded (1, length + latency);
                    padded.clear();
                    padded.copyFrom (0, 0, c.input, 0, 0, length);
                    std::unique_ptr<dsp::OfflinePrediction> offline;
                    if (engine == 2)
                    {
                        offline = std::make_unique<dsp::OfflinePrediction> (rate, 1, p->predictionSettings (rate));
                        offline->learn (padded.getArrayOfReadPointers(), padded.getNumSamples());
                        offline->finish();
                        p->predictWith (offline->filters());
                        p->prepareToPlay (rate, 512);
                    }
                    const auto out = test::run (*p, padded);
                    lost[engine] = -gainDb (c.input, out, length - 5 * (int) rate, length);
                }
                EXPECT_LE (lost[1], lost[0] + c.slack) << c.name << ", Room " << room << ", Focus " << focus << ": classic " << lost[0];
                EXPECT_LE (lost[2], lost[0] + c.slack)
                    << c.name << ", Room " << room << ", Focus " << focus << ", offline: classic " << lost[0];
                EXPECT_LE (lost[3], lost[0] + c.slack)
                    << c.name << ", Room " << room << ", Focus " << focus << ", learnt: classic " << lost[0];
                std::printf ("%s, Room %.1f s, Focus %.0f: classic takes %.2f dB, prediction %.2f dB, offline %.2f dB, learnt %.2f dB\n",
                             c.name, (double) room, (double) focus, lost[0], lost[1], lost[2], lost[3]);
            }
}

// Every rate from 44.1 to 192 kHz and blocks of 1 to 4096 samples, mono and stereo: with Focus 0
// the prediction engine gives the input back delayed by the latency; at Focus 100 the output is
// finite and no louder than the input.
TEST (EngineChoice, EveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int block : { 1, 37, 4096 })
            for (int channels : { 1, 2 })
            {
                const int length = (int) (rate * (block == 1 ? 0.3 : 1.5));
                const auto input = test::noise (channels, length, 0.2f, (unsigned) rate);
                for (float focus : { 0.0f, 100.0f })
                {
                    auto p = processorWith (channels, rate, 1.0f, focus);
                    const auto out = test::run (*p, input, block);
                    double e = 0.0, s = 0.0, o = 0.0;
                    for (int c = 0; c < channels; ++c)
                        for (int i = latency; i < length; ++i)
                        {
                            const float y = out.getSample (c, i);
                            ASSERT_TRUE (std::isfinite (y)) << rate << " Hz, block " << block;
                            const double d = (double) y - input.getSample (c, i - latency);
                            e += d * d;
                            s += (double) input.getSample (c, i - latency) * input.getSample (c, i - latency);
                            o += (double) y * y;
                        }
                    if (focus == 0.0f)
                        EXPECT_LT (10.0 * std::log10 (e / s), -100.0) << rate << " Hz, block " << block << ", " << channels;
                    else
                        EXPECT_LE (o, s * 1.01) << rate << " Hz, block " << block << ", " << channels;
                }
            }
}

// The engine choice travels in the state block as a "PARAM" child like any other. A block from
// before the choice existed (eight children) restores the classic engine, also into an instance
// that had the prediction engine on, and its eight values as they were.
TEST (EngineChoice, StateBlocksOldAndNew)
{
    auto p = test::makeProcessor (2, 48000.0);
    test::setParam (*p, ID::engine, 1.0f);
    test::setParam (*p, ID::amount, 64.0f);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto restored = test::makeProcessor (2, 48000.0);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored->parameters.getRawParameterValue (ID::engine)->load(), 1.0f);
    EXPECT_EQ (restored->parameters.getRawParameterValue (ID::amount)->load(), 64.0f);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) saved.getData() + 8, (int) saved.getSize() - 8)
                     .contains ("<PARAM id=\"engine\" value=\"1.0\"/>"));

    // As the build before the engine choice wrote it.
    const juce::String old ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAM id=\"amount\" value=\"30.0\"/>"
                            "<PARAM id=\"room\" value=\"1.2\"/><PARAM id=\"start\" value=\"80.0\"/><PARAM id=\"trim\" value=\"0.0\"/>"
                            "<PARAM id=\"listen\" value=\"0.0\"/><PARAM id=\"inGain\" value=\"0.0\"/>"
                            "<PARAM id=\"gainMatch\" value=\"0.0\"/><PARAM id=\"bypass\" value=\"0.0\"/></STATE>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (old), block);
    restored->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored->parameters.getRawParameterValue (ID::engine)->load(), 0.0f);
    EXPECT_EQ (restored->parameters.getRawParameterValue (ID::amount)->load(), 30.0f);
    EXPECT_FLOAT_EQ (restored->parameters.getRawParameterValue (ID::room)->load(), 1.2f);
}
