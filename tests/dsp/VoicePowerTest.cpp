// SPDX-License-Identifier: MIT
// The learnt voice power: the network run by hand gives what the training framework gives on the
// golden frames its script exported (tools/voicepower), and weights that are not the script's
// are refused.

#include "dsp/VoicePower.h"
#include "tests/TestPaths.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Checks the network's loader and its per-frame output. The first test reads a file of spectra and
// the gains expected for them, runs the built-in weights over the frames in order and bounds the
// largest difference in any bin. The second copies those weights to bytes, spoils one copy per
// case and compares what load() answers with what isLoaded() reports, then runs the network
// whether or not it loaded. weightsOfSize() builds a valid blob of another size from scratch for
// that table.
TEST (VoicePower, EqualsTheTrainingFrameworkOnTheGoldenFrames)
{
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (testPaths::voicePowerGolden).loadFileAsData (golden));
    // More than the 8 header bytes must be there before they are read; with the exact size check
    // below, this also turns away a frame count of zero.
    ASSERT_GT (golden.getSize(), 8u);
    ASSERT_EQ (std::memcmp (golden.getData(), "QVG1", 4), 0);
    std::int32_t frames = 0;
    std::memcpy (&frames, static_cast<const char*> (golden.getData()) + 4, 4);
    const auto floats = (size_t) dsp::VoicePower::numBins * 3 * (size_t) frames;
    ASSERT_EQ (golden.getSize(), 8 + 4 * floats);
    std::vector<float> data (floats);
    std::memcpy (data.data(), static_cast<const char*> (golden.getData()) + 8, 4 * floats);
    const float* spectra = data.data();
    // All the spectra come first, 2 * numBins floats a frame, and then all the gains, numBins a
    // frame.
    const float* expected = spectra + 2 * dsp::VoicePower::numBins * frames;

    dsp::VoicePower network;
    const auto& weights = dsp::VoicePower::builtIn();
    ASSERT_TRUE (network.load (weights.data(), weights.size() * sizeof (float)));
    // Prepared once, not per frame: a recurrent network carries state from one frame to the next,
    // so the frames must run in file order.
    network.prepare (48000.0, 1);
    std::vector<float> gains (dsp::VoicePower::numBins);
    double worst = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        network.process (0, spectra + 2 * dsp::VoicePower::numBins * f, gains.data());
        for (int k = 0; k < dsp::VoicePower::numBins; ++k)
            worst = std::max (worst, (double) std::abs (gains[(size_t) k] - expected[(size_t) (dsp::VoicePower::numBins * f + k)]));
    }
    EXPECT_LT (worst, 1e-5);
    std::printf ("largest difference from the training framework: %.2g\n", worst);
}

namespace
{
/** Weights in the training script's format for a GRU of `units`, every weight small. */
std::vector<unsigned char> weightsOfSize (int units)
{
    const int bands = dsp::VoicePower::bands;
    std::vector<float> v;
    for (int b = 0; b <= bands; ++b)
        v.push_back (300.0f * (float) b);     // band edges, Hz
    v.insert (v.end(), (size_t) bands, 0.0f); // feature mean
    v.insert (v.end(), (size_t) bands, 1.0f); // and deviation
    // Three sets of input weights, recurrent weights and paired biases for the GRU, then the
    // output layer's weights and biases: 13 * bands + 45 floats for 3 units.
    const auto each = (size_t) (3 * units * bands + 3 * units * units + 6 * units + bands * units + bands);
    // The values cycle through -0.03 to 0.03.
    for (size_t i = 0; i < each; ++i)
        v.push_back (0.01f * (float) ((int) (i % 7) - 3));
    // The 12 bytes ahead of the floats are the magic, the band count and the unit count, 4 bytes
    // each.
    std::vector<unsigned char> bytes (12 + 4 * v.size());
    std::memcpy (bytes.data(), "QVP1", 4);
    const std::int32_t header[2] { bands, units };
    std::memcpy (bytes.data() + 4, header, 8);
    std::memcpy (bytes.data() + 12, v.data(), 4 * v.size());
    return bytes;
}
} // namespace

TEST (VoicePower, RefusesWhatIsNotItsWeights)
{
    const auto& good = dsp::VoicePower::builtIn();
    std::vector<unsigned char> bytes (good.size() * sizeof (float));
    std::memcpy (bytes.data(), good.data(), bytes.size());
    struct Case
    {
        const char* name;
        std::function<void (std::vector<unsigned char>&)> spoil;
    };
    // Bytes 4 and 8 are the low bytes of the band and unit counts.
    const Case cases[] = {
        { "as built", [] (auto&) {} },
        { "another magic", [] (auto& b) { b[3] = '2'; } },
        { "another size of network", [] (auto& b) { b[4] = 41; } },
        { "one float short", [] (auto& b) { b.resize (b.size() - 4); } },
        { "a NaN weight",
          [] (auto& b)
          {
              const float nan = std::numeric_limits<float>::quiet_NaN();
              // Byte 400 is a float boundary, (400 - 12) / 4 = 97, so exactly one weight becomes
              // NaN.
              std::memcpy (b.data() + 400, &nan, 4);
          } },
        { "empty", [] (auto& b) { b.clear(); } },
        { "no units", [] (auto& b) { b[8] = 0; } },
        { "more units than it runs", [] (auto& b) { b[8] = 129; } },
        { "more units than the floats hold", [] (auto& b) { b[8] = 96; } },
        { "a network of another size", [] (auto& b) { b = weightsOfSize (3); } },
    };
    for (const auto& c : cases)
    {
        auto spoilt = bytes;
        c.spoil (spoilt);
        dsp::VoicePower network;
        const bool ok = network.load (spoilt.data(), spoilt.size());
        const bool loads = std::string (c.name) == "as built" || std::string (c.name) == "a network of another size";
        EXPECT_EQ (ok, loads) << c.name;
        EXPECT_EQ (network.isLoaded(), ok) << c.name;
        // Unloaded, it gives every bin all its power.
        network.prepare (48000.0, 1);
        // Gains start at -1, outside the accepted range, so a bin that process() leaves unwritten
        // fails.
        std::vector<float> spectrum (2 * dsp::VoicePower::numBins, 0.1f), gains (dsp::VoicePower::numBins, -1.0f);
        network.process (0, spectrum.data(), gains.data());
        for (float g : gains)
            ASSERT_TRUE (g > 0.0f && g <= 1.0f) << c.name << ": " << g;
    }
}
