// SPDX-License-Identifier: MIT
// quelm_quality: how much of a room ZA Quelm takes out, in the figures de-reverberation tools are
// compared by. Dry material goes through synthetic rooms (T60 0.3 to 2 s); for the reverberant
// input and for the processed output, each against the dry reference, it prints
//   CD       cepstral distance in dB (lower is better), as the REVERB challenge (2014) defines it:
//            25 ms Hann frames every 10 ms, 24 cepstral coefficients of the log power spectrum,
//            cepstral mean normalisation, per-frame distance clipped to 0...10 dB, mean over frames;
//   FWSegSNR frequency-weighted segmental SNR in dB (higher is better), after the same challenge:
//            both signals normalised to unit energy, 23 mel bands of the magnitude spectrum,
//            band weights = reference^0.2, band SNR clipped to -10...35 dB, mean over frames;
//   DRR      direct-to-reverberant energy ratio in dB: the least-squares scaled dry signal is the
//            direct part, everything else counts as reverberation.
// Every dry signal gets a -70 dBFS white noise floor, as a real recording has.
// With --room-auto, each room is also processed with Room set from the blind estimate of the
// reverberant signal, as `quelm-render --room auto` does, those figures printed beside and what
// they cost against Room = T60 summed up. `quelm_quality --help` lists the options.

#include "MonoFile.h"
#include "plugin/PluginProcessor.h"
#include "plugin/RoomEstimator.h"
#include "tools/SyntheticRoom.h"
#include "tools/VoiceLike.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <numeric>

namespace
{
using Signal = std::vector<float>;

struct Frames
{
    int length, shift, fftOrder;
};

Frames framesFor (double rate)
{
    Frames f { (int) std::round (0.025 * rate), (int) std::round (0.010 * rate), 1 };
    while ((1 << f.fftOrder) < f.length)
        ++f.fftOrder;
    return f;
}

/** Power spectra (bins 0 ... n/2) of Hann-windowed frames. */
std::vector<std::vector<double>> powerFrames (const Signal& x, double rate)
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

double cepstralDistance (const Signal& reference, const Signal& test, double rate)
{
    constexpr int order = 24;
    const auto cepstra = [&] (const Signal& x) {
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
                c[t][(size_t) k] = std::inner_product (logPower.begin(), logPower.end(),
                                                       cosines.begin() + (long) ((size_t) k * n), 0.0)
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

std::vector<std::vector<double>> melBands (const Signal& x, double rate)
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

Signal normalised (const Signal& x)
{
    const double energy = std::inner_product (x.begin(), x.end(), x.begin(), 0.0);
    Signal y (x);
    if (energy > 0.0)
        for (auto& v : y)
            v = (float) (v / std::sqrt (energy));
    return y;
}

double fwSegSnr (const Signal& reference, const Signal& test, double rate)
{
    const auto a = melBands (normalised (reference), rate), b = melBands (normalised (test), rate);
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

double directToReverberant (const Signal& dry, const Signal& y)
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

Signal process (const Signal& input, double rate, float t60, float focus)
{
    LumAudioProcessor p;
    p.prepareToPlay (rate, 512);
    const auto set = [&] (const char* id, float v) {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    };
    set (ID::amount, focus);
    set (ID::room, t60);

    const int latency = LumAudioProcessor::latencySamples;
    Signal padded (input);
    padded.resize (input.size() + (size_t) latency + 512, 0.0f);
    juce::AudioBuffer<float> block (1, 512);
    juce::MidiBuffer midi;
    Signal out;
    for (size_t pos = 0; pos + 512 <= padded.size(); pos += 512)
    {
        block.copyFrom (0, 0, padded.data() + pos, 512);
        p.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return Signal (out.begin() + latency, out.begin() + latency + (long) input.size());
}

/** Room as `quelm-render --room auto` sets it from the whole signal. */
float estimatedRoom (const Signal& x, double rate, bool& confident)
{
    RoomEstimator estimator;
    estimator.prepare (rate);
    const float* channel = x.data();
    estimator.process (&channel, 1, (int) x.size());
    confident = estimator.isConfident();
    return juce::jlimit (0.2f, 3.0f, estimator.roomToUse());
}

constexpr const char* usage =
    "usage: quelm_quality [--rate HZ] [--focus PERCENT] [--t60 S,S,...] [--room-auto] [dry.wav ...]\n"
    "Puts dry material through exponential rooms and prints, for the reverberant and the processed\n"
    "signal against the dry one: cepstral distance (dB, lower is better), frequency-weighted\n"
    "segmental SNR (dB, higher is better) and direct-to-reverberant ratio (dB).\n"
    "  --rate HZ       the rate everything runs at (default 44100); files at other rates are resampled\n"
    "  --focus PERCENT Focus (default 100); Room is each room's T60, Start 130 ms\n"
    "  --t60 LIST      the rooms' T60 in seconds (default 0.3,0.6,1.0,1.5,2.0)\n"
    "  --room-auto     also process with Room set from the blind estimate, as quelm-render --room auto\n"
    "                  does, and sum up what that costs against Room = T60\n"
    "  dry.wav ...     dry material (mono or mixed to mono); without any, synthetic syllables\n";
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    double rate = 44100.0;
    float focus = 100.0f;
    bool roomAuto = false;
    std::vector<double> t60s { 0.3, 0.6, 1.0, 1.5, 2.0 };
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            std::printf ("%s", usage);
            return 0;
        }
        if (arg == "--rate" && i + 1 < argc)
            rate = std::atof (argv[++i]);
        else if (arg == "--t60" && i + 1 < argc)
        {
            t60s.clear();
            for (const auto& t : juce::StringArray::fromTokens (argv[++i], ",", ""))
                if (t.getDoubleValue() > 0.0)
                    t60s.push_back (t.getDoubleValue());
        }
        else if (arg == "--room-auto")
            roomAuto = true;
        else if (arg == "--focus" && i + 1 < argc)
            focus = juce::jlimit (0.0f, 100.0f, (float) std::atof (argv[++i]));
        else if (arg.rfind ("--", 0) == 0)
        {
            std::fprintf (stderr, "quelm_quality: unknown option %s\n%s", arg.c_str(), usage);
            return 1;
        }
        else
            files.push_back (arg);
    }
    if (rate < 8000.0 || rate > 768000.0 || t60s.empty())
    {
        std::fprintf (stderr, "%s", usage);
        return 1;
    }
    std::vector<std::pair<std::string, Signal>> material;
    for (const auto& file : files)
    {
        if (auto s = bench::readMono (juce::File::getCurrentWorkingDirectory().getChildFile (file), rate); ! s.empty())
            material.push_back ({ juce::File (file).getFileNameWithoutExtension().toStdString(), s });
        else
            std::fprintf (stderr, "quelm_quality: cannot read %s\n", file.c_str());
    }
    if (material.empty())
        material.push_back ({ "syllables", voice::syllables (rate, 12, 0.22, 0.25, 3).samples });

    // Recordings are never digitally silent; without a floor every pause frame of the reference
    // would be -inf dB and pin the cepstral distance at its clip.
    std::mt19937 rng (17);
    std::normal_distribution<float> floorNoise (0.0f, std::pow (10.0f, -70.0f / 20.0f));
    for (auto& entry : material)
        for (auto& v : entry.second)
            v += floorNoise (rng);

    std::printf ("ZA Quelm quality at %.0f Hz, Focus %.0f, Room = T60, Start 130 ms\n", rate, (double) focus);
    std::printf ("%-12s %5s | %7s %7s | %9s %9s | %7s %7s", "material", "T60", "CD in", "CD out", "FWSSNR in",
                 "FWSSNR out", "DRR in", "DRR out");
    if (roomAuto)
        std::printf (" | %6s %7s %9s %7s", "Room", "CD", "FWSSNR", "DRR");
    std::printf ("\n");
    double costCd = 0.0, costSnr = 0.0, worstSnr = 0.0;
    std::string worst;
    int compared = 0, unsure = 0;
    for (const auto& [name, dry] : material)
        for (double t60 : t60s)
        {
            const auto wet = room::convolve (dry, room::impulseResponse (rate, t60, 1.0));
            const auto out = process (wet, rate, (float) t60, focus);
            const double cdOut = cepstralDistance (dry, out, rate), snrOut = fwSegSnr (dry, out, rate);
            std::printf ("%-12s %5.1f | %7.2f %7.2f | %9.2f %9.2f | %7.2f %7.2f", name.c_str(), t60,
                         cepstralDistance (dry, wet, rate), cdOut, fwSegSnr (dry, wet, rate), snrOut,
                         directToReverberant (dry, wet), directToReverberant (dry, out));
            if (roomAuto)
            {
                bool confident = false;
                const auto room = estimatedRoom (wet, rate, confident);
                const auto autoOut = process (wet, rate, room, focus);
                const double cd = cepstralDistance (dry, autoOut, rate), snr = fwSegSnr (dry, autoOut, rate);
                std::printf (" | %5.2f%s %7.2f %9.2f %7.2f", (double) room, confident ? " " : "*", cd, snr,
                             directToReverberant (dry, autoOut));
                // What Room from the estimate costs against Room set to the truth.
                costCd += cd - cdOut;
                const double lost = snrOut - snr;
                costSnr += lost;
                if (lost > worstSnr)
                {
                    worstSnr = lost;
                    worst = name + " at " + juce::String (t60, 1).toStdString() + " s";
                }
                ++compared;
                unsure += confident ? 0 : 1;
            }
            std::printf ("\n");
        }
    if (roomAuto && compared > 0)
    {
        std::printf ("* estimate not trusted (%d of %d): Room as quelm-render --room auto sets it then\n", unsure, compared);
        std::printf ("Room auto against Room = T60, on average: CD %+.2f dB, FWSegSNR %+.2f dB; most FWSegSNR lost: %.2f dB (%s)\n",
                     costCd / compared, -costSnr / compared, worstSnr, worst.empty() ? "none" : worst.c_str());
    }
    return 0;
}
