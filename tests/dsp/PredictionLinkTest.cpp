// SPDX-License-Identifier: MIT
// The prediction engine's joint form (Link), live and offline: two microphones in one room take
// more of it out than either alone; inputs where the joint system is singular (one channel twice,
// scaled, inverted, or silent) sound no worse than the channels apart; unrelated channels do not
// leak into each other; and the output is the same whatever the blocks.

#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = dsp::PredictionEngine::latencySamples;

using Channels = std::vector<std::vector<float>>;

/** `input` through a prepared engine in blocks of the given lengths (cycled). */
Channels run (dsp::PredictionEngine& wpe, Channels input, std::vector<int> blocks = { 512 })
{
    const int length = (int) input[0].size();
    std::vector<float*> at (input.size());
    size_t which = 0;
    for (int pos = 0; pos < length;)
    {
        const int n = std::min (blocks[which++ % blocks.size()], length - pos);
        for (size_t c = 0; c < input.size(); ++c)
            at[c] = input[c].data() + pos;
        wpe.process (at.data(), (int) input.size(), n);
        pos += n;
    }
    return input;
}

/** Settings for white noise: every bin counts alike. */
dsp::PredictionEngine::Settings everyBinAlike()
{
    dsp::PredictionEngine::Settings settings;
    settings.highTaps = settings.taps;
    settings.splitHz = settings.topHz = rate;
    return settings;
}

/** Live, the engine learns as it goes; offline, the filters are learnt from the whole input
    first (OfflinePrediction, as the renderer's --offline). */
enum class Mode
{
    live,
    offline
};
constexpr Mode bothModes[] = { Mode::live, Mode::offline };
const char* nameOf (Mode m) { return m == Mode::live ? "live" : "offline"; }

Channels dereverb (const Channels& input, bool linked, std::vector<int> blocks = { 512 },
                   dsp::PredictionEngine::Settings settings = dsp::PredictionEngine::Settings(), Mode mode = Mode::live, double at = rate)
{
    dsp::PredictionEngine wpe;
    settings.linked = linked;
    std::unique_ptr<dsp::OfflinePrediction> offline;
    if (mode == Mode::offline)
    {
        offline = std::make_unique<dsp::OfflinePrediction> (at, (int) input.size(), settings);
        std::vector<const float*> from;
        for (const auto& x : input)
            from.push_back (x.data());
        offline->learn (from.data(), (int) input[0].size());
        offline->finish();
        wpe.predictWith (offline->filters());
        wpe.predictJointWith (offline->jointFilters());
        EXPECT_EQ (offline->jointFilters() != nullptr, linked && input.size() >= 2);
    }
    wpe.prepare (at, (int) input.size(), settings);
    return run (wpe, input, std::move (blocks));
}

Channels dereverb (const Channels& input, bool linked, Mode mode)
{
    return dereverb (input, linked, { 512 }, dsp::PredictionEngine::Settings(), mode);
}

/** White noise in bursts, each followed by 0.6 s of a -60 dBFS floor (nothing in it predicts
    more than a few milliseconds ahead); `ends` receives where each burst ends. */
std::vector<float> bursts (int length, unsigned seed, std::vector<int>& ends)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const int on = (int) (rate * 0.2), off = (int) (rate * 0.6);
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        if (i % (on + off) == on)
            ends.push_back (i);
        x[(size_t) i] = (i % (on + off) < on ? 0.3f : 0.0003f) * noise (rng);
    }
    return x;
}

/** How much quieter (dB) `out` is than `in` 50 to 400 ms after the bursts that end in the second
    half (or between `from` and `to` seconds): the late tail left. */
double tailChangeDb (const std::vector<float>& in, const std::vector<float>& out, const std::vector<int>& ends, double from = -1.0,
                     double to = -1.0)
{
    double before = 0.0, after = 0.0;
    const int length = (int) in.size();
    const int first = from < 0.0 ? length / 2 : (int) (from * rate), last = to < 0.0 ? length : (int) (to * rate);
    for (int e : ends)
        if (e > first && e < last && e + (int) (0.4 * rate) + latency < length)
            for (int i = e + (int) (0.05 * rate); i < e + (int) (0.4 * rate); ++i)
            {
                before += (double) in[(size_t) i] * in[(size_t) i];
                after += (double) out[(size_t) (i + latency)] * out[(size_t) (i + latency)];
            }
    return 10.0 * std::log10 (after / before);
}

double energy (const std::vector<float>& x, size_t from = 0)
{
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        e += (double) x[i] * x[i];
    return e;
}

/** One source heard by two microphones in one room: the same direct sound, tails of their own. */
struct TwoMicrophones
{
    int length = (int) (16 * rate);
    std::vector<int> ends;
    Channels wet;

    TwoMicrophones()
    {
        const auto dry = bursts (length, 3, ends);
        for (unsigned m = 0; m < 2; ++m)
        {
            auto w = room::convolve (dry, room::impulseResponse (rate, 0.6, 1.0, 0.005, 4 + 9 * m));
            w.resize ((size_t) length);
            wet.push_back (std::move (w));
        }
    }
};
} // namespace

// Linked, each microphone's tail comes out further than with the channels apart (measured live:
// -10.4 against -2.0 dB on channel 0, -10.2 against -2.0 on channel 1; offline -12.1 and -12.0
// against -2.7).
TEST (PredictionLink, TwoMicrophonesTakeMoreOfTheRoomOutThanEitherAlone)
{
    const TwoMicrophones room;
    for (const auto mode : bothModes)
    {
        const auto apart = dereverb (room.wet, false, { 512 }, everyBinAlike(), mode);
        const auto linked = dereverb (room.wet, true, { 512 }, everyBinAlike(), mode);
        for (size_t c = 0; c < 2; ++c)
        {
            const double alone = tailChangeDb (room.wet[c], apart[c], room.ends),
                         together = tailChangeDb (room.wet[c], linked[c], room.ends);
            std::printf ("%s, channel %zu: tail %.2f dB apart, %.2f dB linked\n", nameOf (mode), c, alone, together);
            EXPECT_LT (together, alone - 3.0) << nameOf (mode) << ", channel " << c;
        }
    }
}

// Offline, the filters are learnt from the whole file, and a bin leans on the joint ones by the
// channels' coherence over the window they were fitted on: the first seconds lose nearly as much
// of their tail as the rest (measured: the first four seconds -9.6 and -9.5 dB, the last eight
// -12.1 and -12.0; by the live engine's coherence, trusted more as it grows, -5.3 against -10.9).
TEST (PredictionLink, OfflineTheFirstSecondsComeOutAsFarAsTheRest)
{
    const TwoMicrophones room;
    const auto linked = dereverb (room.wet, true, { 512 }, everyBinAlike(), Mode::offline);
    for (size_t c = 0; c < 2; ++c)
    {
        const double early = tailChangeDb (room.wet[c], linked[c], room.ends, 0.0, 4.0),
                     late = tailChangeDb (room.wet[c], linked[c], room.ends);
        std::printf ("offline linked, channel %zu: tail %.2f dB in the first four seconds, %.2f in the last eight\n", c, early, late);
        EXPECT_LT (early, late + 3.5) << "channel " << c;
    }
}

// One channel twice, scaled, or inverted (a mono take on a stereo track): the joint system is
// singular, and the tails come out at least as far as with the channels apart, the output stays
// finite and neither channel is louder than apart.
TEST (PredictionLink, OneSignalOnBothChannelsSoundsNoWorseThanApart)
{
    const TwoMicrophones room;
    for (const auto mode : bothModes)
        for (float scale : { 1.0f, 0.5f, -1.0f, -0.01f })
        {
            SCOPED_TRACE (nameOf (mode));
            Channels input { room.wet[0], room.wet[0] };
            for (auto& v : input[1])
                v *= scale;
            const auto apart = dereverb (input, false, mode), linked = dereverb (input, true, mode);
            for (size_t c = 0; c < 2; ++c)
            {
                for (float v : linked[c])
                    ASSERT_TRUE (std::isfinite (v));
                const double alone = tailChangeDb (input[c], apart[c], room.ends), together = tailChangeDb (input[c], linked[c], room.ends);
                EXPECT_LT (together, alone + 0.5) << "scale " << scale << ", channel " << c;
                EXPECT_LT (energy (linked[c], (size_t) latency), 1.05 * energy (apart[c], (size_t) latency)) << "scale " << scale;
            }
        }
}

// Unrelated material left and right (two voices in two rooms): nothing of one reaches the other
// output above -40 dB of it (measured live: -49.5 and -45.5 dB, offline -43.7 and -47.5; all that linking changes is counted);
// a silent channel beside a voice stays silent, and the voice sounds as it does apart.
TEST (PredictionLink, UnrelatedChannelsDoNotLeakIntoEachOther)
{
    const int length = (int) (12 * rate);
    Channels voices;
    for (unsigned v = 0; v < 2; ++v)
    {
        auto wet = room::convolve (voice::syllables (rate, 30, 0.2 + 0.05 * v, 0.15, 11 + v).samples,
                                   room::impulseResponse (rate, 0.5 + 0.4 * v, 1.0, 0.005, 20 + v));
        wet.resize ((size_t) length);
        voices.push_back (std::move (wet));
    }
    for (const auto mode : bothModes)
    {
        SCOPED_TRACE (nameOf (mode));
        const auto apart = dereverb (voices, false, mode), linked = dereverb (voices, true, mode);
        for (size_t c = 0; c < 2; ++c)
        {
            std::vector<float> leak (apart[c].size());
            for (size_t i = 0; i < leak.size(); ++i)
                leak[i] = linked[c][i] - apart[c][i];
            const double db = 10.0 * std::log10 (energy (leak) / energy (voices[1 - c]));
            std::printf ("%s, channel %zu: %.1f dB of the other\n", nameOf (mode), c, db);
            EXPECT_LT (db, -40.0) << "channel " << c;
        }

        Channels oneSilent { voices[0], std::vector<float> ((size_t) length, 0.0f) };
        const auto out = dereverb (oneSilent, true, mode);
        EXPECT_EQ (energy (out[1]), 0.0);
        const auto alone = dereverb (oneSilent, false, mode);
        std::vector<float> difference (out[0].size());
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = out[0][i] - alone[0][i];
        const double db = 10.0 * std::log10 (energy (difference) / energy (alone[0]));
        std::printf ("%s, beside a silent channel: %.1f dB changed\n", nameOf (mode), db);
        EXPECT_LT (db, -40.0);
    }
}

// The same output in any blocks, and from one run to the next.
TEST (PredictionLink, TheSameWhateverTheBlocks)
{
    TwoMicrophones room;
    room.length = (int) (4 * rate);
    for (auto& w : room.wet)
        w.resize ((size_t) room.length);
    for (const auto mode : bothModes)
    {
        const auto once = dereverb (room.wet, true, mode);
        const auto again = dereverb (room.wet, true, { 1, 511, 64, 2000, 7 }, dsp::PredictionEngine::Settings(), mode);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (once[c], again[c]) << nameOf (mode);
    }
}

// Eight microphones at 16 kHz (through the rate change) and four at 48 kHz (the Python module's
// arrays), live and offline, in odd blocks: the output stays finite, a silent microphone stays silent beside
// the others, and at Focus 0 every channel comes back as it went in.
TEST (PredictionLink, UpToEightMicrophonesTogether)
{
    for (const auto& [at, mics] : { std::pair { 16000.0, 8 }, std::pair { 48000.0, 4 } })
    {
        const auto voice = voice::syllables (at, 4).samples;
        const auto wet = room::convolve (voice, room::impulseResponse (at, 0.6, 1.0, 0.005, 9));
        Channels input ((size_t) mics, std::vector<float> (voice.size(), 0.0f));
        for (int m = 0; m + 1 < mics; ++m)
            for (size_t i = (size_t) (3 * m); i < voice.size(); ++i)
                input[(size_t) m][i] = wet[i - (size_t) (3 * m)] * (1.0f - 0.05f * (float) m);
        for (const auto mode : bothModes)
            for (const float focus : { 1.0f, 0.0f })
            {
                SCOPED_TRACE (nameOf (mode));
                const auto settings = dsp::PredictionEngine::forControls (focus, 0.7f, 130.0f, false, at);
                const auto out = dereverb (input, true, { 333, 7, 1024 }, settings, mode, at);
                for (int m = 0; m < mics; ++m)
                {
                    for (float v : out[(size_t) m])
                        ASSERT_TRUE (std::isfinite (v)) << at << " Hz, " << mics << " microphones";
                    if (focus == 0.0f)
                    {
                        double e = 0.0, s = 0.0;
                        for (size_t i = (size_t) latency; i < voice.size(); ++i)
                        {
                            const double d = out[(size_t) m][i] - input[(size_t) m][i - (size_t) latency];
                            e += d * d;
                            s += (double) input[(size_t) m][i - (size_t) latency] * input[(size_t) m][i - (size_t) latency];
                        }
                        if (s > 0.0)
                        {
                            EXPECT_LT (10.0 * std::log10 (e / s + 1e-30), -60.0) << at << " Hz, microphone " << m;
                        }
                    }
                }
                EXPECT_EQ (energy (out[(size_t) mics - 1]), 0.0) << at << " Hz, " << mics << " microphones: the silent one";
            }
    }
}
