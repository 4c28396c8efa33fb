// SPDX-License-Identifier: MIT
// Below 44.1 kHz the prediction engine works at a whole multiple of the rate: its frames, hops
// and reach last as long as at 48 kHz at every rate, its latency is still the same number of
// samples, and with nothing taken out it gives the input back; the rate change on its own
// passes the band below the lower rate's Nyquist frequency and stops what lies above.

#include "dsp/IntegerResampler.h"
#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
/** Sines at random frequencies below `top` (a fraction of the rate) and phases: a signal with
    nothing near the Nyquist frequency. */
std::vector<float> belowTop (double rate, int length, double top, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> sum ((size_t) length, 0.0);
    for (int k = 0; k < 40; ++k)
    {
        const double f = (20.0 + u (rng) * (top * rate - 20.0)) / rate, phase = 6.283 * u (rng);
        for (int i = 0; i < length; ++i)
            sum[(size_t) i] += 0.02 * std::sin (6.283185307179586 * f * i + phase);
    }
    return { sum.begin(), sum.end() };
}

double errorDb (const std::vector<float>& out, const std::vector<float>& in, int delay, int from)
{
    double e = 0.0, s = 0.0;
    for (size_t i = (size_t) from; i < out.size(); ++i)
    {
        const double r = in[i - (size_t) delay], d = out[i] - r;
        e += d * d;
        s += r * r;
    }
    return 10.0 * std::log10 (e / s);
}
} // namespace

// The working rate per rate, and a tap step (the hop, times the frames a step spans) of 10.7 to
// 11.6 ms at every rate, as at 44.1 and 48 kHz: the same Room and Start give the same taps.
TEST (WorkingRate, FramesLastAsLongAtEveryRate)
{
    const std::pair<double, int> factors[] = { { 8000.0, 6 },  { 11025.0, 4 }, { 12000.0, 4 }, { 16000.0, 3 },
                                               { 22050.0, 2 }, { 24000.0, 2 }, { 32000.0, 3 }, { 40000.0, 1 },
                                               { 44100.0, 1 }, { 48000.0, 1 }, { 96000.0, 1 }, { 192000.0, 1 } };
    const auto at48 = dsp::PredictionEngine::forControls (1.0f, 0.7f, 130.0f, false, 48000.0);
    for (const auto& [rate, factor] : factors)
    {
        EXPECT_EQ (dsp::PredictionEngine::rateFactor (rate), factor) << rate;
        const double step = dsp::PredictionEngine::tapSpacing (rate) * dsp::PredictionEngine::hopSize
            / dsp::PredictionEngine::workingRate (rate);
        if (rate != 40000.0)
        {
            EXPECT_GE (step, 0.0106) << rate;
            EXPECT_LE (step, 0.0117) << rate;
        }
        const auto s = dsp::PredictionEngine::forControls (1.0f, 0.7f, 130.0f, false, rate);
        EXPECT_EQ (s.delay, at48.delay) << rate;
        EXPECT_NEAR (s.taps, at48.taps, rate == 40000.0 ? 6 : 0) << rate;
        // One second of input begins as many frames as a second does at the working rate.
        EXPECT_EQ (dsp::PredictionEngine::framesAfter ((std::int64_t) rate, rate),
                   (std::int64_t) dsp::PredictionEngine::workingRate (rate) / dsp::PredictionEngine::hopSize)
            << rate;
    }
}

// Focus 0 at the rates that change: the input back, delayed by the same latency in samples, in
// odd blocks, mono and stereo, live and offline (measured: about -85 dB; what differs is the
// filters' ripple).
TEST (WorkingRate, NothingTakenOutGivesTheInputBackDelayed)
{
    for (const double rate : { 8000.0, 16000.0, 22050.0, 32000.0 })
        for (const int channels : { 1, 2 })
            for (const bool offline : { false, true })
            {
                const int length = (int) (3 * rate);
                std::vector<std::vector<float>> in, out;
                for (int c = 0; c < channels; ++c)
                    in.push_back (belowTop (rate, length, 0.4, 3u + (unsigned) c));
                out = in;
                auto settings = dsp::PredictionEngine::forControls (0.0f, 0.7f, 130.0f, false, rate);
                dsp::PredictionEngine engine;
                engine.prepare (rate, channels, settings);
                std::unique_ptr<dsp::OfflinePrediction> learnt;
                if (offline)
                {
                    learnt = std::make_unique<dsp::OfflinePrediction> (rate, channels, settings);
                    const float* parts[2] = { in[0].data(), in[(size_t) channels - 1].data() };
                    learnt->learn (parts, length);
                    learnt->finish();
                    engine.predictWith (learnt->filters());
                }
                const int blocks[] = { 1, 511, 64, 2000, 7 };
                for (int pos = 0, b = 0; pos < length; ++b)
                {
                    const int n = std::min (blocks[b % 5], length - pos);
                    float* parts[2] = { out[0].data() + pos, out[(size_t) channels - 1].data() + pos };
                    engine.process (parts, channels, n);
                    pos += n;
                }
                for (int c = 0; c < channels; ++c)
                    EXPECT_LT (errorDb (out[(size_t) c], in[(size_t) c], dsp::PredictionEngine::latencySamples,
                                        2 * dsp::PredictionEngine::latencySamples),
                               -70.0)
                        << rate << " Hz, " << channels << " channels" << (offline ? ", offline" : "");
            }
}

/** How much quieter (dB) the engine leaves a voice in a room of T60 0.9 s, made at `rate`, where
    the dry voice is near silent, after four seconds of learning. */
double tailLeftDb (double rate)
{
    const auto dry = voice::syllables (rate, 12).samples;
    const auto wet = room::convolve (dry, room::impulseResponse (rate, 0.9, 1.0, 0.005, 7));
    std::vector<float> out (wet.begin(), wet.begin() + (long) dry.size());
    dsp::PredictionEngine engine;
    engine.prepare (rate, 1, dsp::PredictionEngine::forControls (1.0f, 0.9f, 130.0f, false, rate));
    for (size_t pos = 0; pos < out.size(); pos += 480)
    {
        float* part[] = { out.data() + pos };
        engine.process (part, 1, (int) std::min<size_t> (480, out.size() - pos));
    }
    double before = 0.0, after = 0.0;
    const size_t latency = dsp::PredictionEngine::latencySamples;
    for (size_t i = (size_t) (4 * rate); i + latency < out.size(); ++i)
    {
        if (! std::isfinite (out[i]))
            return 0.0;
        if (std::abs (dry[i]) < 1e-4f)
        {
            before += (double) wet[i] * wet[i];
            after += (double) out[i + latency] * out[i + latency];
        }
    }
    return 10.0 * std::log10 (after / before);
}

// At 16 kHz the engine takes at least as much of a room out of a voice as at 48 kHz, where the
// bins above 12 kHz pass untouched (measured between the words: -2.8 dB at 16 kHz, -1.1 dB at
// 48 kHz).
TEST (WorkingRate, TakesTheRoomOutAt16kHzAsAt48kHz)
{
    const double at16 = tailLeftDb (16000.0), at48 = tailLeftDb (48000.0);
    EXPECT_LT (at16, -2.0);
    EXPECT_LT (at16, at48 + 0.3);
}

// The rate change by itself, raised and brought down: a sine in the pass band comes back as it
// went, delayed by the filters and the delay asked for; one above the lower rate's Nyquist
// frequency, made at the higher rate, does not come down.
TEST (WorkingRate, TheRateChangePassesTheBandAndStopsWhatLiesAbove)
{
    for (const int factor : { 2, 3, 6 })
    {
        dsp::IntegerResampler r;
        const int extra = 20 * factor; // so that the whole delay is a whole number of samples
        r.prepare (factor, 1, extra);
        const int length = 8000;
        std::vector<float> x ((size_t) length), high ((size_t) length * (size_t) factor), y ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = (float) std::sin (6.283185307179586 * 0.21 * i);
        r.up (0, x.data(), length, high.data());
        r.down (0, high.data(), length, y.data());
        const int delay = (r.filterDelay() + extra) / factor;
        EXPECT_LT (errorDb (y, x, delay, delay + 300), -80.0) << factor;

        dsp::IntegerResampler s;
        s.prepare (factor, 1, 0);
        std::vector<float> above ((size_t) length * (size_t) factor);
        for (size_t i = 0; i < above.size(); ++i)
            above[i] = (float) std::sin (6.283185307179586 * (0.6 / factor) * (double) i);
        s.down (0, above.data(), length, y.data());
        double e = 0.0;
        for (int i = 1000; i < length; ++i)
            e += (double) y[(size_t) i] * y[(size_t) i];
        EXPECT_LT (10.0 * std::log10 (e / (0.5 * (length - 1000))), -75.0) << factor;
    }
}
