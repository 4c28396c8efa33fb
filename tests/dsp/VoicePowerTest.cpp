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

TEST (VoicePower, EqualsTheTrainingFrameworkOnTheGoldenFrames)
{
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (testPaths::voicePowerGolden).loadFileAsData (golden));
    ASSERT_GT (golden.getSize(), 8u);
    ASSERT_EQ (std::memcmp (golden.getData(), "QVG1", 4), 0);
    std::int32_t frames = 0;
    std::memcpy (&frames, static_cast<const char*> (golden.getData()) + 4, 4);
    const auto floats = (size_t) dsp::VoicePower::numBins * 3 * (size_t) frames;
    ASSERT_EQ (golden.getSize(), 8 + 4 * floats);
    std::vector<float> data (floats);
    std::memcpy (data.data(), static_cast<const char*> (golden.getData()) + 8, 4 * floats);
    const float* spectra = data.data();
    const float* expected = spectra + 2 * dsp::VoicePower::numBins * frames;

    dsp::VoicePower network;
    const auto& weights = dsp::VoicePower::builtIn();
    ASSERT_TRUE (network.load (weights.data(), weights.size() * sizeof (float)));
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
    const Case cases[] = {
        { "as built", [] (auto&) {} },
        { "another magic", [] (auto& b) { b[3] = '2'; } },
        { "another size of network", [] (auto& b) { b[4] = 41; } },
        { "one float short", [] (auto& b) { b.resize (b.size() - 4); } },
        { "a NaN weight",
          [] (auto& b)
          {
              const float nan = std::numeric_limits<float>::quiet_NaN();
              std::memcpy (b.data() + 400, &nan, 4);
          } },
        { "empty", [] (auto& b) { b.clear(); } },
    };
    for (const auto& c : cases)
    {
        auto spoilt = bytes;
        c.spoil (spoilt);
        dsp::VoicePower network;
        const bool ok = network.load (spoilt.data(), spoilt.size());
        EXPECT_EQ (ok, std::string (c.name) == "as built") << c.name;
        EXPECT_EQ (network.isLoaded(), ok) << c.name;
        // Unloaded, it gives every bin all its power.
        network.prepare (48000.0, 1);
        std::vector<float> spectrum (2 * dsp::VoicePower::numBins, 0.1f), gains (dsp::VoicePower::numBins, -1.0f);
        network.process (0, spectrum.data(), gains.data());
        for (float g : gains)
            ASSERT_TRUE (g > 0.0f && g <= 1.0f) << c.name << ": " << g;
    }
}
