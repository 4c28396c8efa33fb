// SPDX-License-Identifier: MIT
// Bad input and odd hosts: non-finite samples, odd block sizes and rates, calls out of order,
// state restored while audio runs, and long runs.

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace
{
bool allFinite (const juce::AudioBuffer<float>& b, int from = 0)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// A block of NaN or infinite samples is treated as silence by the engine and the gain-match
// estimate: the output afterwards is exactly what it would have been with silence in its place.
TEST (NonFinite, BadSamplesLeaveNothingStuck)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (float value : bad)
    {
        SCOPED_TRACE (value);
        auto input = test::noise (2, 48000, 0.3f, 6);
        auto silenced = input;
        for (int c = 0; c < 2; ++c)
            for (int i = 20000; i < 20300; ++i)
            {
                input.setSample (c, i, (i % 3 == 0) ? value : input.getSample (c, i));
                silenced.setSample (c, i, (i % 3 == 0) ? 0.0f : silenced.getSample (c, i));
            }

        auto hit = test::makeProcessor (2, 48000.0);
        auto clean = test::makeProcessor (2, 48000.0);
        auto matched = test::makeProcessor (2, 48000.0);
        for (auto* p : { hit.get(), clean.get(), matched.get() })
        {
            test::setParam (*p, "amount", 100.0f);
            p->stage.truePeakOn.store (true);
        }
        test::setParam (*matched, "gainMatch", 1.0f);
        const auto a = test::run (*hit, input, 480);
        const auto b = test::run (*clean, silenced, 480);

        EXPECT_TRUE (allFinite (a));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
        EXPECT_EQ (hit->reductionDb.load(), clean->reductionDb.load());
        EXPECT_GT (hit->reductionDb.load(), 0.5f) << "still de-reverberating";

        // Gain match drops the bad block's measurement (its filters start afresh) and goes on.
        const auto m = test::run (*matched, input, 480);
        EXPECT_TRUE (allFinite (m));
        EXPECT_TRUE (std::isfinite (matched->stage.matchReadout.load()));
        EXPECT_GT (matched->stage.matchReadout.load(), 0.1f);

        for (auto* tap : { &hit->stage.inTap, &hit->stage.outTap })
        {
            const auto r = test::take (*tap);
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_FALSE (std::isnan (r.peak[c]));
                EXPECT_TRUE (std::isfinite (r.sumSquares[c]));
            }
        }
    }
}

// Finite but absurd levels (+360 dBFS) must not overflow the power spectra into a stuck estimate.
TEST (NonFinite, AbsurdLevelsRecover)
{
    auto p = test::makeProcessor (1, 44100.0);
    test::setParam (*p, "amount", 100.0f);
    auto loud = test::noise (1, 4096, 1.0e18f, 1);
    test::run (*p, loud);
    auto after = test::run (*p, test::noise (1, 44100, 0.3f, 2));
    EXPECT_TRUE (allFinite (after));
    EXPECT_TRUE (std::isfinite (p->reductionDb.load()));
    EXPECT_LT (after.getMagnitude (0, 30000, 10000), 10.0f);
}

TEST (OddHosts, BlockSizesAndRates)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = test::makeProcessor (2, rate, 512);
        test::setParam (*p, "amount", 0.0f);
        const auto input = test::noise (2, 120000, 0.3f, 3);
        const int sizes[] = { 0, 1, 2, 3, 5, 7, 13, 31, 127, 509, 521, 1021, 4099, 100000 };
        size_t next = 0;
        const auto out = test::run (*p, input, [&] { return sizes[next++ % std::size (sizes)]; });
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int t = 2048; t < 120000; ++t)
                worst = std::max (worst, std::abs (out.getSample (c, t) - input.getSample (c, t - 2048)));
        EXPECT_LT (worst, 1e-5f);
    }
}

TEST (OddHosts, CallsOutOfOrder)
{
    {
        LumAudioProcessor p; // processBlock before any prepare, on every layout a host may pass
        juce::MidiBuffer midi;
        for (int channels : { 0, 1, 2, 3 })
        {
            auto b = test::noise (channels, 300);
            p.processBlock (b, midi);
        }
        juce::AudioBuffer<float> empty (2, 0);
        p.processBlock (empty, midi);
    }
    {
        auto p = test::makeProcessor (2, 44100.0);
        p->prepareToPlay (96000.0, 64); // twice without processing
        p->prepareToPlay (8000.0, 4096);
        test::setParam (*p, "amount", 0.0f);
        const auto input = test::noise (2, 10000);
        const auto out = test::run (*p, input, 333);
        EXPECT_NEAR (out.getSample (1, 9000), input.getSample (1, 9000 - 2048), 1e-5f);
    }
    {
        auto p = test::makeProcessor (2, 44100.0);
        p->releaseResources();
        p->releaseResources();
        auto out = test::run (*p, test::noise (2, 5000));
        EXPECT_TRUE (allFinite (out));
    }
}

// A host may save and restore state on its own thread while audio runs; a meter takes the taps
// and the editor reads the published values at the same time.
TEST (OddHosts, StateAndMetersWhileAudioRuns)
{
    auto p = test::makeProcessor (2, 48000.0);
    juce::MemoryBlock focusLow, focusHigh;
    test::setParam (*p, "amount", 10.0f);
    p->getStateInformation (focusLow);
    test::setParam (*p, "amount", 90.0f);
    p->getStateInformation (focusHigh);

    std::atomic<bool> done { false };
    std::atomic<int> restores { 0 };
    std::thread host (
        [&]
        {
            while (! done.load())
            {
                const auto& b = (restores.load() % 2) ? focusLow : focusHigh;
                p->setStateInformation (b.getData(), (int) b.getSize());
                juce::MemoryBlock saved;
                p->getStateInformation (saved);
                ++restores;
            }
        });
    std::thread meter (
        [&]
        {
            while (! done.load())
            {
                test::take (p->stage.inTap);
                test::take (p->stage.outTap);
                (void) p->reductionDb.load();
                (void) p->stage.matchReadout.load();
                (void) p->blockCount.load();
                std::this_thread::yield();
            }
        });

    auto block = test::noise (2, 256, 0.3f, 2);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2000; ++i)
    {
        auto copy = block;
        p->processBlock (copy, midi);
        ASSERT_TRUE (allFinite (copy));
    }
    done.store (true);
    host.join();
    meter.join();
    EXPECT_GT (restores.load(), 0);
    const float amount = p->parameters.getRawParameterValue ("amount")->load();
    EXPECT_TRUE (amount == 10.0f || amount == 90.0f);
}

// An hour at 48 kHz with nobody reading the meters: no counter overflows and the meters still
// hold the level that was fed.
TEST (LongRun, AnHourWithoutAnEditor)
{
    auto p = test::makeProcessor (2, 48000.0);
    auto block = test::noise (2, 4800, 0.25f, 4);
    juce::MidiBuffer midi;
    const int blocks = 3600 * 10;
    for (int i = 0; i < blocks; ++i)
    {
        auto copy = block;
        p->processBlock (copy, midi);
    }
    EXPECT_EQ (p->blockCount.load(), blocks);
    const auto r = test::take (p->stage.inTap);
    EXPECT_GT (r.samples, 0);
    EXPECT_NEAR (std::sqrt (r.sumSquares[0] / (float) r.samples), 0.25f, 0.01f);
    EXPECT_GT (r.peak[0], 0.5f);
    EXPECT_TRUE (std::isfinite (p->reductionDb.load()));
}
} // namespace
