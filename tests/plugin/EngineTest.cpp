// SPDX-License-Identifier: MIT
// The de-reverberation engine: tail estimate, gains, smoothing, readout, and that it really takes
// a room out of voice-like material.

#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Probe = LumAudioProcessorProbe;

juce::AudioBuffer<float> bufferOf (const std::vector<float>& samples)
{
    juce::AudioBuffer<float> b (1, (int) samples.size());
    b.copyFrom (0, 0, samples.data(), (int) samples.size());
    return b;
}

/** The three-bin average of a power spectrum, as the tail estimate sees it. */
std::vector<double> threeBinAverage (const std::vector<float>& p)
{
    const int n = (int) p.size();
    std::vector<double> s (p.size());
    for (int j = 0; j < n; ++j)
    {
        // At both ends the window loses a bin and the divisor below shrinks with it: bin 0 is the
        // mean of bins 0 and 1, not a third of their sum.
        const int lo = std::max (j - 1, 0), hi = std::min (j + 1, n - 1);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i)
            sum += p[(size_t) i];
        s[(size_t) j] = sum / (hi - lo + 1);
    }
    return s;
}

// Power decay over startHops hops of 512 samples. 13.8 is close to ln (10^6), so power drops 60 dB
// in `room` seconds: 11 hops at 44100 Hz last 0.1277 s, and with room 0.7 that gives exp (-2.518),
// about 0.081.
double expectedAh (double rate, int startHops, double room) { return std::exp (startHops * 512.0 / rate * -13.8 / room); }

// The same decay for a single hop, since 7065.6 is 512 * 13.8. At 44100 Hz and room 0.7 it is
// about 0.795 per frame.
double expectedAi (double rate, double room) { return std::exp (-7065.6 / (rate * room)); }

TEST (Engine, SilenceAfterPrepareKeepsEveryGainAtOne)
{
    auto p = test::makeProcessor (2);
    test::setParam (*p, "amount", 100.0f);
    juce::AudioBuffer<float> silence (2, 8192);
    silence.clear();
    const auto out = test::run (*p, silence);
    for (int k = 0; k < 2; ++k)
    {
        for (float g : Probe::binGain (*p, k))
            ASSERT_EQ (g, 1.0f);
        for (float t : Probe::tailPower (*p, k))
            ASSERT_EQ (t, 0.0f);
        EXPECT_EQ (out.getMagnitude (k, 0, 8192), 0.0f);
    }
    EXPECT_EQ (p->reductionDb.load(), 0.0f);
}

// A signal whose period is one hop puts the same power into every bin in every frame, so the
// late-reverb estimate settles at ah times the (three-bin averaged) power.
TEST (Engine, StationaryInputConvergesToOverTimesAhTimesPower)
{
    auto p = test::makeProcessor (1, 44100.0);
    test::setParam (*p, "amount", 100.0f);
    // Four 512-sample periods fill a 2048-sample frame, and each hop moves on by one whole period,
    // so once the lead-in has passed all frames hold the same samples.
    const auto period = test::noise (1, 512, 0.3f, 21);
    juce::AudioBuffer<float> input (1, 512 * 200);
    for (int b = 0; b < 200; ++b)
        input.copyFrom (0, b * 512, period, 0, 0, 512);
    test::run (*p, input);

    ASSERT_EQ (Probe::startHops (*p), 11);
    // With constant power P the recursion late = ai * late + (1 - ai) * ah * P settles at ah * P,
    // so ai drops out. tailPower carries a further factor of 1.5, hence 1.5 * 0.0807 = 0.121.
    const double ratio = 1.5 * expectedAh (44100.0, 11, 0.7);
    EXPECT_NEAR (ratio, 0.121, 0.0005);

    const auto smoothed = threeBinAverage (Probe::powerOfLastFrame (*p, 0));
    const auto& tail = Probe::tailPower (*p, 0);
    const double loudest = *std::max_element (smoothed.begin(), smoothed.end());
    int checked = 0;
    for (size_t l = 0; l < smoothed.size(); ++l)
        if (smoothed[l] > loudest * 1e-3) // within 30 dB of the loudest bin
        {
            EXPECT_NEAR (tail[l] / smoothed[l], ratio, ratio * 0.005) << "bin " << l;
            ++checked;
        }
    EXPECT_GT (checked, 100);
}

// A click's power enters the estimate exactly startHops frames after the first frame that holds
// it, weighted by (1 - ai) * ah, and then decays by ai per frame.
TEST (Engine, ImpulseEntersAfterStartHopsAndDecaysByAi)
{
    const double rate = 44100.0;
    auto p = test::makeProcessor (1, rate);
    test::setParam (*p, "amount", 100.0f);
    juce::AudioBuffer<float> block (1, 512);

    // Frame f covers samples 512 (f + 1) - 2048 ... 512 (f + 1) - 1; a click at sample 4000 is
    // first held by frame 7 (samples 2048 ... 4095) and last by frame 10.
    const int clickAt = 4000, firstFrame = 7, startHops = 11;
    const double ah = expectedAh (rate, startHops, 0.7), ai = expectedAi (rate, 0.7);
    std::vector<double> firstPower;
    std::vector<float> previous;
    const int bin = 40;

    // 30 frames in three stages: 0 to 17 show nothing, 18 shows the first weighted power, 22 to 29
    // show pure decay. Frames 19 to 21 go unchecked because delayed frames 8 to 10 still hold the
    // click and add to the estimate.
    for (int f = 0; f < firstFrame + startHops + 12; ++f)
    {
        block.clear();
        if (clickAt / 512 == f)
            block.setSample (0, clickAt % 512, 1.0f);
        test::run (*p, block);
        // One block must complete exactly one frame; all the frame arithmetic here depends on it.
        ASSERT_EQ (Probe::frameCount (*p), f + 1);

        const auto& late = Probe::lateReverb (*p, 0);
        if (f == firstFrame)
            firstPower = threeBinAverage (Probe::powerOfLastFrame (*p, 0));

        if (f < firstFrame + startHops)
        {
            EXPECT_EQ (late[bin], 0.0f) << "frame " << f;
            for (float g : Probe::binGain (*p, 0))
                ASSERT_EQ (g, 1.0f) << "frame " << f;
        }
        else if (f == firstFrame + startHops)
        {
            // (1 - ai) * ah is about 0.205 * 0.081, so some 1.65 % of the click's power arrives in
            // this frame.
            EXPECT_NEAR (late[bin], firstPower[bin] * (1.0 - ai) * ah, firstPower[bin] * (1.0 - ai) * ah * 1e-4);
        }
        else if (f > firstFrame + 3 + startHops) // the click has left the delayed frames
        {
            EXPECT_NEAR (late[bin], previous[bin] * ai, previous[bin] * ai * 1e-5) << "frame " << f;
        }
        previous = late;
    }
}

// After a loud passage the tail estimate dwarfs a quiet one: every gain sits on the floor.
TEST (Engine, GainsNeverFallBelowTheFocusFloor)
{
    struct Case
    {
        float focus;
        float floorGain;
    };
    // The floors are -24 dB and -12 dB as amplitude gains: 10^(-24/20) = 0.0631 and 10^(-12/20) =
    // 0.2512, so halving Focus halves the depth in dB.
    for (const auto& c : { Case { 100.0f, 0.0631f }, Case { 50.0f, 0.2512f } })
    {
        SCOPED_TRACE (c.focus);
        auto p = test::makeProcessor (1, 44100.0);
        test::setParam (*p, "amount", c.focus);
        test::run (*p, test::noise (1, 44100, 0.5f, 2));
        // 60 dB below the loud noise. The 40 blocks last 0.46 s, in which an estimate that decays
        // 60 dB in 0.7 s loses some 40 dB, so it stays above the quiet power throughout.
        auto quiet = test::noise (1, 512, 0.0005f, 3);
        float lowest = 1.0f;
        for (int b = 0; b < 40; ++b)
        {
            test::run (*p, quiet);
            for (float g : Probe::binGain (*p, 0))
                lowest = std::min (lowest, g);
        }
        EXPECT_GE (lowest, c.floorGain * (1.0f - 1e-4f));
        // The upper bound shows the floor was really reached; gains stuck at one would satisfy the
        // check above.
        EXPECT_LE (lowest, c.floorGain * 1.01f);
    }
}

TEST (Engine, StartHopsAndHistoryDepthFollowTheRate)
{
    struct Case
    {
        double rate;
        float startMs;
        // History depends on the rate alone and has room for the longest start here: 300 ms at
        // 48000 Hz is 28.125 hops, giving 28 start hops and 30 frames. At 8000 Hz 20 ms is only
        // 0.31 hop, yet the start stays at one hop.
        int startHops, historyFrames;
    };
    const Case cases[] = {
        { 8000.0, 20.0f, 1, 6 },   { 8000.0, 130.0f, 2, 6 },    { 8000.0, 300.0f, 5, 6 },
        { 48000.0, 48.0f, 4, 30 }, { 48000.0, 112.0f, 10, 30 }, // 4.5 and 10.5 hops: ties go to even
        { 44100.0, 20.0f, 2, 27 }, { 44100.0, 130.0f, 11, 27 }, { 44100.0, 300.0f, 26, 27 },
        { 48000.0, 20.0f, 2, 30 }, { 48000.0, 130.0f, 12, 30 }, { 48000.0, 300.0f, 28, 30 },
        { 96000.0, 20.0f, 4, 58 }, { 96000.0, 130.0f, 24, 58 }, { 96000.0, 300.0f, 56, 58 },
    };
    for (const auto& c : cases)
    {
        auto p = test::makeProcessor (1, c.rate);
        test::setParam (*p, "start", c.startMs);
        test::run (*p, test::noise (1, 16, 0.1f));
        EXPECT_EQ (Probe::startHops (*p), c.startHops) << c.rate << " Hz, " << c.startMs << " ms";
        EXPECT_EQ (Probe::historyFrames (*p), c.historyFrames) << c.rate << " Hz";
    }
}

TEST (Engine, BandLayoutIsTheSameAtEveryRate)
{
    // 37 edges bound 36 bands; band b covers bins edges[b] to edges[b + 1] - 1. Bin 0 lies outside
    // every band, and the last edge is one past bin 1024, the top bin of a 2048-point transform.
    const std::vector<int> edges { 1,   6,   11,  16,  21,  26,  31,  36,  41,  46,  52,  59,  67,  76,  86,  97,  109, 123, 138,
                                   155, 174, 195, 219, 246, 276, 310, 348, 390, 437, 490, 549, 615, 689, 772, 865, 969, 1025 };
    for (double rate : { 8000.0, 44100.0, 192000.0 })
    {
        auto p = test::makeProcessor (1, rate);
        EXPECT_EQ (Probe::bandEdges (*p), edges) << rate;
        const auto& centres = Probe::bandCentres (*p);
        ASSERT_EQ (centres.size(), 36u);
        // A centre is the mean of a band's first and last bin: bins 1 to 5 give 3, and bins 865 to
        // 968 give 916.5.
        EXPECT_EQ (centres.front(), 3.0f);
        EXPECT_EQ (centres[1], 8.0f);
        EXPECT_EQ (centres[34], 916.5f);
        EXPECT_EQ (centres.back(), 996.5f);
    }
}

TEST (Engine, GainsFallFasterThanTheyRise)
{
    // Falling covers 30 % of the remaining distance per step, rising 20 %: 1 - 0.3 * 0.9 = 0.73,
    // and 0.1 + 0.2 * 0.9 = 0.28.
    const float falling[] = { 0.73f, 0.541f, 0.4087f };
    const float rising[] = { 0.28f, 0.424f, 0.5392f };
    float g = 1.0f, h = 0.1f;
    for (int i = 0; i < 3; ++i)
    {
        g = Probe::followGain (g, 0.1f);
        h = Probe::followGain (h, 1.0f);
        EXPECT_NEAR (g, falling[i], 1e-4f);
        EXPECT_NEAR (h, rising[i], 1e-4f);
    }
}

TEST (Engine, ReadoutRisesFastAndFallsSlowly)
{
    // A rise covers half the distance to the target, a fall 15 % of it: 20 goes to 17 and then to
    // 14.45.
    EXPECT_FLOAT_EQ (Probe::followReadout (0.0f, 24.0f), 12.0f);
    EXPECT_FLOAT_EQ (Probe::followReadout (12.0f, 24.0f), 18.0f);
    EXPECT_FLOAT_EQ (Probe::followReadout (20.0f, 0.0f), 17.0f);
    EXPECT_FLOAT_EQ (Probe::followReadout (17.0f, 0.0f), 14.45f);
}

// With every final gain on the Focus 100 floor the output power is floor^2 of the input power:
// the readout settles at 24 dB, and once the input is digital silence it falls by 15 % a frame.
TEST (Engine, ReadoutSettlesAt24DbOnTheFloorAndFallsToZeroInSilence)
{
    auto p = test::makeProcessor (1, 44100.0);
    test::setParam (*p, "amount", 100.0f);
    test::run (*p, test::noise (1, 44100, 0.5f, 2));
    test::run (*p, test::noise (1, 512 * 60, 0.0005f, 3));
    EXPECT_NEAR (p->reductionDb.load(), 24.0f, 0.05f);

    juce::AudioBuffer<float> silence (1, 512);
    silence.clear();
    for (int f = 0; f < 4; ++f) // until the frames hold nothing but silence
        test::run (*p, silence);
    // The noise ended 68 samples into a hop, so each block still completes one frame, and the
    // first block checked here brings the first frame made of silence alone. From then on the
    // target is 0 dB.
    for (int f = 0; f < 20; ++f)
    {
        const float before = p->reductionDb.load();
        test::run (*p, silence);
        EXPECT_NEAR (p->reductionDb.load(), before * 0.85f, 1e-4f);
    }
    EXPECT_LT (p->reductionDb.load(), 24.0f * std::pow (0.85f, 20.0f) * 1.01f);
}

TEST (Engine, ListenPlusNormalOutputIsTheDelayedInput)
{
    const auto input = test::noise (2, 20000, 0.4f, 12);
    auto normal = test::makeProcessor (2);
    auto listen = test::makeProcessor (2);
    for (auto* p : { normal.get(), listen.get() })
        test::setParam (*p, "amount", 100.0f);
    test::setParam (*listen, "listen", 1.0f);
    const auto a = test::run (*normal, input, 333);
    const auto b = test::run (*listen, input, 333);

    float worst = 0.0f, removed = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 2048; t < 20000; ++t)
        {
            worst = std::max (worst, std::abs (a.getSample (c, t) + b.getSample (c, t) - input.getSample (c, t - 2048)));
            removed = std::max (removed, std::abs (b.getSample (c, t)));
        }
    EXPECT_LT (worst, 1e-6f);
    EXPECT_GT (removed, 0.01f); // Listen really carries something at Focus 100
}

TEST (Engine, StereoChannelsAreIndependentAndOnlyChannelZeroIsMeasured)
{
    const auto left = test::noise (1, 30000, 0.5f, 31);
    auto right = test::noise (1, 30000, 0.05f, 32);
    // Fading the right channel out keeps its level moving, unlike the left, so a leak between
    // channels or a shared gain would show in the exact comparison.
    right.applyGainRamp (0, 30000, 1.0f, 0.0f);

    juce::AudioBuffer<float> both (2, 30000);
    both.copyFrom (0, 0, left, 0, 0, 30000);
    both.copyFrom (1, 0, right, 0, 0, 30000);

    auto stereo = test::makeProcessor (2);
    auto monoLeft = test::makeProcessor (1);
    auto monoRight = test::makeProcessor (1);
    for (auto* p : { stereo.get(), monoLeft.get(), monoRight.get() })
        test::setParam (*p, "amount", 100.0f);

    const auto s = test::run (*stereo, both);
    const auto l = test::run (*monoLeft, left);
    const auto r = test::run (*monoRight, right);
    for (int t = 0; t < 30000; ++t)
    {
        ASSERT_EQ (s.getSample (0, t), l.getSample (0, t)) << t;
        ASSERT_EQ (s.getSample (1, t), r.getSample (0, t)) << t;
    }
    EXPECT_EQ (stereo->reductionDb.load(), monoLeft->reductionDb.load());
    // Without this, two equal readouts would leave open which channel was measured.
    EXPECT_NE (stereo->reductionDb.load(), monoRight->reductionDb.load());
}

// Voice-like syllables in synthetic rooms nobody tuned for. With Room set to the true T60 the late
// tail (from Start after each syllable's end to the next syllable) must fall by a lot while the
// syllables themselves keep nearly all their energy; Focus 0 changes nothing.
struct RoomResult
{
    // Output energy over input energy in dB, so negative values mean energy was removed.
    double tailChangeDb, burstChangeDb;
};

// Runs the reverberant signal through a mono processor and compares output with input energy,
// separately over the syllables and the late tails.
RoomResult deReverberate (double t60, float focus)
{
    const double rate = 44100.0;
    const auto dry = voice::syllables (rate, 8, 0.25, t60 * 1.2);
    const auto wet = room::convolve (dry.samples, room::impulseResponse (rate, t60, 1.0));

    auto p = test::makeProcessor (1, rate);
    test::setParam (*p, "amount", focus);
    test::setParam (*p, "room", (float) t60);
    std::vector<float> padded (wet);
    // 2048 extra zeros push the engine's delayed output out in full, so out still has a sample at
    // i + 2048 for the last i of wet.
    padded.resize (wet.size() + 2048, 0.0f);
    const auto out = test::run (*p, bufferOf (padded));

    const auto start = (size_t) (0.130 * rate);
    double tailIn = 0.0, tailOut = 0.0, burstIn = 0.0, burstOut = 0.0;
    for (size_t b = 0; b < dry.bursts.size(); ++b)
    {
        const auto& burst = dry.bursts[b];
        const auto end = burst.start + burst.length;
        const auto next = b + 1 < dry.bursts.size() ? dry.bursts[b + 1].start : wet.size();
        for (size_t i = burst.start; i < next && i < wet.size(); ++i)
        {
            // The output lags by 2048 samples; both energies must come from the same moment of the
            // signal.
            const double x = wet[i], y = out.getSample (0, (int) i + 2048);
            // Samples from the syllable's end up to 0.13 s later fall into neither sum, since
            // reverberation before Start is not what the engine aims at.
            if (i < end)
            {
                burstIn += x * x;
                burstOut += y * y;
            }
            else if (i >= end + start)
            {
                tailIn += x * x;
                tailOut += y * y;
            }
        }
    }
    return { 10.0 * std::log10 (tailOut / tailIn), 10.0 * std::log10 (burstOut / burstIn) };
}

TEST (Engine, TakesTheLateTailOutOfVoiceLikeMaterial)
{
    for (double t60 : { 0.7, 1.5 })
    {
        const auto on = deReverberate (t60, 100.0f);
        const auto off = deReverberate (t60, 0.0f);
        std::printf ("[ measured ] T60 %.1f s, Focus 100: late tail %+.1f dB, syllables %+.1f dB\n", t60, on.tailChangeDb,
                     on.burstChangeDb);
        EXPECT_LT (on.tailChangeDb, -10.0) << "T60 " << t60;
        EXPECT_GT (on.burstChangeDb, -3.0) << "T60 " << t60;
        // Focus 0 also checks the measurement itself: a wrong delay in the comparison would show
        // up here as a change.
        EXPECT_NEAR (off.tailChangeDb, 0.0, 0.01);
        EXPECT_NEAR (off.burstChangeDb, 0.0, 0.01);
    }
}
} // namespace

namespace
{
// FFTW where it is installed, JUCE's own transforms elsewhere: the same output either way, within
// float rounding, at every setting that changes the frame's path.
TEST (Engine, BothTransformEnginesGiveTheSameOutput)
{
    if (! dsp::RealTransform::fftwAvailable())
        GTEST_SKIP() << "FFTW's run-time library is not installed";
    const auto input = test::noise (2, 48000, 0.3f, 7);
    struct Setting
    {
        const char* name;
        float focus, room, start, listen;
    };
    const Setting settings[] = { { "focus 0", 0.0f, 0.7f, 130.0f, 0.0f },
                                 { "focus 100", 100.0f, 0.7f, 130.0f, 0.0f },
                                 { "listen", 100.0f, 0.7f, 130.0f, 1.0f },
                                 { "short room", 60.0f, 0.2f, 20.0f, 0.0f },
                                 { "long room", 60.0f, 3.0f, 300.0f, 0.0f } };
    for (const auto& s : settings)
    {
        juce::AudioBuffer<float> outputs[2];
        for (int e = 0; e < 2; ++e)
        {
            // The preference is read while the processor is made, so it is set just before and
            // withdrawn right after; left in place it would govern processors made by later tests.
            dsp::RealTransform::preferEngine (e == 0 ? dsp::RealTransform::Engine::fftw : dsp::RealTransform::Engine::juce);
            auto p = test::makeProcessor (2, 48000.0);
            dsp::RealTransform::preferEngine (std::nullopt);
            // Without this check both runs could use the same engine and agree trivially.
            EXPECT_EQ (LumAudioProcessorProbe::transformEngine (*p),
                       e == 0 ? dsp::RealTransform::Engine::fftw : dsp::RealTransform::Engine::juce);
            test::setParam (*p, "amount", s.focus);
            test::setParam (*p, "room", s.room);
            test::setParam (*p, "start", s.start);
            test::setParam (*p, "listen", s.listen);
            outputs[e] = test::run (*p, input);
        }
        double difference = 0.0, signal = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double a = outputs[0].getSample (c, i), b = outputs[1].getSample (c, i);
                difference += (a - b) * (a - b);
                signal += a * a;
            }
        // The RMS of the difference relative to the signal, which must stay below 1e-5 or -100 dB.
        // The 1e-30 avoids a division by zero if an output were silent.
        EXPECT_LT (std::sqrt (difference / std::max (signal, 1e-30)), 1e-5) << s.name;
    }
}
} // namespace
