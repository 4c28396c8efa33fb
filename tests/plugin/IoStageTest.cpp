// SPDX-License-Identifier: MIT
// The family I/O stage: block chain, bypass regimes, gain ramps, gain match and meter taps.

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

namespace
{
using Probe = IoStageProbe;
using Stage = family::IoStage;

/** Runs one block through the stage alone, with `engine` standing in for the de-reverberator. */
template <typename Engine>
void stageBlock (LumAudioProcessor& p, juce::AudioBuffer<float>& block, Engine&& engine, int latency = 2048)
{
    // Flush-to-zero holds for this call only; UnityGainsLeaveSamplesUntouched depends on it being
    // on here and restored again when it compares.
    juce::ScopedNoDenormals noDenormals;
    juce::MidiBuffer midi;
    p.stage.processBlock (block, block, midi, latency, engine);
}

// With an engine that does nothing, whatever changes in the block comes from the stage's own
// gains, ramps and mixing.
void stageBlock (LumAudioProcessor& p, juce::AudioBuffer<float>& block)
{
    stageBlock (p, block, [] (auto&, auto&) {});
}

juce::AudioBuffer<float> constant (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, n);
    return b;
}

// All channels get the same wave. `phase` lets a long tone be fed in pieces: passing 2 pi * hz * n
// / rate for a block that starts at sample n joins it to the one before without a jump.
juce::AudioBuffer<float> sine (int channels, int n, double rate, double hz, double phase = 0.0, float amplitude = 1.0f)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate + phase));
    return b;
}

TEST (BlockChain, BypassedFromTheStartIsTheExactDelayedInputAndNeverCallsTheEngine)
{
    for (int block : { 512, 100000 }) // offline hosts send blocks longer than the delay rings
    {
        SCOPED_TRACE (block);
        // Bypass is set before prepareToPlay, so the mix starts at full bypass; switched on later
        // it would fade in, as the crossfade test shows, and the engine would run during the fade.
        LumAudioProcessor p;
        test::setParam (p, "bypass", 1.0f);
        p.prepareToPlay (44100.0, block);
        const auto input = test::noise (1, 3 * 100000 / 2, 0.5f, 4);
        const auto out = test::run (p, input, block);
        for (int t = 0; t < input.getNumSamples(); ++t)
            ASSERT_EQ (out.getSample (0, t), t < 2048 ? 0.0f : input.getSample (0, t - 2048)) << t;
        EXPECT_EQ (p.blockCount.load(), 0);
    }
}

TEST (BlockChain, CrossfadeTakesEightMillisecondsThenFullBypass)
{
    struct Case
    {
        double rate;
        // 8 ms is 384 samples at 48000 Hz, 768 at 96000 Hz and 352.8 at 44100 Hz. The expected 769
        // is one step more than the nominal count, so the test pins the count itself rather than
        // rate times time.
        int samples;
    };
    for (const auto& c : { Case { 48000.0, 384 }, Case { 96000.0, 769 }, Case { 44100.0, 353 } })
    {
        SCOPED_TRACE (c.rate);
        auto p = test::makeProcessor (1, c.rate);
        // Blocks of one sample make the block count equal the sample count. The first one runs
        // before bypass is set, so that the fade starts from a running engine.
        auto one = test::noise (1, 1);
        juce::MidiBuffer midi;
        p->processBlock (one, midi);
        test::setParam (*p, "bypass", 1.0f);
        int samples = 0;
        while (Probe::bypassMix (p->stage) < 1.0f && samples < 2000)
        {
            p->processBlock (one, midi);
            ++samples;
        }
        EXPECT_EQ (samples, c.samples);
        EXPECT_EQ (Probe::bypassMix (p->stage), 1.0f);

        const auto blocks = p->blockCount.load();
        p->processBlock (one, midi);
        EXPECT_EQ (p->blockCount.load(), blocks) << "the first block at 1.0 is a full bypass";

        test::setParam (*p, "bypass", 0.0f); // back on: the engine runs again at once
        p->processBlock (one, midi);
        EXPECT_EQ (p->blockCount.load(), blocks + 1);
        EXPECT_LT (Probe::bypassMix (p->stage), 1.0f);
    }
}

TEST (BlockChain, InputGainRampsFromThePreviousBlocksGain)
{
    auto p = test::makeProcessor (1, 48000.0);
    auto block = constant (1, 512, 1.0f);
    // This block settles the stage at unity gain, the value from which the next block's ramp
    // starts.
    stageBlock (*p, block);
    test::setParam (*p, "inGain", 6.0f);
    block = constant (1, 512, 1.0f);
    stageBlock (*p, block);

    const float target = std::pow (10.0f, 6.0f * 0.05f);
    EXPECT_FLOAT_EQ (target, 1.9952623f);
    EXPECT_EQ (block.getSample (0, 0), 1.0f);
    // The ramp gets 511/512 of the way by the last sample, about 1.9933; the target itself is
    // first met at sample 0 of the next block.
    EXPECT_NEAR (block.getSample (0, 511), 1.0f + 511.0f / 512.0f * (target - 1.0f), 3e-5f);
    block = constant (1, 512, 1.0f);
    stageBlock (*p, block);
    EXPECT_EQ (block.getSample (0, 0), target);
    EXPECT_EQ (block.getSample (0, 511), target);
}

TEST (BlockChain, UnityGainsLeaveSamplesUntouched)
{
    // Under flush-to-zero any multiplication would turn a denormal into 0.
    auto p = test::makeProcessor (2);
    auto block = constant (2, 64, 1e-40f);
    stageBlock (*p, block);
    // 1e-40 is below the smallest normal float, about 1.18e-38. stageBlock has restored the
    // floating-point mode by now, so the comparison itself does not flush it.
    EXPECT_EQ (block.getSample (1, 63), 1e-40f);
}

TEST (BlockChain, DbToGainRule)
{
    // -100 dB and below count as silence and give exactly zero; just above that the usual 10^(dB /
    // 20) applies, so -99.9 dB gives about 1e-5.
    EXPECT_EQ (family::dbToGain (-100.0f), 0.0f);
    EXPECT_EQ (family::dbToGain (-120.0f), 0.0f);
    EXPECT_GT (family::dbToGain (-99.9f), 0.0f);
    EXPECT_EQ (family::dbToGain (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (family::dbToGain (-6.0f), 0.5011872f);
}

TEST (BlockChain, EmptyBlockCallsTheEngineAndChangesNothingElse)
{
    auto p = test::makeProcessor (2);
    test::setParam (*p, "gainMatch", 1.0f);
    auto noise = test::noise (2, 4096);
    test::run (*p, noise);
    const auto readout = p->stage.matchReadout.load();
    const auto taken = p->stage.outTap.sampleCount.load();
    const auto mix = Probe::bypassMix (p->stage);

    int calls = 0;
    juce::AudioBuffer<float> empty (2, 0);
    stageBlock (*p, empty, [&] (auto&, auto&) { ++calls; });
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (p->stage.matchReadout.load(), readout);
    EXPECT_EQ (p->stage.outTap.sampleCount.load(), taken);
    EXPECT_EQ (Probe::bypassMix (p->stage), mix);
}

//==============================================================================
TEST (GainMatch, WeighedPowerOfA997HzSine)
{
    Stage::Weigher stereo, mono, half;
    const double rate = 48000.0;
    auto s = sine (2, 48000, rate, 997.0);
    stereo.power (s, rate); // let the filters settle
    // The phase continues from sample 48000, so no jump at the seam sets the settled filters
    // ringing again.
    auto tail = sine (2, 4800, rate, 997.0, 2.0 * M_PI * 997.0 * 48000.0 / rate);
    // A unit sine has a mean square of 0.5; the weighting raises 997 Hz by a factor of 1.105, some
    // 0.43 dB. Two equal channels do not double it.
    EXPECT_NEAR (stereo.power (tail, rate), 0.5525, 0.001);

    auto left = sine (1, 48000, rate, 997.0);
    const double monoPower = mono.power (left, rate);
    auto withSilence = sine (2, 48000, rate, 997.0);
    withSilence.clear (1, 0, 48000);
    // Power is averaged over channels, not summed, so a silent second channel halves it.
    EXPECT_NEAR (half.power (withSilence, rate), monoPower / 2.0, 1e-12);

    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_EQ (mono.power (empty, rate), 0.0);
}

TEST (GainMatch, ClampsAt24DbWhenTheEngineRemovesNearlyEverything)
{
    auto p = test::makeProcessor (1, 48000.0);
    test::setParam (*p, "gainMatch", 1.0f);
    // 0.0001 is -80 dB, so without a limit the correction would head for +80 dB.
    const auto crush = [] (juce::AudioBuffer<float>& b, juce::MidiBuffer&) { b.applyGain (0.0001f); };
    for (int i = 0; i < 400; ++i)
    {
        auto block = sine (1, 512, 48000.0, 440.0, i * 512 * 2.0 * M_PI * 440.0 / 48000.0, 0.5f);
        stageBlock (*p, block, crush);
    }
    EXPECT_NEAR (p->stage.matchReadout.load(), 24.0f, 0.01f);
    EXPECT_FLOAT_EQ (Probe::matchDb (p->stage), p->stage.matchReadout.load());
}

TEST (GainMatch, NearSilenceNeverPrimes)
{
    auto p = test::makeProcessor (1, 48000.0);
    test::setParam (*p, "gainMatch", 1.0f);
    for (int i = 0; i < 100; ++i)
    {
        auto block = test::noise (1, 512, 1e-5f, (unsigned) i);
        // The engine halves the signal, so an estimate that did start would move towards 6 dB
        // instead of staying at zero.
        stageBlock (*p, block, [] (juce::AudioBuffer<float>& b, juce::MidiBuffer&) { b.applyGain (0.5f); });
    }
    EXPECT_FALSE (Probe::matchPrimed (p->stage));
    EXPECT_EQ (Probe::matchDb (p->stage), 0.0f);
}

TEST (GainMatch, InputGainMoveRescalesTheOutputAverageAtOnce)
{
    auto p = test::makeProcessor (1, 48000.0);
    for (int i = 0; i < 20; ++i)
    {
        auto block = test::noise (1, 512, 0.2f, (unsigned) i);
        stageBlock (*p, block);
    }
    ASSERT_TRUE (Probe::matchPrimed (p->stage));
    const double before = Probe::outPower (p->stage);
    test::setParam (*p, "inGain", 6.0f);
    juce::AudioBuffer<float> silent (1, 1); // one sample: the averages barely move, the rescale shows
    silent.clear();
    stageBlock (*p, silent);
    // 6 dB is a power factor of 10^0.6 = 3.981. The average is multiplied by it in the first block
    // with the new gain, instead of drifting there over many blocks.
    EXPECT_NEAR (Probe::outPower (p->stage) / before, 3.981, 0.001);
}

TEST (GainMatch, ListenSuspendsTheCorrectionButNotTheEstimate)
{
    auto p = test::makeProcessor (1, 48000.0);
    test::setParam (*p, "gainMatch", 1.0f);
    test::setParam (*p, "listen", 1.0f);
    const auto halve = [] (juce::AudioBuffer<float>& b, juce::MidiBuffer&) { b.applyGain (0.5f); };
    for (int i = 0; i < 300; ++i)
    {
        auto block = test::noise (1, 512, 0.2f, (unsigned) i);
        stageBlock (*p, block, halve);
    }
    // The readout shows the correction in use, here none, while matchDb holds the running
    // estimate: halving the amplitude costs 20 * log10 (2) = 6.02 dB.
    EXPECT_EQ (p->stage.matchReadout.load(), 0.0f);
    EXPECT_NEAR (Probe::matchDb (p->stage), 6.02f, 0.1f);

    test::setParam (*p, "listen", 0.0f);
    auto block = constant (1, 512, 0.1f);
    stageBlock (*p, block, halve);
    EXPECT_NEAR (p->stage.matchReadout.load(), 6.02f, 0.1f);
    // 0.1 halved is 0.05, and a correction of 6.02 dB doubles it again. The last sample is read
    // because the gain is still climbing from one earlier in the block.
    EXPECT_NEAR (block.getSample (0, 511) / 0.05f, 2.0f, 0.05f) << "applied, ramped over one block";
}

//==============================================================================
TEST (MeterTaps, QuarterRateSineAt45DegreesSampleAndTruePeak)
{
    for (bool truePeak : { false, true })
    {
        auto p = test::makeProcessor (1, 48000.0);
        p->stage.truePeakOn.store (truePeak);
        // Four samples per period, taken at 45, 135, 225 and 315 degrees, read +-0.7071 while the
        // wave between them peaks at 1. The warm-up fills the detector's history, and taking the
        // tap drops whatever the sudden onset produced.
        auto warm = sine (1, 64, 48000.0, 12000.0, M_PI / 4.0);
        p->stage.feedMeter (p->stage.outTap, warm);
        test::take (p->stage.outTap);
        auto more = sine (1, 512, 48000.0, 12000.0, M_PI / 4.0); // same phase: 64 is a whole number of periods
        p->stage.feedMeter (p->stage.outTap, more);
        const auto r = test::take (p->stage.outTap);
        EXPECT_NEAR (r.peak[0], truePeak ? 1.0f : 0.70710677f, truePeak ? 1e-4f : 1e-6f) << truePeak;
        EXPECT_EQ (r.samples, 512);
        EXPECT_FALSE (r.clip);
    }
}

TEST (MeterTaps, TruePeakPhasesHaveUnitDcGain)
{
    family::TruePeak detector;
    const auto& c = detector.coefficients();
    for (int p = 0; p < 4; ++p)
    {
        double sum = 0.0;
        // Coefficients lie interleaved: tap k of phase p is at 4 * k + p, 128 in all. A sum of one
        // per phase means a constant signal reads at its own level in all four.
        for (int k = 0; k < 32; ++k)
            sum += c[(size_t) (4 * k + p)];
        EXPECT_NEAR (sum, 1.0, 1e-6) << "phase " << p;
    }
    EXPECT_NEAR (c[4 * 15 + 3], 1.0f, 1e-6f);
    // signbit is true for negative zero as well, which a comparison with 0 would miss.
    EXPECT_TRUE (std::signbit (c[127]));
}

// The block form skips outputs its bounds show cannot raise the peak; whatever it skips, it
// reads what the sample-by-sample form reads, to the bit: on noise (mostly skipped), a loud tone
// (mostly computed, then computed without trying the bounds), clicks in a quiet signal, a loud
// start followed by quiet (everything after skipped), overs between samples, and levels near the
// smallest normal float.
TEST (MeterTaps, BlockTruePeakEqualsSampleBySample)
{
    const int length = 6000;
    const auto noise = test::noise (1, length, 0.4f, 8);
    const auto signalOf = [&] (int kind)
    {
        std::vector<float> x ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const float n = noise.getSample (0, i);
            const double t = i / 48000.0, pi = 3.14159265358979323846;
            switch (kind)
            {
                case 0:
                    x[(size_t) i] = n;
                    break;
                case 1:
                    x[(size_t) i] = (float) (0.95 * std::sin (2.0 * pi * 997.0 * t));
                    break;
                case 2:
                    x[(size_t) i] = 0.01f * n + (i % 701 == 300 ? 0.8f : 0.0f);
                    break;
                case 3:
                    x[(size_t) i] = i < 40 ? 2.0f * n : 0.05f * n;
                    break;
                case 4:
                    x[(size_t) i] = (float) std::sin (pi * (i + 0.5) / 2.0 + pi / 4.0);
                    break;
                default:
                    // With noise scaled by 4e-38, samples fall on both sides of the smallest
                    // normal float, about 1.18e-38.
                    x[(size_t) i] = 4e-38f * n;
                    break;
            }
        }
        return x;
    };
    for (int kind = 0; kind < 6; ++kind)
    {
        const auto signal = signalOf (kind);
        family::TruePeak bySample, byBlock;
        int pos = 0;
        // The sizes add up to 5981 and have to stay within the 6000 samples of the signal. Both
        // detectors carry their history from block to block, so an error in one block can also
        // spoil later ones.
        for (int n : { 1, 3, 4, 63, 64, 65, 200, 7, 1000, 0, 2, 2048, 512, 255, 257, 1500 })
        {
            float expected = 0.0f;
            for (int i = 0; i < n; ++i)
                expected = std::max (expected, bySample.process (signal[(size_t) (pos + i)]));
            ASSERT_EQ (byBlock.processBlock (signal.data() + pos, n), expected) << "signal " << kind << ", block of " << n;
            pos += n;
        }
    }
}

// A NaN or an infinity in a block is read without harm; the finite blocks after it read as
// they would have.
TEST (MeterTaps, BlockTruePeakPassesNonFiniteSamples)
{
    auto signal = test::noise (1, 4096, 0.4f, 9);
    family::TruePeak bySample, byBlock;
    float* x = signal.getWritePointer (0);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[700] = std::numeric_limits<float>::infinity();
    // The readings over the bad samples are ignored on both sides; only the history they leave
    // matters. With 32 taps per phase the infinity at 700 has left it long before sample 1024.
    for (int i = 0; i < 1024; ++i)
        bySample.process (x[i]);
    byBlock.processBlock (x, 1024);
    float expected = 0.0f;
    for (int i = 1024; i < 4096; ++i)
        expected = std::max (expected, bySample.process (x[i]));
    EXPECT_EQ (byBlock.processBlock (x + 1024, 3072), expected);
}

TEST (MeterTaps, ClipPatterns)
{
    struct Case
    {
        std::vector<float> samples;
        bool clip;
        // The run counts samples in a row between the flat-top level and full scale, whatever
        // their sign; the third one sets the clip flag. 0.9996 counts, 0.9994 does not and clears
        // the run.
        int flatRunAfter;
    };
    const Case cases[] = {
        { { 0.9996f, 0.9996f, 0.5f }, false, 0 },    { { 0.9996f, 0.9996f, 0.9996f }, true, 3 }, { { 1.0001f }, true, 0 },
        { { 1.0f, -1.0f, 1.0f }, true, 3 },          { { 0.9996f, 1.5f, 0.9996f }, true, 2 }, // above full scale: a clip, the run unchanged
        { { 0.9994f, 0.9994f, 0.9994f }, false, 0 },
    };
    for (const auto& c : cases)
    {
        auto p = test::makeProcessor (1);
        juce::AudioBuffer<float> b (1, (int) c.samples.size());
        b.copyFrom (0, 0, c.samples.data(), (int) c.samples.size());
        p->stage.feedMeter (p->stage.inTap, b);
        EXPECT_EQ (test::take (p->stage.inTap).clip, c.clip) << c.samples[0] << ", " << c.samples.back();
        // Taking a reading clears the flag but not the run, or a flat top split between two
        // readings would be missed.
        EXPECT_EQ (Probe::flatRun (p->stage.inTap, 0), c.flatRunAfter);
    }

    // A run that starts in one block is judged in the next.
    auto p = test::makeProcessor (1);
    auto two = constant (1, 2, 0.9998f), one = constant (1, 1, 0.9998f);
    p->stage.feedMeter (p->stage.inTap, two);
    EXPECT_FALSE (test::take (p->stage.inTap).clip);
    p->stage.feedMeter (p->stage.inTap, one);
    EXPECT_TRUE (test::take (p->stage.inTap).clip);
}

// Blocks of every length around the widths the meter works in, with flat tops, clips and NaN
// placed anywhere (the last samples of a block included): peak, sum and clip flag as a plain
// sample-by-sample reading gives them, and flat-top runs carried across blocks.
TEST (MeterTaps, LongBlocksReadAsSampleBySample)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> level (-0.9f, 0.9f);
    auto p = test::makeProcessor (1);
    // Lives across all blocks, as the tap's own run does. At length 1, patterns 3, 4 and 5 supply
    // 0.9997, 0.9997 and 0.9999 in a row, so the run reaches 3 and the clip appears in the third
    // block.
    int run = 0;
    for (int n : { 1, 7, 8, 9, 15, 16, 17, 31, 64, 127, 512, 515 })
        for (int pattern = 0; pattern < 6; ++pattern)
        {
            juce::AudioBuffer<float> b (1, n);
            auto* x = b.getWritePointer (0);
            for (int i = 0; i < n; ++i)
                x[i] = level (rng);
            const int at = (int) (rng() % (unsigned) n);
            if (pattern == 1)
                x[at] = std::numeric_limits<float>::quiet_NaN();
            if (pattern == 2)
                x[n - 1] = -1.25f;
            if (pattern == 3 || pattern == 4)
                for (int i = std::max (0, n - 2); i < n; ++i)
                    x[i] = 0.9997f; // a run the next block may finish
            if (pattern == 5)
                x[at] = 0.9999f;

            float peak = 0.0f;
            double sum = 0.0;
            bool clip = false;
            for (int i = 0; i < n; ++i)
            {
                const float a = std::abs (x[i]);
                // NaN fails both comparisons and ends the run. A sample above one clips at once
                // and leaves the run as it is. At the flat-top level run++ >= 2 tests the count
                // before this sample, so the third in a row clips.
                if (a > 1.0f)
                    clip = true;
                else if (a >= 0.9995f)
                    clip |= run++ >= 2;
                else
                    run = 0;
                // The order of the arguments matters: with a NaN as second argument std::max
                // returns the first, so the peak survives.
                peak = std::max (peak, a);
                sum += (double) x[i] * x[i];
            }
            p->stage.feedMeter (p->stage.inTap, b);
            const auto r = test::take (p->stage.inTap);
            const auto where = "length " + std::to_string (n) + ", pattern " + std::to_string (pattern);
            EXPECT_EQ (r.peak[0], peak) << where;
            EXPECT_EQ (r.clip, clip) << where;
            EXPECT_EQ (Probe::flatRun (p->stage.inTap, 0), run) << where;
            if (pattern == 1)
                EXPECT_EQ (r.sumSquares[0], 0.0f) << where; // a NaN block adds nothing
            else
                EXPECT_NEAR (r.sumSquares[0], sum, sum * 1e-6) << where;
        }
}

TEST (MeterTaps, CountsSamplesPerBlockAndChannelsPerBus)
{
    auto p = test::makeProcessor (2);
    auto stereo = constant (2, 512, 0.5f);
    p->stage.feedMeter (p->stage.inTap, stereo);
    EXPECT_EQ (p->stage.inTap.channels.load(), 2);
    const auto r = test::take (p->stage.inTap);
    EXPECT_EQ (r.samples, 512);
    EXPECT_EQ (r.sumSquares[0], 128.0f);
    EXPECT_EQ (r.sumSquares[1], 128.0f);

    auto mono = constant (1, 100, 0.25f);
    p->stage.feedMeter (p->stage.inTap, mono);
    // The channel count follows the latest block, and the earlier take has cleared the second
    // channel, so nothing of the stereo reading remains.
    EXPECT_EQ (p->stage.inTap.channels.load(), 1);
    const auto m = test::take (p->stage.inTap);
    EXPECT_EQ (m.peak[0], 0.25f);
    EXPECT_EQ (m.peak[1], 0.0f);
    EXPECT_EQ (m.sumSquares[1], 0.0f);
}

TEST (MeterTaps, BothTapsShowTheDelayedInputInFullBypass)
{
    LumAudioProcessor p;
    test::setParam (p, "bypass", 1.0f);
    test::setParam (p, "inGain", 12.0f);
    p.prepareToPlay (48000.0, 512);
    test::run (p, constant (1, 4096, 0.5f));
    const auto in = test::take (p.stage.inTap), out = test::take (p.stage.outTap);
    // 12 dB would raise 0.5 to about 1.99; both taps still read 0.5 because the input gain does
    // not act in full bypass. Of the 4096 samples the first 2048 are the empty delay.
    EXPECT_EQ (in.peak[0], 0.5f);
    EXPECT_EQ (out.peak[0], 0.5f);
    EXPECT_EQ (in.sumSquares[0], out.sumSquares[0]);
    EXPECT_EQ (p.stage.matchReadout.load(), 0.0f);
}

// A meter takes the tap thirty times a second while the audio thread feeds it: every block must
// land in exactly one reading.
TEST (MeterTaps, ConcurrentTakingLosesAndDoublesNothing)
{
    auto p = test::makeProcessor (2);
    auto block = constant (2, 64, 0.5f); // each block adds exactly 16 to each channel's sum
    constexpr int blocks = 200000;
    std::atomic<bool> done { false };
    // Written by the meter thread alone until join, and by this thread only afterwards, so the
    // totals need no lock.
    std::int64_t samples = 0;
    double sums[2] = { 0.0, 0.0 };
    float peak = 0.0f;

    std::thread meter (
        [&]
        {
            while (! done.load())
            {
                const auto r = test::take (p->stage.outTap);
                samples += r.samples;
                sums[0] += r.sumSquares[0];
                sums[1] += r.sumSquares[1];
                peak = std::max (peak, r.peak[0]);
            }
        });
    for (int b = 0; b < blocks; ++b)
    {
        // A real meter reads long before a tap holds millions of samples; where the scheduler
        // keeps this one away that long, the tap's halving (another test's subject) would start.
        while (p->stage.outTap.sampleCount.load() > family::IoStage::MeterTap::maxSamples / 2)
            std::this_thread::yield();
        p->stage.feedMeter (p->stage.outTap, block);
    }
    done.store (true);
    meter.join();
    // Picks up the blocks fed after the meter's last take; without it the totals could fall short.
    const auto r = test::take (p->stage.outTap);
    samples += r.samples;
    sums[0] += r.sumSquares[0];
    sums[1] += r.sumSquares[1];

    EXPECT_EQ (samples, (std::int64_t) blocks * 64);
    // All sums are multiples of 16 far inside the range where float and double are exact, so one
    // lost or doubled block would break the equality.
    EXPECT_EQ (sums[0], blocks * 16.0);
    EXPECT_EQ (sums[1], blocks * 16.0);
    EXPECT_EQ (peak, 0.5f);
}

TEST (MeterTaps, AnUnreadTapStaysBoundedAndKeepsItsRms)
{
    auto p = test::makeProcessor (1);
    auto block = constant (1, 4096, 0.5f);
    for (int b = 0; b < 3 * (family::IoStage::MeterTap::maxSamples / 4096); ++b)
        p->stage.feedMeter (p->stage.outTap, block);
    const auto r = test::take (p->stage.outTap);
    EXPECT_GT (r.samples, 0);
    EXPECT_LE (r.samples, family::IoStage::MeterTap::maxSamples + 4096);
    // The sum must shrink along with the count, or the RMS would drift from 0.5.
    EXPECT_NEAR (std::sqrt (r.sumSquares[0] / (float) r.samples), 0.5f, 1e-4f);
}
} // namespace
