// SPDX-License-Identifier: MIT
// Golden renders: a few seconds of fixed input (voice-like syllables in a synthetic room) through
// the renderer's own processing, for each engine and mode (classic; predict live, offline, with
// the learnt voice power live and offline), mono and stereo, at 16, 44.1, 48 and 96 kHz, and for
// each transform the machine offers. Each output's bytes are hashed and compared with
// tests/render/golden-renders.txt.
//
// A change that means to alter renders regenerates that file on purpose, and says so in its
// commit: bash scripts/update-golden-renders.sh (it runs this test with QUELM_GOLDEN_WRITE set).
// A change that does not mean to must leave every hash as it is.

#include "dsp/RealTransform.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "plugin/Parameters.h"
#include "render/RenderCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
const char* goldenFile() { return QUELM_GOLDEN_RENDERS; }

/** The fixed input: four syllables in a 0.9 s room; the second channel the same voice through
    another room, quieter. */
juce::AudioBuffer<float> material (double rate, int channels)
{
    const auto dry = voice::syllables (rate, 4).samples;
    juce::AudioBuffer<float> input (channels, (int) dry.size());
    for (int c = 0; c < channels; ++c)
    {
        const auto wet = room::convolve (dry, room::impulseResponse (rate, 0.9, 1.0, 0.005, 11u + (unsigned) c));
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, (c == 0 ? 0.5f : 0.4f) * wet[(size_t) i]);
    }
    return input;
}

struct Case
{
    const char* name;
    render::ControlValues values;
    bool offline;
};

const std::vector<Case>& cases()
{
    // The voice power is given where it matters: a new instance's default is not the power heard.
    static const std::vector<Case> all {
        { "classic", { { ID::amount, 80.0f }, { ID::room, 0.9f } }, false },
        { "predict", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 0.0f } }, false },
        { "predict-offline", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 0.0f } }, true },
        { "predict-learnt", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 1.0f } }, false },
        { "predict-offline-learnt", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 1.0f } }, true },
        // Stereo offline, linked (the default) and apart.
        { "predict-offline-apart", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 0.0f }, { ID::link, 0.0f } }, true },
        // A Room long enough for the tail stage and the voice gain.
        { "predict-learnt-long", { { ID::engine, 1.0f }, { ID::amount, 100.0f }, { ID::voicePower, 1.0f }, { ID::room, 1.2f } }, false },
    };
    return all;
}

/** FNV-1a, 64 bits, over the output's float samples, channel by channel. */
std::string hashOf (const juce::AudioBuffer<float>& b)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (b.getReadPointer (c));
        for (size_t i = 0; i < (size_t) b.getNumSamples() * sizeof (float); ++i)
            h = (h ^ bytes[i]) * 0x100000001b3ull;
    }
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

/** `input` rendered as quelm-render renders a file of it (blocks of 512, latency removed). */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, const Case& c)
{
    const int channels = input.getNumChannels(), length = input.getNumSamples();
    int aheadAt = 0;
    render::RenderCore::Reader ahead;
    if (c.offline)
        ahead = [&] (juce::AudioBuffer<float>& buffer, int count)
        {
            const int n = std::min (count, length - aheadAt);
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, input, ch, aheadAt, n);
            aheadAt += n;
            return n;
        };
    render::RenderCore core (rate, channels, c.values, 512, ahead);
    juce::AudioBuffer<float> out (channels, length);
    int at = 0;
    const render::RenderCore::Writer write = [&] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, at, block, ch, start, count);
        at += count;
    };
    core.push (input.getArrayOfReadPointers(), length, write);
    core.finish (write);
    EXPECT_EQ (at, length) << c.name << ": the output is not the input's length";
    return out;
}

using Hashes = std::map<std::string, std::string>; // "transform case-rate-channels" -> hash

Hashes readGolden()
{
    Hashes h;
    std::ifstream in (goldenFile());
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string transform, name, hash;
        if (fields >> transform >> name >> hash)
            h[transform + " " + name] = hash;
    }
    return h;
}

Hashes renderAll()
{
    Hashes h;
    std::vector<std::pair<std::string, dsp::RealTransform::Engine>> transforms { { "juce", dsp::RealTransform::Engine::juce } };
    if (dsp::RealTransform::fftwAvailable())
        transforms.insert (transforms.begin(), { "fftw", dsp::RealTransform::Engine::fftw });
    for (const auto& [transformName, transform] : transforms)
    {
        dsp::RealTransform::preferEngine (transform);
        for (const double rate : { 16000.0, 44100.0, 48000.0, 96000.0 })
            for (const int channels : { 1, 2 })
            {
                const auto input = material (rate, channels);
                for (const auto& c : cases())
                    h[transformName + " " + c.name + "-" + std::to_string ((int) rate) + "-" + std::to_string (channels)] = hashOf (
                        render (input, rate, c));
            }
    }
    dsp::RealTransform::preferEngine ({});
    return h;
}
} // namespace

TEST (GoldenRenders, EveryEngineModeRateAndLayoutRendersTheCommittedBytes)
{
    if (! QUELM_GOLDEN_BUILD)
        GTEST_SKIP() << "the golden renders are the release build's; this build (sanitizers, another compiler "
                        "or build type) rounds differently";
    const auto rendered = renderAll();
    if (const char* target = std::getenv ("QUELM_GOLDEN_WRITE"); target != nullptr && *target != 0)
    {
        std::ofstream out (target);
        out << "# Golden renders: transform, case-rate-channels, FNV-1a of the output's float samples.\n"
               "# Written by scripts/update-golden-renders.sh; see tests/render/GoldenRenderTest.cpp.\n";
        for (const auto& [key, hash] : rendered)
            out << key << " " << hash << "\n";
        ASSERT_TRUE (out.good()) << "could not write " << target;
        return;
    }
    const auto golden = readGolden();
    ASSERT_FALSE (golden.empty()) << "no golden renders in " << goldenFile();
    for (const auto& [key, hash] : rendered)
    {
        const auto it = golden.find (key);
        if (it == golden.end())
            ADD_FAILURE() << key << ": no golden render committed (run scripts/update-golden-renders.sh)";
        else
            EXPECT_EQ (hash, it->second) << key << " renders other bytes than the committed golden render";
    }
}
