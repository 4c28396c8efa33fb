// SPDX-License-Identifier: MIT
// The blind room estimate: known rooms recovered, too little material refused, and the answer
// independent of block sizes and sample rates and robust to bad samples.

#include "dsp/RoomEstimator.h"
#include "eval/ShoeboxRoom.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using Signal = std::vector<float>;

/** Syllables through an exponential room of `t60`, with a -70 dBFS noise floor. */
Signal reverberantVoice (double rate, double t60, int syllables = 40)
{
    const auto dry = voice::syllables (rate, syllables);
    const auto ir = room::impulseResponse (rate, t60);
    auto wet = room::convolve (dry.samples, ir, ir.size());
    std::mt19937 rng (4);
    std::normal_distribution<float> noise (0.0f, 3.0e-4f);
    for (auto& v : wet)
        v = 0.5f * v + noise (rng);
    return wet;
}

dsp::RoomEstimator run (const Signal& x, double rate, int block = 512)
{
    dsp::RoomEstimator e;
    e.prepare (rate);
    for (size_t i = 0; i < x.size(); i += (size_t) block)
    {
        const float* channel = x.data() + i;
        e.process (&channel, 1, (int) std::min<size_t> ((size_t) block, x.size() - i));
    }
    return e;
}

// The accuracy table (docs/room-estimate.md) gives an RMSE of 0.10 s over exponential rooms of 0.3 to 1.5 s and
// errors up to 0.1 s for this material up to 1.2 s: a tolerance of 0.12 s catches a broken
// estimator without failing on the method's scatter.
TEST (RoomEstimator, RecoversExponentialRoomsOfKnownT60)
{
    for (double t60 : { 0.4, 0.8, 1.2 })
    {
        const auto e = run (reverberantVoice (48000.0, t60), 48000.0);
        EXPECT_TRUE (e.isConfident()) << t60;
        EXPECT_NEAR (e.estimateSeconds(), t60, 0.12) << t60;
    }
}

TEST (RoomEstimator, SaysNotEnoughForSilenceShortFilesAndSteadyNoise)
{
    const double rate = 48000.0;
    std::mt19937 rng (8);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    Signal noise ((size_t) (20 * rate));
    for (auto& v : noise)
        v = gauss (rng);
    auto shortFile = reverberantVoice (rate, 0.8);
    shortFile.resize ((size_t) (0.3 * rate));

    const struct
    {
        const char* name;
        Signal x;
    } cases[] = { { "silence", Signal ((size_t) (10 * rate), 0.0f) }, { "0.3 s of voice", shortFile }, { "steady noise", noise } };
    for (const auto& c : cases)
    {
        const auto e = run (c.x, rate);
        EXPECT_FALSE (e.isConfident()) << c.name << ": " << e.estimateSeconds() << " s from " << e.decaysHeard() << " decays";
        // A tool that must choose gets the short fallback, or the estimate of a few decays.
        if (e.decaysHeard() < dsp::RoomEstimator::minDecaysForGuess)
            EXPECT_EQ (e.roomToUse(), (float) dsp::RoomEstimator::fallbackSeconds) << c.name;
        else
            EXPECT_EQ (e.roomToUse(), e.estimateSeconds()) << c.name;
    }
}

// Two syllables in a 0.8 s room are too few to trust, but enough to choose Room by.
TEST (RoomEstimator, AFewDecaysGiveAnUntrustedButUsableRoom)
{
    const auto e = run (reverberantVoice (48000.0, 0.8, 1), 48000.0);
    EXPECT_FALSE (e.isConfident()) << e.decaysHeard() << " decays";
    EXPECT_GE (e.decaysHeard(), dsp::RoomEstimator::minDecaysForGuess);
    EXPECT_NEAR (e.roomToUse(), 0.8, 0.2);
}

TEST (RoomEstimator, TheSameWhateverTheBlockSizes)
{
    const auto x = reverberantVoice (44100.0, 0.7, 16);
    const auto reference = run (x, 44100.0, 512);
    ASSERT_GT (reference.decaysHeard(), 0);
    for (int block : { 1, 7, 64, 1000, 44100 })
    {
        const auto e = run (x, 44100.0, block);
        EXPECT_EQ (e.estimateSeconds(), reference.estimateSeconds()) << block;
        EXPECT_EQ (e.decaysHeard(), reference.decaysHeard()) << block;
    }
}

TEST (RoomEstimator, SampleRatesAgree)
{
    const auto at48 = run (reverberantVoice (48000.0, 0.8), 48000.0).estimateSeconds();
    for (double rate : { 44100.0, 96000.0 })
        EXPECT_NEAR (run (reverberantVoice (rate, 0.8), rate).estimateSeconds(), at48, 0.08) << rate;
}

TEST (RoomEstimator, BadSamplesNeitherStickNorCrash)
{
    const double rate = 48000.0;
    auto x = reverberantVoice (rate, 0.8);
    const auto clean = run (x, rate).estimateSeconds();
    // Bursts of NaN and infinities in the first pauses: they count as silence there.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < 2000; ++i)
            x[(size_t) (rate * (1.3 + 0.85 * k)) + i] = bad[k];
    const auto e = run (x, rate);
    EXPECT_TRUE (std::isfinite (e.estimateSeconds()));
    EXPECT_TRUE (e.isConfident());
    EXPECT_NEAR (e.estimateSeconds(), clean, 0.1);
}

// Shallow decays, cut short by the next sound, read short in long rooms; deep ones, in real
// pauses, read the room as it is. Speech with a pause after every word (as people's recorded
// speech often has) and speech with few pauses must read the same room alike, not one of them
// long.
TEST (RoomEstimator, PausesAfterEveryWordReadTheSameRoomAsRunningSpeech)
{
    const double rate = 48000.0;
    for (double t60 : { 0.9, 1.2 })
    {
        const auto ir = room::impulseResponse (rate, t60);
        const double truth = room::midbandT60 (ir, rate);
        double estimates[2] {};
        int k = 0;
        for (double pause : { 0.15, 1.2 })
        {
            auto wet = room::convolve (voice::syllables (rate, 60, 0.25, pause, 9).samples, ir, ir.size());
            std::mt19937 rng (6);
            std::normal_distribution<float> noise (0.0f, 1.0e-3f); // a -60 dBFS floor
            for (auto& v : wet)
                v = 0.5f * v + noise (rng);
            estimates[k++] = run (wet, rate).estimateSeconds();
        }
        std::printf ("T60 %.2f: running %.3f, pauses %.3f\n", truth, estimates[0], estimates[1]);
        EXPECT_NEAR (estimates[1], truth, 0.08 * truth) << "pauses after every word, T60 " << t60;
        EXPECT_NEAR (estimates[1], estimates[0], 0.1 * truth) << "T60 " << t60;
    }
}
} // namespace
