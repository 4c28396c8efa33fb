// SPDX-License-Identifier: MIT
// The quality tool's measures against values worked out by hand.

#include "eval/Measures.h"
#include "eval/SyntheticRoom.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

namespace
{
constexpr double rate = 48000.0;

measures::Signal whiteNoise (size_t length, unsigned seed, float rms = 0.1f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, rms);
    measures::Signal x (length);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** y[n] = x[n] + a y[n-1]: its LPC predictor is exactly (1, -a, 0, ...). */
measures::Signal onePole (const measures::Signal& x, double a)
{
    measures::Signal y (x.size());
    double state = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (float) (state = x[i] + a * state);
    return y;
}
} // namespace

TEST (Measures, ResamplingKeepsThePassbandAndRemovesWhatCannotBeKept)
{
    for (double hz : { 1000.0, 7000.0 })
    {
        measures::Signal x (48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) std::sin (2.0 * M_PI * hz * (double) i / rate);
        const auto y = measures::resample (x, rate, 10000.0);
        ASSERT_EQ (y.size(), 10000u);
        double peak = 0.0, error = 0.0;
        for (size_t i = 1000; i < 9000; ++i) // away from the ends
        {
            peak = std::max (peak, (double) std::abs (y[i]));
            error = std::max (error, std::abs (y[i] - std::sin (2.0 * M_PI * hz * (double) i / 10000.0)));
        }
        if (hz < 5000.0)
            EXPECT_LT (error, 1e-3) << "1 kHz passes unchanged";
        else
            EXPECT_LT (peak, 1e-3) << "7 kHz is above the new Nyquist frequency";
    }
}

// At the measure's own 16 kHz, white noise against the same noise through y[n] = x[n] + 0.5 y[n-1]:
// the reference's autocorrelation is sigma^2 times the identity, so the test predictor's error on
// it is (1 + 0.25) times the reference predictor's, and the LLR ln 1.25 = 0.223. Against itself,
// or itself louder, it is 0.
TEST (Measures, LogLikelihoodRatioOfKnownModels)
{
    const double sixteen = 16000.0;
    const auto x = whiteNoise (64000, 1);
    EXPECT_NEAR (measures::logLikelihoodRatio (x, onePole (x, 0.5), sixteen), std::log (1.25), 0.02);
    EXPECT_NEAR (measures::logLikelihoodRatio (x, x, sixteen), 0.0, 1e-9);
    auto louder = x;
    for (auto& v : louder)
        v *= 3.0f;
    EXPECT_NEAR (measures::logLikelihoodRatio (x, louder, sixteen), 0.0, 1e-6) << "a gain is no distortion";
}

// STOI: 1 for the signal itself at any level, falling as ever more unrelated noise is added.
// Cepstral distance: 0 for the same signal at another level and for a fixed filter (cepstral mean
// normalisation removes both), clearly above 0 for unrelated noise.
TEST (Measures, IntelligibilityAndCepstralDistanceAtTheirEnds)
{
    // Speech-like: noise switched on and off, so that the silent-frame rule has work to do.
    auto x = whiteNoise (96000, 2);
    for (size_t i = 0; i < x.size(); ++i)
        if ((i / 9000) % 3 == 2)
            x[i] *= 1e-4f;
    const auto other = whiteNoise (96000, 3);
    auto louder = x;
    for (auto& v : louder)
        v *= 2.0f;
    EXPECT_NEAR (measures::shortTimeIntelligibility (x, x, rate), 1.0, 1e-6);
    EXPECT_NEAR (measures::shortTimeIntelligibility (x, louder, rate), 1.0, 1e-6);
    double previous = 1.0;
    for (float noiseGain : { 0.3f, 1.0f, 3.0f })
    {
        auto noisy = x;
        for (size_t i = 0; i < x.size(); ++i)
            noisy[i] += noiseGain * other[i];
        const double stoi = measures::shortTimeIntelligibility (x, noisy, rate);
        EXPECT_LT (stoi, previous - 0.05) << "noise at " << noiseGain;
        previous = stoi;
    }

    EXPECT_NEAR (measures::cepstralDistance (x, louder, rate), 0.0, 1e-6);
    const double unrelated = measures::cepstralDistance (x, other, rate);
    EXPECT_GT (unrelated, 1.0);
    EXPECT_LT (measures::cepstralDistance (x, onePole (x, 0.5), rate), 0.1 * unrelated)
        << "what is left of a fixed filter is the frames' own edges";
}

// After normalising to unit energy, a copy silenced for its second half is sqrt(2) times the
// reference in the first half (band SNR -20 log10 (sqrt 2 - 1) = 7.66 dB) and all error in the
// second (0 dB): 3.83 dB on average. Against itself, every band is at the 35 dB clip.
TEST (Measures, SegmentalSnrOfAHalfSilencedCopy)
{
    const auto x = whiteNoise (96000, 4);
    auto half = x;
    std::fill (half.begin() + 48000, half.end(), 0.0f);
    EXPECT_NEAR (measures::fwSegSnr (x, half, rate), 0.5 * -20.0 * std::log10 (std::sqrt (2.0) - 1.0), 0.15);
    EXPECT_NEAR (measures::fwSegSnr (x, x, rate), 35.0, 1e-9);
}

// The direct part is the least-squares scaled reference: 2x plus unrelated noise of energy E
// has a DRR of 10 log10 (4 E_x / E).
TEST (Measures, DirectToReverberantOfAScaledCopyWithNoise)
{
    const auto x = whiteNoise (96000, 5), n = whiteNoise (96000, 6, 0.05f);
    measures::Signal y (x.size());
    double ex = 0.0, en = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        y[i] = 2.0f * x[i] + n[i];
        ex += (double) x[i] * x[i];
        en += (double) n[i] * n[i];
    }
    EXPECT_NEAR (measures::directToReverberant (x, y), 10.0 * std::log10 (4.0 * ex / en), 0.05);
}

// SRMR weighs slow modulation (speech's syllables) against fast (what a room smears in): noise
// modulated at 4 Hz scores far above the same noise modulated at 100 Hz, and a room lowers it.
TEST (Measures, ModulationRatioFollowsTheModulation)
{
    const auto noise = whiteNoise (4 * 48000, 7);
    const auto modulated = [&] (double hz)
    {
        measures::Signal x (noise);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] *= (float) (1.0 + 0.9 * std::sin (2.0 * M_PI * hz * (double) i / rate));
        return x;
    };
    const double slow = measures::speechToReverberationModulationRatio (modulated (4.0), rate);
    const double fast = measures::speechToReverberationModulationRatio (modulated (100.0), rate);
    EXPECT_GT (slow, 3.0 * fast) << slow << " against " << fast;

    // A room: the 4 Hz pattern through a 1 s exponential tail.
    const auto wet = room::convolve (modulated (4.0), room::impulseResponse (rate, 1.0));
    EXPECT_LT (measures::speechToReverberationModulationRatio (wet, rate), 0.5 * slow);
}

// The diffuse field's tails: each microphone's response has the direct impulse at 0 and the tail
// impulseResponse() gives (its energy against the direct sound, its decay), and the tails of two
// microphones d apart are as coherent as sin (k d) / (k d) says, band by band: nearly one where
// the wavelength is long against d, about nothing where it is short.
TEST (Rooms, ADiffuseFieldsTailsAreAsCoherentAsTheDistanceSays)
{
    const double t60 = 0.8, spacing = 0.1;
    const auto irs = room::diffuseResponses (rate, t60, 3, spacing, 2.0);
    ASSERT_EQ (irs.size(), 3u);
    const auto single = room::impulseResponse (rate, t60, 2.0);
    for (const auto& ir : irs)
    {
        ASSERT_EQ (ir.size(), single.size());
        EXPECT_EQ (ir[0], 1.0f);
        double energy = 0.0;
        for (size_t i = 1; i < ir.size(); ++i)
            energy += (double) ir[i] * ir[i];
        EXPECT_NEAR (energy, 0.5, 1e-3); // the direct sound's energy over directToReverb
        // The decay: the energy of 0.1 s from 0.3 s on, against 0.1 s from 0.1 s on: 12 dB down per 0.16 s.
        double early = 0.0, late = 0.0;
        for (size_t i = (size_t) (0.1 * rate); i < (size_t) (0.2 * rate); ++i)
            early += (double) ir[i] * ir[i];
        for (size_t i = (size_t) (0.3 * rate); i < (size_t) (0.4 * rate); ++i)
            late += (double) ir[i] * ir[i];
        EXPECT_NEAR (10.0 * std::log10 (early / late), 60.0 * 0.2 / t60, 1.5);
    }
    // Coherence per band, from 2048-sample segments of the tails (Welch), against the model.
    const int n = 2048;
    juce::dsp::FFT fft (11);
    const auto coherence = [&] (const std::vector<float>& a, const std::vector<float>& b, double loHz, double hiHz)
    {
        std::complex<double> cross {};
        double pa = 0.0, pb = 0.0;
        for (size_t start = 256; start + n <= a.size(); start += n / 2)
        {
            std::vector<std::complex<float>> x (n), y (n), fx (n), fy (n);
            for (int i = 0; i < n; ++i)
            {
                x[(size_t) i] = a[start + (size_t) i];
                y[(size_t) i] = b[start + (size_t) i];
            }
            fft.perform (x.data(), fx.data(), false);
            fft.perform (y.data(), fy.data(), false);
            // Each segment normalised by its band's energy, so that the decay does not weight the
            // early segments.
            std::complex<double> segmentCross {};
            double ea = 1e-30, eb = 1e-30;
            for (int k = (int) (loHz * n / rate); k <= (int) (hiHz * n / rate); ++k)
            {
                segmentCross += std::complex<double> (fx[(size_t) k]) * std::conj (std::complex<double> (fy[(size_t) k]));
                ea += std::norm (fx[(size_t) k]);
                eb += std::norm (fy[(size_t) k]);
            }
            cross += segmentCross / std::sqrt (ea * eb);
            pa += ea / std::sqrt (ea * eb);
            pb += eb / std::sqrt (ea * eb);
        }
        return std::abs (cross) / std::sqrt (pa * pb);
    };
    const auto model = [&] (double hz, double d)
    {
        const double kd = 2.0 * M_PI * hz / 343.0 * d;
        return std::sin (kd) / kd;
    };
    struct Band
    {
        double lo, hi;
    };
    for (const Band band : { Band { 100.0, 200.0 }, Band { 400.0, 600.0 }, Band { 6000.0, 8000.0 } })
        for (const auto& [i, j] : { std::pair<int, int> { 0, 1 }, std::pair<int, int> { 0, 2 } })
        {
            const double d = spacing * (j - i), mid = 0.5 * (band.lo + band.hi);
            SCOPED_TRACE (juce::String (band.lo) + " to " + juce::String (band.hi) + " Hz, " + juce::String (d) + " m");
            EXPECT_NEAR (coherence (irs[(size_t) i], irs[(size_t) j], band.lo, band.hi), std::abs (model (mid, d)), 0.12);
        }
    // Tails drawn apart, as impulseResponse() with other seeds gives them, are not coherent at all.
    EXPECT_LT (coherence (room::impulseResponse (rate, t60, 2.0, 0.005, 1), room::impulseResponse (rate, t60, 2.0, 0.005, 2), 100.0, 200.0),
               0.15);
}

// The stereo image as level: a channel and a copy of it at half the amplitude differ by 6.02 dB in
// every band, either way round; noise differs by what its bands hold.
TEST (Measures, LevelDifferencesByBandOfAScaledCopy)
{
    std::mt19937 rng (3);
    std::normal_distribution<float> dist (0.0f, 0.1f);
    measures::Signal a (48000);
    for (auto& v : a)
        v = dist (rng);
    measures::Signal half (a);
    for (auto& v : half)
        v *= -0.5f;
    const auto ab = measures::levelDifferencesByBand (a, half, rate), ba = measures::levelDifferencesByBand (half, a, rate);
    ASSERT_EQ (ab.size(), 19u);
    for (size_t k = 0; k < ab.size(); ++k)
    {
        EXPECT_NEAR (ab[k], 6.02, 0.01) << k;
        EXPECT_NEAR (ba[k], -6.02, 0.01) << k;
    }
    // Above 2 kHz the second channel loses 10 dB: the upper bands say so, the lower ones do not.
    const auto filtered = room::convolve (a, { 0.5f, 0.5f }); // a gentle low-pass: -3 dB at 12 kHz
    const auto image = measures::levelDifferencesByBand (a, filtered, rate);
    EXPECT_NEAR (image.front(), 0.0, 0.05);
    EXPECT_GT (image.back(), 1.0); // 8 kHz: cos (pi 8/48)^-2 = 1.25 dB
}
