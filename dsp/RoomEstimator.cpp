// SPDX-License-Identifier: MIT
#include "RoomEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace dsp
{

namespace
{
// Chosen by measurement on speech through simulated rooms (bench/RoomAccuracy.cpp).
constexpr double targetRate = 8000.0;                  // the decimated signal's rate, roughly
constexpr double lowestHz = 177.0, highestHz = 3500.0; // the bands' outer edges
constexpr double hopSeconds = 0.01;
constexpr double aboveBackgroundDb = 10.0; // a decay is followed down to this far above the background
constexpr double silenceDb = -100.0;
constexpr double riseToleranceDb = 1.0; // a level may lie this much above the last and still count as falling
constexpr double onsetDb = 5.0;         // the first part of a decay, left out of the fit
constexpr int onsetHops = 2;            // ... at least this many hops (the level's own span)
constexpr double maxExcessDb = 1.5;     // further first levels lying this far above the line through the rest are left out too
constexpr int shortestFit = 5;          // hops
constexpr double minFallDb = 8.0;       // a fitted decay falls at least this much...
constexpr double maxResidualDb = 1.5;   // ...and stays this close to its line (RMS)
constexpr double weightPower = 2.0;     // a decay's weight: its fall in dB to this power
// Speech fades by itself, which makes decays in short rooms look longer and the statistic
// compressed; and shallow decays, cut short by the next sound, read short in long rooms, while
// the deep ones of real pauses read the room as it is. So the stretch depends on how many deep
// decays the median stands on: estimate = offset + (slope + deepSlope × deep share) × median,
// fitted on the tuning talkers of the synthetic and the recorded speech sets.
// The share is held to what speech in a noise floor gives: in a take without any noise every
// decay runs deep, and the line would be extrapolated far beyond what it was fitted on.
constexpr double calibrationOffset = -0.0233, calibrationSlope = 1.0545, deepSlope = -0.3199;
constexpr double deepFallDb = 25.0;      // a decay this deep counts in the deep share...
constexpr double largestDeepShare = 0.3; // ...which counts up to this much
constexpr double largestInput = 64.0;    // anything louder is garbage, kept from upsetting the filters
} // namespace

void RoomEstimator::prepare (double sampleRate)
{
    decimation = std::max (1, (int) std::lround (sampleRate / targetRate));
    decimatedRate = sampleRate / decimation;
    // Anti-aliasing: a windowed-sinc low-pass (Blackman) at 0.45 of the decimated rate, evaluated
    // only where a decimated sample is taken.
    const int length = 6 * decimation + 1;
    const int taps = (length + 7) / 8 * 8; // zeros after the response, for the eight-wide sums
    antiAlias.assign ((size_t) taps, 0.0f);
    const double cutoff = 0.45 / decimation; // cycles per input sample
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const double m = k - (length - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * cutoff : std::sin (2.0 * M_PI * cutoff * m) / (M_PI * m);
        const double window = length == 1
            ? 1.0
            : 0.42 - 0.5 * std::cos (2.0 * M_PI * k / (length - 1)) + 0.08 * std::cos (4.0 * M_PI * k / (length - 1));
        antiAlias[(size_t) k] = (float) (sinc * window);
        sum += sinc * window;
    }
    for (auto& h : antiAlias)
        h = (float) (h / sum);
    line.assign ((size_t) (taps + chunk), 0.0f);

    // Each band: Butterworth high- and low-pass sections at its edges, spaced evenly in log frequency.
    const auto design = [this] (Sections& s, size_t b, double cornerHz, bool isHigh)
    {
        const double w = 2.0 * M_PI * std::min (cornerHz, 0.45 * decimatedRate) / decimatedRate;
        const double c = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha;
        const double k = (isHigh ? 1.0 + c : 1.0 - c) / 2.0 / a0;
        s.b0[b] = s.b2[b] = k;
        s.b1[b] = (isHigh ? -2.0 : 2.0) * k;
        s.a1[b] = -2.0 * c / a0;
        s.a2[b] = (1.0 - alpha) / a0;
    };
    for (int b = 0; b < numBands; ++b)
    {
        const auto edge = [] (int k) { return lowestHz * std::pow (highestHz / lowestHz, (double) k / numBands); };
        design (high, (size_t) b, edge (b), true);
        design (low, (size_t) b, edge (b + 1), false);
    }
    hopLength = std::max (1, (int) std::lround (hopSeconds * decimatedRate));
    reset();
}

void RoomEstimator::reset()
{
    std::fill (line.begin(), line.end(), 0.0f);
    phase = 0;
    for (auto* s : { &high, &low })
        s->z1 = s->z2 = {};
    energy = {};
    for (auto& band : bands)
    {
        band = {};
        band.segmentMinimum = HUGE_VAL;
    }
    hopPos = recentPos = 0;
    hops = 0;
    segmentsSeen = 0;
    history = {};
    weights = {};
    historyCount = historyWrite = 0;
    estimate = 0.0;
    relativeError = 1.0;
    decays = 0;
}

void RoomEstimator::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || line.empty())
        return;
    const float gain = 1.0f / (float) numChannels;
    const int taps = (int) antiAlias.size();
    float* const input = line.data() + taps; // after the last `taps` samples of the chunk before
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        // Mixed a channel at a time, with selects rather than branches: vector code.
        const auto sane = [] (float v)
        {
            constexpr float largest = (float) largestInput, infinity = std::numeric_limits<float>::infinity();
            const float a = std::abs (v);
            return a <= largest ? v : (a < infinity ? std::copysign (largest, v) : 0.0f); // NaN fails both
        };
        for (int i = 0; i < n; ++i)
            input[i] = sane (channels[0][start + i]);
        for (int c = 1; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                input[i] += sane (channels[c][start + i]);
        for (int i = 0; i < n; ++i)
            input[i] *= gain;
        // Eight running sums side by side over the `taps` samples up to each decimated one
        // (oldest first), which the compiler turns into vector arithmetic.
        const float* h = antiAlias.data();
        int i = decimation - 1 - phase;
        for (; i < n; i += decimation)
        {
            const float* recent = input + i + 1 - taps;
            std::array<float, 8> sums {};
            for (int k = 0; k < taps; k += 8)
                for (int j = 0; j < 8; ++j)
                    sums[(size_t) j] += h[k + j] * recent[k + j];
            double y = 0.0;
            for (float partial : sums)
                y += partial;
            pushDecimated (y);
        }
        phase = (phase + n) % decimation;
        std::memmove (line.data(), line.data() + n, (size_t) taps * sizeof (float));
    }
}

void RoomEstimator::pushDecimated (double x) noexcept
{
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const double u = high.b0[b] * x + high.z1[b];
        high.z1[b] = high.b1[b] * x - high.a1[b] * u + high.z2[b];
        high.z2[b] = high.b2[b] * x - high.a2[b] * u;
        const double y = low.b0[b] * u + low.z1[b];
        low.z1[b] = low.b1[b] * u - low.a1[b] * y + low.z2[b];
        low.z2[b] = low.b2[b] * u - low.a2[b] * y;
        energy[b] += y * y;
    }
    if (++hopPos < hopLength)
        return;
    hopPos = 0;
    ++hops;
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        endHop (bands[b], energy[b]);
        energy[b] = 0.0;
    }
    recentPos = (recentPos + 1) % levelSpan;
    if (hops % segmentHops == 0)
        ++segmentsSeen;
}

void RoomEstimator::endHop (Band& band, double hopEnergy) noexcept
{
    band.recent[(size_t) recentPos] = hopEnergy;
    double spanEnergy = 0.0;
    for (double e : band.recent)
        spanEnergy += e;
    const double level = 10.0 * std::log10 (spanEnergy / (levelSpan * hopLength) + 1.0e-30);

    band.segmentMinimum = std::min (band.segmentMinimum, level);
    if (hops % segmentHops == 0) // a segment is complete
    {
        band.minima[(size_t) (segmentsSeen % segments)] = band.segmentMinimum;
        band.segmentMinimum = HUGE_VAL;
        const int known = std::min (segmentsSeen + 1, segments);
        band.background = *std::min_element (band.minima.begin(), band.minima.begin() + known);
    }

    // A level belongs to a decay while it is clearly above silence and the background, below the
    // decay's peak and not clearly above the level before. Demanding a strict fall every time
    // would favour decays that noise made steeper.
    const bool audible = level > silenceDb && (hops < segmentHops || level > band.background + aboveBackgroundDb);
    const int n = band.runLength;
    if (n > 0 && audible && level < band.run[0] && level <= band.run[(size_t) n - 1] + riseToleranceDb)
    {
        band.run[(size_t) band.runLength++] = level;
        if (band.runLength < longestRun)
            return;
    }
    // The decay has ended (or filled up): measure it, and follow the next one from here.
    endRun (band);
    band.runLength = 0;
    if (audible)
    {
        band.run[0] = level;
        band.runLength = 1;
    }
}

void RoomEstimator::endRun (Band& band) noexcept
{
    const int end = band.runLength;
    const auto& run = band.run;
    int first = onsetHops;
    while (first < end && run[(size_t) first] > run[0] - onsetDb)
        ++first;

    double slope = 0.0, intercept = 0.0;
    const auto fit = [&] (int from)
    {
        const double m = end - from;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int k = from; k < end; ++k)
        {
            sx += k;
            sy += run[(size_t) k];
            sxx += (double) k * k;
            sxy += k * run[(size_t) k];
        }
        slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
        intercept = (sy - slope * sx) / m;
    };
    // A first level far above the line through the rest still holds the sound that stopped.
    for (;; ++first)
    {
        if (end - first < shortestFit)
            return;
        fit (first + 1);
        if (run[(size_t) first] - (intercept + slope * first) <= maxExcessDb)
            break;
    }
    fit (first);
    const double fall = run[(size_t) first] - run[(size_t) end - 1];
    if (fall < minFallDb || slope >= 0.0)
        return;
    double squares = 0.0;
    for (int k = first; k < end; ++k)
    {
        const double d = run[(size_t) k] - (intercept + slope * k);
        squares += d * d;
    }
    if (std::sqrt (squares / (end - first)) > maxResidualDb)
        return; // not a straight line in dB: a sound changing, not a room decaying

    const double t60 = -60.0 / slope * hopLength / decimatedRate;
    if (t60 >= shortestT60 && t60 <= longestT60)
        addDecay (t60, std::pow (fall, weightPower));
}

void RoomEstimator::addDecay (double t60, double weight) noexcept
{
    history[(size_t) historyWrite] = std::log (t60);
    weights[(size_t) historyWrite] = weight;
    historyWrite = (historyWrite + 1) % historyLength;
    historyCount = std::min (historyCount + 1, historyLength);
    ++decays;

    std::array<std::pair<double, double>, historyLength> sorted {};
    double total = 0.0;
    int deep = 0; // decays that fell at least deepFallDb (their weight says how far)
    const double deepWeight = std::pow (deepFallDb, weightPower);
    for (int k = 0; k < historyCount; ++k)
    {
        sorted[(size_t) k] = { history[(size_t) k], weights[(size_t) k] };
        total += weights[(size_t) k];
        deep += weights[(size_t) k] >= deepWeight ? 1 : 0;
    }
    std::sort (sorted.begin(), sorted.begin() + historyCount);
    const auto quantile = [&] (double p)
    {
        double sum = 0.0;
        for (int k = 0; k < historyCount; ++k)
            if ((sum += sorted[(size_t) k].second) >= p * total)
                return sorted[(size_t) k].first;
        return sorted[(size_t) historyCount - 1].first;
    };
    const double median = std::exp (quantile (0.5));
    const double deepShare = std::min (largestDeepShare, (double) deep / historyCount);
    estimate = std::max (shortestT60, calibrationOffset + (calibrationSlope + deepSlope * deepShare) * median);
    // The median's standard error in ln T60, from the spread (interquartile range) of the decays.
    const double sigma = (quantile (0.75) - quantile (0.25)) / 1.349;
    relativeError = historyCount > 1 ? 1.2533 * sigma / std::sqrt ((double) historyCount) : 1.0;
}
} // namespace dsp
