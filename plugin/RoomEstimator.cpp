// SPDX-License-Identifier: MIT
#include "RoomEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Chosen by measurement on voice through simulated rooms (bench/RoomAccuracy.cpp).
constexpr double targetRate = 4000.0;      // the decimated signal's rate, roughly
constexpr double subFrameSeconds = 0.04;   // a decay is a run of 4 to 12: 0.16 to 0.48 s
constexpr double minDropDb = 3.0;          // a run must fall at least this much
constexpr double silenceEnergy = 1.0e-9;   // mean square of silence (-90 dB)
constexpr double aboveFloorDb = 6.0;       // a run stays this far above the background
constexpr double riseToleranceDb = 2.0;    // a sub-frame may lie this much above the last and still count as falling
constexpr double maxExcessDb = 1.5;        // how far a run's first sub-frame may lie above the line through the rest
constexpr double quantile = 0.35;          // the order statistic taken from the recent estimates
constexpr double smoothing = 0.8;          // recursive average of successive order statistics
constexpr double ln10 = 2.302585092994046;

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
        const double window = length == 1 ? 1.0
                                          : 0.42 - 0.5 * std::cos (2.0 * M_PI * k / (length - 1))
                                                + 0.08 * std::cos (4.0 * M_PI * k / (length - 1));
        antiAlias[(size_t) k] = (float) (sinc * window);
        sum += sinc * window;
    }
    for (auto& h : antiAlias)
        h = (float) (h / sum);
    recentInput.assign ((size_t) (2 * taps), 0.0f);

    subFrameLength = std::max (1, (int) std::lround (subFrameSeconds * decimatedRate));
    const int longestSamples = longestRun * subFrameLength;
    samples.assign ((size_t) (longestSamples + subFrameLength), 0.0);
    squared.assign ((size_t) longestSamples, 0.0);

    // Decay times spaced evenly on a log scale; a = 10^(-3 / (T60 fs)) is the amplitude's decay
    // per sample, and the likelihood needs a^(-2n) for every sample n of a run.
    weights.assign ((size_t) gridSize * (size_t) longestSamples, 0.0);
    for (int j = 0; j < gridSize; ++j)
    {
        const double t60 = shortestT60 * std::exp (gridStep * j);
        gridLogA[(size_t) j] = -3.0 * ln10 / (t60 * decimatedRate);
        for (int n = 0; n < longestSamples; ++n)
            weights[(size_t) j * (size_t) longestSamples + (size_t) n] = std::exp (-2.0 * gridLogA[(size_t) j] * n);
    }
    reset();
}

void RoomEstimator::reset()
{
    std::fill (recentInput.begin(), recentInput.end(), 0.0f);
    inputPos = 0;
    phase = 0;
    std::fill (samples.begin(), samples.end(), 0.0);
    decimatedCount = 0;
    subFramePos = 0;
    current = {};
    run = {};
    runLength = 0;
    runStart = 0;
    recentEnergy = {};
    recentWrite = subFramesSeen = 0;
    background = 0.0;
    history = {};
    historyCount = historyWrite = 0;
    smoothed = 0.0;
    decays = 0;
}

void RoomEstimator::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || samples.empty())
        return;
    const float gain = 1.0f / (float) numChannels;
    const int taps = (int) antiAlias.size();
    for (int i = 0; i < numSamples; ++i)
    {
        float x = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const float v = channels[c][i];
            x += std::isfinite (v) ? v : 0.0f;
        }
        // Kept twice, so that the last `taps` samples always lie side by side.
        recentInput[(size_t) inputPos] = recentInput[(size_t) (inputPos + taps)] = x * gain;
        inputPos = inputPos + 1 == taps ? 0 : inputPos + 1;
        if (++phase >= decimation)
        {
            phase = 0;
            // Eight running sums side by side, which the compiler turns into vector arithmetic.
            const float* recent = recentInput.data() + inputPos; // oldest first
            const float* h = antiAlias.data();
            std::array<float, 8> sums {};
            for (int k = 0; k < taps; k += 8)
                for (int j = 0; j < 8; ++j)
                    sums[(size_t) j] += h[k + j] * recent[k + j];
            double y = 0.0;
            for (float partial : sums)
                y += partial;
            pushDecimated (y);
        }
    }
}

void RoomEstimator::pushDecimated (double x) noexcept
{
    samples[(size_t) (decimatedCount % (std::int64_t) samples.size())] = x;
    ++decimatedCount;
    current.energy += x * x;
    current.peak = std::max (current.peak, std::abs (x));
    if (++subFramePos == subFrameLength)
    {
        endSubFrame();
        subFramePos = 0;
        current = {};
    }
}

void RoomEstimator::endSubFrame() noexcept
{
    recentEnergy[(size_t) recentWrite] = current.energy;
    recentWrite = (recentWrite + 1) % floorHistory;
    if (++subFramesSeen >= floorHistory)
        background = *std::min_element (recentEnergy.begin(), recentEnergy.end());

    // A sub-frame belongs to a decay while it is clearly above silence and the background.
    const bool audible = current.energy > silenceEnergy * subFrameLength
                         && current.energy > background * std::pow (10.0, aboveFloorDb / 10.0);
    // Falling: below the run's start, and not clearly above the sub-frame before, in energy and in
    // peak. Demanding a strict fall every time would favour runs that noise made steeper.
    const double tolerance = std::pow (10.0, riseToleranceDb / 10.0);
    const bool continues = runLength > 0 && audible && current.energy < run[0].energy
                           && current.energy < run[(size_t) runLength - 1].energy * tolerance
                           && current.peak < run[(size_t) runLength - 1].peak * std::sqrt (tolerance);
    if (continues)
    {
        run[(size_t) runLength++] = current;
        if (runLength < longestRun)
            return;
    }
    // The run has ended (or filled up): measure it, and start the next one here.
    endRun();
    runLength = 0;
    if (audible)
    {
        run[0] = current;
        runLength = 1;
        runStart = decimatedCount - subFrameLength;
    }
}

void RoomEstimator::endRun() noexcept
{
    if (runLength < shortestRun)
        return;
    // A room's tail falls as a straight line in dB. The first sub-frame of a run still holds the
    // sound that stopped (the direct sound, the end of a syllable), so it is always left out; so is
    // any further first step that lies far above the line through the rest.
    int first = 1;
    const auto db = [&] (int k) { return 10.0 * std::log10 (run[(size_t) k].energy); };
    for (;; ++first)
    {
        const int count = runLength - first;
        if (count < shortestRun)
            return;
        // Line through the run without its first sub-frame; does the first lie far above it?
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int k = first + 1; k < runLength; ++k)
        {
            sx += k;
            sy += db (k);
            sxx += (double) k * k;
            sxy += k * db (k);
        }
        const double m = count - 1.0;
        const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
        const double intercept = (sy - slope * sx) / m;
        if (db (first) - (intercept + slope * first) <= maxExcessDb)
            break;
    }
    if (run[(size_t) first].energy < run[(size_t) runLength - 1].energy * std::pow (10.0, minDropDb / 10.0))
        return;
    estimateDecay (runStart + (std::int64_t) first * subFrameLength, (runLength - first) * subFrameLength);
}

void RoomEstimator::estimateDecay (std::int64_t firstSample, int length) noexcept
{
    const auto ring = (std::int64_t) samples.size();
    for (int n = 0; n < length; ++n)
    {
        const double x = samples[(size_t) ((firstSample + n) % ring)];
        squared[(size_t) n] = x * x;
    }

    // Log-likelihood of x(n) = a^n v(n), v white Gaussian with its variance at its own maximum:
    // ln L(a) = -N/2 ln(1/N sum a^(-2n) x(n)^2) - N(N-1)/2 ln a, up to a constant.
    const double n = length;
    const auto stride = (size_t) longestRun * (size_t) subFrameLength;
    std::array<double, gridSize> logLikelihood;
    logLikelihood.fill (-std::numeric_limits<double>::infinity());
    const auto evaluate = [&] (int j) {
        if (logLikelihood[(size_t) j] != -std::numeric_limits<double>::infinity())
            return;
        const double* w = weights.data() + (size_t) j * stride;
        double sum = 0.0;
        for (int k = 0; k < length; ++k)
            sum += w[k] * squared[(size_t) k];
        logLikelihood[(size_t) j] = -0.5 * n * std::log (sum / n + 1.0e-300) - 0.5 * n * (n - 1.0) * gridLogA[(size_t) j];
    };
    // The likelihood has one peak over the decay time: every fourth candidate first, then all
    // of them around the best.
    constexpr int coarse = 4;
    int best = 0;
    for (int j = 0; j < gridSize; j += coarse)
    {
        evaluate (j);
        if (logLikelihood[(size_t) j] > logLikelihood[(size_t) best])
            best = j;
    }
    for (int j = std::max (0, best - coarse); j <= std::min (gridSize - 1, best + coarse); ++j)
    {
        evaluate (j);
        if (logLikelihood[(size_t) j] > logLikelihood[(size_t) best])
            best = j;
    }
    if (best == 0 || best == gridSize - 1)
        return; // no maximum inside the grid: not an exponential decay

    // The peak between grid points, on a parabola through the three around it.
    const double l0 = logLikelihood[(size_t) best - 1], l1 = logLikelihood[(size_t) best], l2 = logLikelihood[(size_t) best + 1];
    const double curvature = l0 - 2.0 * l1 + l2;
    const double offset = curvature < 0.0 ? std::clamp (0.5 * (l0 - l2) / curvature, -0.5, 0.5) : 0.0;
    const double t60 = shortestT60 * std::exp (gridStep * (best + offset));

    history[(size_t) historyWrite] = t60;
    historyWrite = (historyWrite + 1) % historyLength;
    historyCount = std::min (historyCount + 1, historyLength);
    ++decays;

    // An order statistic of the recent estimates, below the median: what is not a free decay (a
    // sound fading out by itself) only ever falls slower than the room.
    std::array<double, historyLength> sorted {};
    std::copy (history.begin(), history.begin() + historyCount, sorted.begin());
    const auto rank = std::min (historyCount - 1, (int) (quantile * historyCount));
    std::nth_element (sorted.begin(), sorted.begin() + rank, sorted.begin() + historyCount);
    const double statistic = sorted[(size_t) rank];
    smoothed = decays == 1 ? statistic : smoothing * smoothed + (1.0 - smoothing) * statistic;
}
