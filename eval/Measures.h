// SPDX-License-Identifier: MIT
#pragma once

// The measures de-reverberation is judged by, each of a processed (or reverberant) signal against
// the dry reference, both at the same rate and aligned:
//   CD       cepstral distance in dB (lower is better), as the REVERB challenge (2014) defines it:
//            at 16 kHz (the challenge's rate), 25 ms Hann frames every 10 ms, 24 cepstral
//            coefficients of the log power spectrum, cepstral mean normalisation, per-frame
//            distance clipped to 0...10 dB, mean over frames;
//   LLR      log-likelihood ratio of the frames' LPC models (lower is better), as Hu and Loizou
//            (2008) compute it and the same challenge uses it: at 16 kHz, 30 ms Hann frames every
//            7.5 ms, order 16; per frame log (a_t R a_t' / a_r R a_r') with R the reference frame's
//            autocorrelation matrix and a_t, a_r the two frames' predictors, clipped to 0...2,
//            mean over frames;
//   FWSegSNR frequency-weighted segmental SNR in dB (higher is better), after the same challenge:
//            at 16 kHz, both signals normalised to unit energy, 23 mel bands of the magnitude
//            spectrum, band weights = reference^0.2, band SNR clipped to -10...35 dB, mean over frames;
//   STOI     short-time objective intelligibility (higher is better), after Taal et al. (2011):
//            at 10 kHz, frames quieter than 40 dB below the reference's loudest left out of both,
//            256-sample Hann frames every 128, 15 third-octave bands from 150 Hz, 30-frame
//            (384 ms) segments, the processed envelope scaled to the reference's and clipped at
//            -15 dB SDR, mean correlation of the band envelopes;
//   SRMR     speech-to-reverberation modulation energy ratio (higher is better), after Falk et
//            al. (2010), of the signal alone (below);
//   DRR      direct-to-reverberant energy ratio in dB: the least-squares scaled dry signal is the
//            direct part, everything else counts as reverberation.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <numeric>
#include <vector>

namespace measures
{
using Signal = std::vector<float>;

/** `x` from rate `from` to rate `to`: a Blackman-windowed sinc, 16 zero crossings each side, its
    cut-off at 0.95 of the lower Nyquist frequency. The weights depend only on where an output
    sample falls between input samples, which repeats for rates in a simple ratio: they are
    worked out once per such position. */
inline Signal resample (const Signal& x, double from, double to)
{
    if (std::abs (from - to) < 1e-9 || x.empty())
        return x;
    const double ratio = from / to;                               // input samples per output sample
    const double cutoff = 0.5 * 0.95 * std::min (1.0, to / from); // cycles per input sample
    const double half = 16.0 / (2.0 * cutoff);                    // input samples each side
    const auto span = (long) std::ceil (2.0 * half) + 1;
    std::map<long long, std::vector<double>> weightsAt;
    Signal y ((size_t) std::floor ((double) x.size() / ratio));
    for (size_t n = 0; n < y.size(); ++n)
    {
        const double t = (double) n * ratio;
        const auto first = (long) std::ceil (t - half);
        const double offset = (double) first - t; // in (-half - 1, -half]
        auto& w = weightsAt[std::llround (offset * 1e9)];
        if (w.empty())
            for (long k = 0; k < span; ++k)
            {
                const double u = offset + (double) k;
                const double s = u == 0.0 ? 2.0 * cutoff : std::sin (2.0 * M_PI * cutoff * u) / (M_PI * u);
                const double window = std::abs (u) > half
                    ? 0.0
                    : 0.42 + 0.5 * std::cos (M_PI * u / half) + 0.08 * std::cos (2.0 * M_PI * u / half);
                w.push_back (s * window);
            }
        double sum = 0.0;
        for (long k = std::max (0L, -first); k < span && first + k < (long) x.size(); ++k)
            sum += x[(size_t) (first + k)] * w[(size_t) k];
        y[n] = (float) sum;
        if (weightsAt.size() > 4096)
            weightsAt.clear(); // rates in no simple ratio: no position repeats
    }
    return y;
}

/** CD, LLR and FWSegSNR are measured at the challenge's own rate, whatever the signals' rate. */
constexpr double measureRate = 16000.0;

struct Frames
{
    int length, shift, fftOrder;
};

inline Frames framesFor (double rate)
{
    Frames f { (int) std::round (0.025 * rate), (int) std::round (0.010 * rate), 1 };
    while ((1 << f.fftOrder) < f.length)
        ++f.fftOrder;
    return f;
}

/** Power spectra (bins 0 ... n/2) of Hann-windowed frames. */
inline std::vector<std::vector<double>> powerFrames (const Signal& x, double rate)
{
    const auto f = framesFor (rate);
    const int n = 1 << f.fftOrder;
    juce::dsp::FFT fft (f.fftOrder);
    std::vector<float> buffer ((size_t) (2 * n));
    std::vector<std::vector<double>> frames;
    for (size_t start = 0; start + (size_t) f.length <= x.size(); start += (size_t) f.shift)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int i = 0; i < f.length; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 1) / (f.length + 1)); // MATLAB hanning
            buffer[(size_t) i] = (float) (x[start + (size_t) i] * w);
        }
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        std::vector<double> p ((size_t) n / 2 + 1);
        for (size_t b = 0; b < p.size(); ++b)
            p[b] = (double) buffer[b] * buffer[b];
        frames.push_back (std::move (p));
    }
    return frames;
}

/** The level difference between two channels, in dB (a over b), per third-octave band from 125 Hz
    to 8 kHz (19 bands), over the whole of both: the stereo image as level. */
inline std::vector<double> levelDifferencesByBand (const Signal& a, const Signal& b, double rate)
{
    const auto pa = powerFrames (a, rate), pb = powerFrames (b, rate);
    const int n = 1 << framesFor (rate).fftOrder;
    std::vector<double> out;
    for (int k = 0; k <= 18; ++k)
    {
        const double centre = 125.0 * std::pow (2.0, k / 3.0);
        const auto lo = (size_t) std::ceil (centre * std::pow (2.0, -1.0 / 6.0) * n / rate);
        const auto hi = (size_t) std::floor (centre * std::pow (2.0, 1.0 / 6.0) * n / rate);
        double ea = 1e-20, eb = 1e-20;
        for (size_t f = 0; f < std::min (pa.size(), pb.size()); ++f)
            for (size_t bin = lo; bin <= hi && bin < pa[f].size(); ++bin)
            {
                ea += pa[f][bin];
                eb += pb[f][bin];
            }
        out.push_back (10.0 * std::log10 (ea / eb));
    }
    return out;
}

inline double cepstralDistance (const Signal& reference16k, const Signal& test16k);

inline double cepstralDistance (const Signal& reference, const Signal& test, double rate)
{
    return cepstralDistance (resample (reference, rate, measureRate), resample (test, rate, measureRate));
}

inline double cepstralDistance (const Signal& reference, const Signal& test)
{
    const double rate = measureRate;
    constexpr int order = 24;
    const auto cepstra = [&] (const Signal& x)
    {
        const auto frames = powerFrames (x, rate);
        std::vector<std::array<double, order + 1>> c (frames.size());
        if (frames.empty())
            return c;
        const size_t half = frames[0].size() - 1, n = 2 * half;
        std::vector<double> cosines ((order + 1) * n), logPower (n);
        for (int k = 0; k <= order; ++k)
            for (size_t b = 0; b < n; ++b)
                cosines[(size_t) k * n + b] = std::cos (2.0 * M_PI * k * (double) b / (double) n);
        for (size_t t = 0; t < frames.size(); ++t)
        {
            for (size_t b = 0; b < n; ++b)
                logPower[b] = std::log (std::max (frames[t][b <= half ? b : n - b], 1e-20));
            // Real cepstrum of the (even) log power spectrum: a cosine transform.
            for (int k = 0; k <= order; ++k)
                c[t][(size_t) k] = std::inner_product (logPower.begin(), logPower.end(), cosines.begin() + (long) ((size_t) k * n), 0.0)
                    / (double) n;
        }
        for (int k = 0; k <= order; ++k) // cepstral mean normalisation
        {
            double mean = 0.0;
            for (auto& frame : c)
                mean += frame[(size_t) k];
            mean /= (double) std::max<size_t> (c.size(), 1);
            for (auto& frame : c)
                frame[(size_t) k] -= mean;
        }
        return c;
    };
    const auto a = cepstra (reference), b = cepstra (test);
    const size_t frames = std::min (a.size(), b.size());
    double total = 0.0;
    for (size_t t = 0; t < frames; ++t)
    {
        double err = 0.0;
        for (int k = 1; k <= order; ++k)
            err += 2.0 * std::pow (a[t][(size_t) k] - b[t][(size_t) k], 2.0);
        err += std::pow (a[t][0] - b[t][0], 2.0);
        total += std::clamp (10.0 / std::log (10.0) * std::sqrt (err), 0.0, 10.0);
    }
    return total / (double) std::max<size_t> (frames, 1);
}

inline std::vector<std::vector<double>> melBands (const Signal& x, double rate)
{
    constexpr int bands = 23;
    const auto frames = powerFrames (x, rate);
    if (frames.empty())
        return {};
    const size_t bins = frames[0].size();
    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    const double top = mel (rate / 2.0);
    std::vector<double> edges (bands + 2);
    for (int i = 0; i < bands + 2; ++i)
        edges[(size_t) i] = 700.0 * (std::pow (10.0, top * i / (bands + 1) / 2595.0) - 1.0);

    std::vector<std::vector<double>> out;
    for (const auto& p : frames)
    {
        std::vector<double> m (bands, 0.0);
        for (size_t b = 0; b < bins; ++b)
        {
            const double hz = (double) b * rate / (double) (2 * (bins - 1));
            const double magnitude = std::sqrt (p[b]);
            for (int k = 0; k < bands; ++k)
            {
                const double lo = edges[(size_t) k], mid = edges[(size_t) k + 1], hi = edges[(size_t) k + 2];
                if (hz > lo && hz < hi)
                    m[(size_t) k] += magnitude * (hz <= mid ? (hz - lo) / (mid - lo) : (hi - hz) / (hi - mid));
            }
        }
        out.push_back (std::move (m));
    }
    return out;
}

inline Signal normalised (const Signal& x)
{
    const double energy = std::inner_product (x.begin(), x.end(), x.begin(), 0.0);
    Signal y (x);
    if (energy > 0.0)
        for (auto& v : y)
            v = (float) (v / std::sqrt (energy));
    return y;
}

inline double fwSegSnr (const Signal& reference, const Signal& test, double rate)
{
    const auto a = melBands (normalised (resample (reference, rate, measureRate)), measureRate);
    const auto b = melBands (normalised (resample (test, rate, measureRate)), measureRate);
    const size_t frames = std::min (a.size(), b.size());
    double total = 0.0;
    for (size_t t = 0; t < frames; ++t)
    {
        double weighted = 0.0, weights = 0.0;
        for (size_t k = 0; k < a[t].size(); ++k)
        {
            const double x = a[t][k], e = x - b[t][k];
            const double snr = std::clamp (10.0 * std::log10 ((x * x + 1e-30) / (e * e + 1e-30)), -10.0, 35.0);
            const double w = std::pow (x, 0.2);
            weighted += w * snr;
            weights += w;
        }
        total += weights > 0.0 ? weighted / weights : 0.0;
    }
    return total / (double) std::max<size_t> (frames, 1);
}

inline double directToReverberant (const Signal& dry, const Signal& y)
{
    const size_t n = std::min (dry.size(), y.size());
    double dd = 0.0, dy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        dd += (double) dry[i] * dry[i];
        dy += (double) dry[i] * y[i];
    }
    const double g = dy / dd;
    double direct = 0.0, rest = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = g * dry[i], r = y[i] - d;
        direct += d * d;
        rest += r * r;
    }
    return 10.0 * std::log10 (direct / std::max (rest, 1e-30));
}

/** The LPC predictor (1, a_1 ... a_order) of a frame's autocorrelation r, by Levinson and Durbin. */
inline std::vector<double> predictor (const std::vector<double>& r, int order)
{
    std::vector<double> a ((size_t) order + 1, 0.0), previous;
    a[0] = 1.0;
    double error = r[0];
    for (int i = 1; i <= order && error > 0.0; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / error;
        previous = a;
        for (int j = 1; j < i; ++j)
            a[(size_t) j] = previous[(size_t) j] + k * previous[(size_t) (i - j)];
        a[(size_t) i] = k;
        error *= 1.0 - k * k;
    }
    return a;
}

inline double logLikelihoodRatio (const Signal& reference, const Signal& test, double rate)
{
    const auto x = resample (reference, rate, measureRate), y = resample (test, rate, measureRate);
    constexpr int order = 16, length = 480, shift = 120; // 30 ms every 7.5 ms at 16 kHz
    std::array<double, length> window {};
    for (int i = 0; i < length; ++i)
        window[(size_t) i] = 0.5 * (1.0 - std::cos (2.0 * M_PI * (i + 1) / (length + 1)));
    const auto autocorrelation = [&] (const Signal& s, size_t start)
    {
        std::array<double, length> f {};
        for (int i = 0; i < length; ++i)
            f[(size_t) i] = s[start + (size_t) i] * window[(size_t) i];
        std::vector<double> r ((size_t) order + 1, 0.0);
        for (int k = 0; k <= order; ++k)
            for (int i = 0; i + k < length; ++i)
                r[(size_t) k] += f[(size_t) i] * f[(size_t) (i + k)];
        return r;
    };
    // a' R a with R the Toeplitz matrix of r.
    const auto quadratic = [] (const std::vector<double>& a, const std::vector<double>& r)
    {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < a.size(); ++j)
                sum += a[i] * r[i > j ? i - j : j - i] * a[j];
        return sum;
    };
    const size_t n = std::min (x.size(), y.size());
    double total = 0.0;
    int frames = 0;
    for (size_t start = 0; start + length <= n; start += shift)
    {
        const auto rx = autocorrelation (x, start), ry = autocorrelation (y, start);
        if (! (rx[0] > 0.0) || ! (ry[0] > 0.0))
            continue; // a digitally silent frame has no model
        const auto ax = predictor (rx, order), ay = predictor (ry, order);
        const double ratio = quadratic (ay, rx) / quadratic (ax, rx);
        total += std::clamp (std::log (ratio), 0.0, 2.0);
        ++frames;
    }
    return frames > 0 ? total / frames : 0.0;
}

inline double shortTimeIntelligibility (const Signal& reference, const Signal& test, double rate)
{
    constexpr double fs = 10000.0, rangeDb = 40.0, betaDb = -15.0;
    constexpr int frame = 256, hop = 128, fftOrder = 9, bands = 15, segment = 30;
    const auto x = resample (reference, rate, fs), y = resample (test, rate, fs);
    std::array<double, frame> window {};
    for (int i = 0; i < frame; ++i)
        window[(size_t) i] = 0.5 * (1.0 - std::cos (2.0 * M_PI * (i + 1) / (frame + 1)));

    // Frames more than 40 dB below the reference's loudest are taken out of both signals, which
    // are put together again from the frames kept (overlap-add).
    const size_t n = std::min (x.size(), y.size());
    std::vector<size_t> starts;
    for (size_t s = 0; s + frame < n; s += hop)
        starts.push_back (s);
    std::vector<double> levels;
    for (size_t s : starts)
    {
        double e = 0.0;
        for (int i = 0; i < frame; ++i)
            e += std::pow (x[s + (size_t) i] * window[(size_t) i], 2.0);
        levels.push_back (20.0 * std::log10 (std::sqrt (e) / std::sqrt ((double) frame) + 1e-300));
    }
    if (levels.empty())
        return 0.0;
    const double loudest = *std::max_element (levels.begin(), levels.end());
    Signal xs, ys;
    size_t kept = 0;
    for (size_t f = 0; f < starts.size(); ++f)
    {
        if (levels[f] - loudest + rangeDb <= 0.0)
            continue;
        const size_t at = kept * hop;
        xs.resize (at + frame, 0.0f);
        ys.resize (at + frame, 0.0f);
        for (int i = 0; i < frame; ++i)
        {
            xs[at + (size_t) i] += (float) (x[starts[f] + (size_t) i] * window[(size_t) i]);
            ys[at + (size_t) i] += (float) (y[starts[f] + (size_t) i] * window[(size_t) i]);
        }
        ++kept;
    }

    // Third-octave band envelopes of 512-point spectra of Hann frames.
    constexpr int nfft = 1 << fftOrder, bins = nfft / 2 + 1;
    std::array<int, bands> low {}, high {};
    const auto nearestBin = [&] (double hz)
    {
        int best = 0;
        for (int k = 1; k < bins; ++k)
            if (std::abs (k * fs / nfft - hz) < std::abs (best * fs / nfft - hz))
                best = k;
        return best;
    };
    for (int j = 0; j < bands; ++j)
    {
        const double centre = 150.0 * std::pow (2.0, j / 3.0);
        low[(size_t) j] = nearestBin (centre * std::pow (2.0, -1.0 / 6.0));
        high[(size_t) j] = nearestBin (centre * std::pow (2.0, 1.0 / 6.0));
    }
    juce::dsp::FFT fft (fftOrder);
    const auto envelopes = [&] (const Signal& s)
    {
        std::vector<std::array<double, bands>> out;
        std::vector<float> buffer (2 * nfft);
        for (size_t start = 0; start + frame < s.size(); start += hop)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            for (int i = 0; i < frame; ++i)
                buffer[(size_t) i] = (float) (s[start + (size_t) i] * window[(size_t) i]);
            fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
            std::array<double, bands> e {};
            for (int j = 0; j < bands; ++j)
            {
                double sum = 0.0;
                for (int k = low[(size_t) j]; k < high[(size_t) j]; ++k)
                    sum += (double) buffer[(size_t) k] * buffer[(size_t) k];
                e[(size_t) j] = std::sqrt (sum);
            }
            out.push_back (e);
        }
        return out;
    };
    const auto ex = envelopes (xs), ey = envelopes (ys);
    const size_t m = std::min (ex.size(), ey.size());
    if (m < (size_t) segment)
        return 0.0;
    const double clip = std::pow (10.0, -betaDb / 20.0);
    double total = 0.0;
    int count = 0;
    for (size_t end = segment; end <= m; ++end)
        for (int j = 0; j < bands; ++j)
        {
            std::array<double, segment> a {}, b {};
            double ea = 0.0, eb = 0.0;
            for (int t = 0; t < segment; ++t)
            {
                a[(size_t) t] = ex[end - segment + (size_t) t][(size_t) j];
                b[(size_t) t] = ey[end - segment + (size_t) t][(size_t) j];
                ea += a[(size_t) t] * a[(size_t) t];
                eb += b[(size_t) t] * b[(size_t) t];
            }
            const double scale = eb > 0.0 ? std::sqrt (ea / eb) : 0.0;
            for (int t = 0; t < segment; ++t)
                b[(size_t) t] = std::min (b[(size_t) t] * scale, a[(size_t) t] * (1.0 + clip));
            const double ma = std::accumulate (a.begin(), a.end(), 0.0) / segment;
            const double mb = std::accumulate (b.begin(), b.end(), 0.0) / segment;
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (int t = 0; t < segment; ++t)
            {
                ab += (a[(size_t) t] - ma) * (b[(size_t) t] - mb);
                aa += (a[(size_t) t] - ma) * (a[(size_t) t] - ma);
                bb += (b[(size_t) t] - mb) * (b[(size_t) t] - mb);
            }
            total += aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
            ++count;
        }
    return total / count;
}
/** The speech-to-reverberation modulation energy ratio (Falk, Zheng and Chan 2010), as the REVERB
    challenge computed it (the original form: no normalisation, modulation filters 4 to 128 Hz),
    at 16 kHz. Non-intrusive: of `x` alone. Silences longer than 50 ms (samples 50 dB below the
    peak) are cut out; 23 gammatone filters (Slaney's fourth-order, ERB-spaced from 125 Hz to
    8 kHz) split the rest; each band's Hilbert envelope goes through eight second-order band-pass
    filters (Q 2, centres spaced evenly in log frequency); their energies in 256 ms Hamming frames
    every 64 ms are averaged; the ratio is the energy of the four lowest modulation bands over
    that of the fifth to the K*-th, K* from the bandwidth holding 90 % of the energy. The Hilbert
    transform runs over the signal padded to a power of two (the reference takes its own length):
    the envelopes differ only within a few milliseconds of the ends. */
inline double speechToReverberationModulationRatio (const Signal& input, double rate)
{
    constexpr double fs = 16000.0, earQ = 9.26449, minBw = 24.7, lowFreq = 125.0;
    constexpr int channels = 23, modBands = 8;
    const auto y = resample (input, rate, fs);
    if (y.empty())
        return 0.0;

    // Voice activity: gaps of more than 50 ms between samples above -50 dB re the peak go.
    double peak = 0.0;
    for (float v : y)
        peak = std::max (peak, (double) std::abs (v));
    std::vector<size_t> active;
    for (size_t i = 0; i < y.size(); ++i)
        if ((double) y[i] * y[i] > peak * peak / 1e5)
            active.push_back (i);
    if (active.size() < 2)
        return 0.0;
    std::vector<double> x;
    size_t segmentStart = active.front();
    for (size_t k = 1; k < active.size(); ++k)
        if (active[k] - active[k - 1] > (size_t) (0.05 * fs))
        {
            for (size_t i = segmentStart; i <= active[k - 1]; ++i)
                x.push_back (y[i]);
            segmentStart = active[k];
        }
    for (size_t i = segmentStart; i <= active.back(); ++i)
        x.push_back (y[i]);
    const size_t n = x.size();

    // Gammatone centres, highest first (Slaney's ERB spacing up to half the rate).
    const double high = fs / 2.0, q = earQ * minBw;
    std::array<double, channels> cf {}, erb {};
    for (int i = 0; i < channels; ++i)
    {
        cf[(size_t) i] = -q + std::exp ((i + 1) * (std::log (lowFreq + q) - std::log (high + q)) / channels) * (high + q);
        erb[(size_t) i] = cf[(size_t) i] / earQ + minBw;
    }
    std::array<double, modBands> modCf {};
    for (int m = 0; m < modBands; ++m)
        modCf[(size_t) m] = 4.0 * std::pow (128.0 / 4.0, m / (modBands - 1.0));

    const auto biquad = [] (std::vector<double>& v, double b0, double b1, double b2, double a1, double a2)
    {
        double z1 = 0.0, z2 = 0.0; // direct form II transposed, as MATLAB's filter
        for (auto& s : v)
        {
            const double out = b0 * s + z1;
            z1 = b1 * s - a1 * out + z2;
            z2 = b2 * s - a2 * out;
            s = out;
        }
    };
    size_t fftSize = 1;
    int fftOrder = 0;
    while (fftSize < n)
    {
        fftSize <<= 1;
        ++fftOrder;
    }
    juce::dsp::FFT fft (fftOrder);
    std::vector<juce::dsp::Complex<float>> spectrum (fftSize), analytic (fftSize);

    const int length = (int) std::ceil (0.256 * fs), increment = (int) std::ceil (0.064 * fs);
    std::vector<double> hamming ((size_t) length);
    for (int i = 0; i < length; ++i)
        hamming[(size_t) i] = 0.54 - 0.46 * std::cos (2.0 * M_PI * i / (length - 1));
    const auto frames = (n + (size_t) increment - 1) / (size_t) increment;
    std::array<std::array<double, modBands>, channels> energy {};

    for (int c = 0; c < channels; ++c)
    {
        const double t = 1.0 / fs, f = cf[(size_t) c], b = 1.019 * 2.0 * M_PI * erb[(size_t) c];
        const double co = std::cos (2.0 * f * M_PI * t), si = std::sin (2.0 * f * M_PI * t), e = std::exp (b * t);
        const double a11 = -(2.0 * t * co / e + 2.0 * std::sqrt (3.0 + std::pow (2.0, 1.5)) * t * si / e) / 2.0;
        const double a12 = -(2.0 * t * co / e - 2.0 * std::sqrt (3.0 + std::pow (2.0, 1.5)) * t * si / e) / 2.0;
        const double a13 = -(2.0 * t * co / e + 2.0 * std::sqrt (3.0 - std::pow (2.0, 1.5)) * t * si / e) / 2.0;
        const double a14 = -(2.0 * t * co / e - 2.0 * std::sqrt (3.0 - std::pow (2.0, 1.5)) * t * si / e) / 2.0;
        const double b1 = -2.0 * co / e, b2 = std::exp (-2.0 * b * t);
        using C = std::complex<double>;
        const C j (0.0, 1.0);
        const C e4 = std::exp (4.0 * j * f * M_PI * t), mixed = std::exp (-(b * t) + 2.0 * j * f * M_PI * t);
        const auto term = [&] (double sign, double root) { return -2.0 * e4 * t + 2.0 * mixed * t * (co + sign * std::sqrt (root) * si); };
        const double gain = std::abs (term (-1.0, 3.0 - std::pow (2.0, 1.5)) * term (1.0, 3.0 - std::pow (2.0, 1.5))
                                      * term (-1.0, 3.0 + std::pow (2.0, 1.5)) * term (1.0, 3.0 + std::pow (2.0, 1.5))
                                      / std::pow (-2.0 / std::exp (2.0 * b * t) - 2.0 * e4 + 2.0 * (1.0 + e4) / std::exp (b * t), 4.0));
        std::vector<double> band (x);
        biquad (band, t / gain, a11 / gain, 0.0, b1, b2);
        biquad (band, t, a12, 0.0, b1, b2);
        biquad (band, t, a13, 0.0, b1, b2);
        biquad (band, t, a14, 0.0, b1, b2);

        // Hilbert envelope: the analytic signal from the positive half of the spectrum.
        std::fill (spectrum.begin(), spectrum.end(), juce::dsp::Complex<float> {});
        for (size_t i = 0; i < n; ++i)
            spectrum[i] = { (float) band[i], 0.0f };
        fft.perform (spectrum.data(), analytic.data(), false);
        for (size_t k = 1; k < fftSize / 2; ++k)
            analytic[k] *= 2.0f;
        for (size_t k = fftSize / 2 + 1; k < fftSize; ++k)
            analytic[k] = {};
        fft.perform (analytic.data(), spectrum.data(), true);
        std::vector<double> envelope (n);
        for (size_t i = 0; i < n; ++i)
            envelope[i] = std::abs (spectrum[i]);

        for (int m = 0; m < modBands; ++m)
        {
            const double w0 = std::tan (M_PI * modCf[(size_t) m] / fs), b0 = w0 / 2.0;
            const double a0 = 1.0 + b0 + w0 * w0;
            std::vector<double> mod (envelope);
            biquad (mod, b0 / a0, 0.0, -b0 / a0, (2.0 * w0 * w0 - 2.0) / a0, (1.0 - b0 + w0 * w0) / a0);
            // Frames as MATLAB's buffer makes them: the first begins with length - increment zeros.
            double sum = 0.0;
            for (size_t fr = 0; fr < frames; ++fr)
            {
                const long start = (long) (fr * (size_t) increment) - (length - increment);
                for (int i = 0; i < length; ++i)
                {
                    const long at = start + i;
                    if (at >= 0 && at < (long) n)
                        sum += std::pow (hamming[(size_t) i] * mod[(size_t) at], 2.0);
                }
            }
            energy[(size_t) c][(size_t) m] = sum / (double) frames;
        }
    }

    // K*: the modulation bands up to the bandwidth (ERB) of the channel below which, counted from
    // the lowest, 90 % of the energy lies.
    double total = 0.0;
    std::array<double, channels> perChannel {};
    for (int c = 0; c < channels; ++c)
        for (int m = 0; m < modBands; ++m)
        {
            perChannel[(size_t) c] += energy[(size_t) c][(size_t) m];
            total += energy[(size_t) c][(size_t) m];
        }
    double cumulative = 0.0, bandwidth = erb[0];
    for (int c = channels - 1; c >= 0; --c)
    {
        cumulative += perChannel[(size_t) c] * 100.0 / total;
        if (cumulative > 90.0)
        {
            bandwidth = erb[(size_t) c];
            break;
        }
    }
    const auto lowerCutoff = [&] (int m) { return modCf[(size_t) m] - std::tan (M_PI * modCf[(size_t) m] / fs) / 2.0 * fs / M_PI; };
    int kStar = 8;
    for (int k = 5; k < 8; ++k)
        if (bandwidth > lowerCutoff (k - 1) && bandwidth < lowerCutoff (k))
            kStar = k;
    double low = 0.0, highBands = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        for (int m = 0; m < 4; ++m)
            low += energy[(size_t) c][(size_t) m];
        for (int m = 4; m < kStar; ++m)
            highBands += energy[(size_t) c][(size_t) m];
    }
    return highBands > 0.0 ? low / highBands : 0.0;
}
} // namespace measures
