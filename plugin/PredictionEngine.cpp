// SPDX-License-Identifier: MIT
#include "PredictionEngine.h"

#include "family/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
// Hosts and upstream plug-ins do send NaN and infinite samples; kept out of the rings, they can
// neither stick in the filters nor overflow a power.
float saneSample (float x) noexcept
{
    const float a = std::abs (x);
    return a <= 1.0e6f ? x : (a < INFINITY ? std::copysign (1.0e6f, x) : 0.0f);
}

// The steady floor's least power is taken over sub-windows of about a second: the floor a bin
// is held to is the least of the last one and the current one, one to two seconds.
constexpr double steadyWindowSeconds = 1.0;
} // namespace

PredictionEngine::PredictionEngine() : transform (std::make_unique<RealTransform>()) {}
PredictionEngine::~PredictionEngine() = default;

int PredictionEngine::tapSpacing (double sampleRate) noexcept
{
    return std::clamp ((int) std::lround (sampleRate / 48000.0), 1, 4);
}

PredictionEngine::Settings PredictionEngine::forControls (float focus, float roomSeconds, float startMs, bool listen,
                                                          double sampleRate)
{
    Settings s;
    s.focus = std::clamp (focus, 0.0f, 1.0f);
    s.listen = listen;
    // Start: the delay in tap steps, 1 at the shortest Start, 3 at the default 130 ms (the best
    // measured), 6 at the longest.
    s.delay = std::clamp (1 + (int) std::lround ((startMs - 20.0f) / 55.0f), 1, maxDelay);
    // Room: the prediction reaches about as far back as the room rings, up to maxTaps steps, past
    // which longer filters gained nothing and cost the square of their length.
    const double step = tapSpacing (sampleRate) * hopSize / std::max (sampleRate, 1.0);
    s.taps = std::clamp ((int) std::lround (roomSeconds / step) - s.delay, 4, maxTaps);
    s.highTaps = std::min (s.highTaps, s.taps);
    return s;
}

void PredictionEngine::prepare (double sampleRate, int channels, const Settings& settings)
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    set = settings;
    set.taps = std::clamp (set.taps, 1, maxTaps);
    set.highTaps = std::clamp (set.highTaps, 1, set.taps);
    set.delay = std::clamp (set.delay, 1, maxDelay);
    set.updateEvery = std::clamp (set.updateEvery, 1, 16);
    set.forgetting = std::clamp (set.forgetting, 0.5, 1.0);
    set.prior = std::clamp (set.prior, 1e-6, 1e6);
    set.meanSeconds = std::clamp (set.meanSeconds, 0.05, 60.0);
    set.steadyFloorDb = std::clamp (set.steadyFloorDb, -200.0, 0.0);
    weightFloor = std::pow (10.0f, (float) set.floorDb * 0.1f);
    steadyFloor = std::pow (10.0f, (float) set.steadyFloorDb * set.focus * 0.1f);
    spacing = tapSpacing (rate);

    // Every bin has room for the most taps its band may use, so Room can change them while audio
    // plays without moving memory.
    bins.assign ((size_t) numBins, {});
    splitBin = topBin = numBins;
    int gSize = 0, pSize = 0;
    for (int b = 0; b < numBins; ++b)
    {
        const double hz = b * rate / frameSize;
        if (hz > set.splitHz && splitBin == numBins)
            splitBin = b;
        if (hz > set.topHz && topBin == numBins)
            topBin = b;
        auto& bin = bins[(size_t) b];
        bin.maxTaps = b >= topBin ? 0 : b >= splitBin ? std::min (set.highTaps, maxTaps) : maxTaps;
        bin.offset = gSize;
        bin.pOffset = pSize;
        gSize += bin.maxTaps;
        pSize += bin.maxTaps * bin.maxTaps;
    }
    splitBin = std::min (splitBin, topBin);
    stride = (maxDelay + maxTaps) * spacing;

    channelStates.assign ((size_t) std::max (channels, 1), {});
    for (auto& c : channelStates)
    {
        c.input.assign (frameSize, 0.0f);
        c.output.assign (frameSize, 0.0f);
        c.gRe.assign ((size_t) gSize, 0.0f);
        c.gIm.assign ((size_t) gSize, 0.0f);
        c.pRe.assign ((size_t) pSize, 0.0f);
        c.pIm.assign ((size_t) pSize, 0.0f);
        c.pastRe.assign ((size_t) (numBins * stride), 0.0f);
        c.pastIm.assign ((size_t) (numBins * stride), 0.0f);
        c.meanPower.assign (numBins, 0.0f);
        c.smoothPower.assign (numBins, 0.0f);
        c.runMin.assign (numBins, 0.0f);
        c.windowMin.assign (numBins, 0.0f);
        c.generation.assign (numBins, 0);
    }
    xRe.assign (maxTaps, 0.0f);
    xIm.assign (maxTaps, 0.0f);
    uRe.assign (maxTaps, 0.0f);
    uIm.assign (maxTaps, 0.0f);

    const double frameRate = rate / hopSize;
    meanRate = (float) (1.0 / (set.meanSeconds * frameRate));
    minWindowFrames = std::max (1, (int) std::lround (steadyWindowSeconds * frameRate));
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * i / frameSize));
    reset();
}

void PredictionEngine::reset() noexcept
{
    activeTaps = set.taps;
    activeHighTaps = set.highTaps;
    for (auto& c : channelStates)
    {
        std::fill (c.meanPower.begin(), c.meanPower.end(), 0.0f);
        std::fill (c.smoothPower.begin(), c.smoothPower.end(), 0.0f);
        std::fill (c.runMin.begin(), c.runMin.end(), 0.0f);
        std::fill (c.windowMin.begin(), c.windowMin.end(), 0.0f);
        for (int b = 0; b < numBins; ++b)
            resetBin (c, b, binTaps (b));
        std::fill (c.generation.begin(), c.generation.end(), filterGeneration);
    }
    frames = 0;
    minWindowCount = 0;
    restartStream();
}

void PredictionEngine::restartStream() noexcept
{
    for (auto& c : channelStates)
    {
        std::fill (c.input.begin(), c.input.end(), 0.0f);
        std::fill (c.output.begin(), c.output.end(), 0.0f);
        std::fill (c.pastRe.begin(), c.pastRe.end(), 0.0f);
        std::fill (c.pastIm.begin(), c.pastIm.end(), 0.0f);
    }
    pastSlot = 0;
    writePos = hopCounter = 0;
    lastReductionDb = 0.0f;
}

int PredictionEngine::binTaps (int b) const noexcept
{
    return b >= topBin ? 0 : b >= splitBin ? activeHighTaps : activeTaps;
}

void PredictionEngine::setControls (float focus, int taps, int delay, bool listen) noexcept
{
    set.focus = std::isfinite (focus) ? std::clamp (focus, 0.0f, 1.0f) : 0.0f;
    set.listen = listen;
    // A steady tone keeps all but steadyFloorDb at Focus 100, proportionately less below.
    steadyFloor = std::pow (10.0f, (float) set.steadyFloorDb * set.focus * 0.1f);

    delay = std::clamp (delay, 1, maxDelay);
    if (delay != set.delay)
    {
        // The filters were learnt for other lags: every bin starts afresh when it next runs.
        set.delay = delay;
        ++filterGeneration;
    }
    taps = std::clamp (taps, 1, maxTaps);
    if (taps != activeTaps)
    {
        const int oldTaps = activeTaps, oldHigh = activeHighTaps;
        activeTaps = taps;
        activeHighTaps = std::min (set.highTaps, taps);
        for (auto& c : channelStates)
            for (int b = 0; b < topBin; ++b)
                if (c.generation[(size_t) b] == filterGeneration)
                    resizeBin (c, b, b >= splitBin ? oldHigh : oldTaps, binTaps (b));
    }
}

void PredictionEngine::resetBin (Channel& c, int b, int taps) noexcept
{
    const auto& bin = bins[(size_t) b];
    const int m = bin.maxTaps;
    std::fill_n (c.gRe.begin() + bin.offset, m, 0.0f);
    std::fill_n (c.gIm.begin() + bin.offset, m, 0.0f);
    std::fill_n (c.pRe.begin() + bin.pOffset, m * m, 0.0f);
    std::fill_n (c.pIm.begin() + bin.pOffset, m * m, 0.0f);
    for (int i = 0; i < std::min (taps, m); ++i)
        c.pRe[(size_t) (bin.pOffset + i * m + i)] = (float) set.prior;
}

void PredictionEngine::resizeBin (Channel& c, int b, int from, int to) noexcept
{
    // P is stored with the bin's largest column length, so a filter that shrinks keeps its
    // leading block and one that grows gets fresh taps (the prior, uncorrelated with the rest).
    const auto& bin = bins[(size_t) b];
    const int m = bin.maxTaps;
    from = std::min (from, m);
    to = std::min (to, m);
    if (to > from)
        for (int j = 0; j < to; ++j)
            for (int i = 0; i < to; ++i)
                if (i >= from || j >= from)
                {
                    const auto at = (size_t) (bin.pOffset + j * m + i);
                    c.pRe[at] = i == j ? (float) set.prior : 0.0f;
                    c.pIm[at] = 0.0f;
                }
    for (int i = to; i < m; ++i)
        c.gRe[(size_t) (bin.offset + i)] = c.gIm[(size_t) (bin.offset + i)] = 0.0f;
}

void PredictionEngine::process (float* const* data, int numChannels, int numSamples) noexcept
{
    const int channels = std::min (numChannels, (int) channelStates.size());
    for (int i = 0; i < numSamples;)
    {
        // A run of samples up to the next frame; frames fall every hopSize samples from 0, so a
        // run never wraps around the rings.
        const int run = std::min (numSamples - i, hopSize - hopCounter);
        for (int k = 0; k < channels; ++k)
        {
            auto& c = channelStates[(size_t) k];
            float* x = data[k] + i;
            float* in = c.input.data() + writePos;
            float* out = c.output.data() + writePos;
            for (int m = 0; m < run; ++m)
            {
                in[m] = saneSample (x[m]);
                x[m] = out[m];
                out[m] = 0.0f;
            }
        }
        writePos = (writePos + run) & (frameSize - 1);
        hopCounter += run;
        i += run;
        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            if (++minWindowCount >= minWindowFrames)
                minWindowCount = 0;
            for (int k = 0; k < channels; ++k)
                processFrame (channelStates[(size_t) k], k == 0);
            pastSlot = (pastSlot + 1) % stride;
            ++frames;
        }
    }
}

void PredictionEngine::trackSteadyFloor (Channel& c, const float* spectrum) noexcept
{
    // The least of a lightly smoothed power over the current sub-window and the one before.
    const bool newWindow = minWindowCount == 0;
    for (int b = 0; b < topBin; ++b)
    {
        const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
        const float p = re * re + im * im;
        float& s = c.smoothPower[(size_t) b];
        s = frames == 0 ? p : s + 0.25f * (p - s);
        float& run = c.runMin[(size_t) b];
        float& last = c.windowMin[(size_t) b];
        if (newWindow)
        {
            last = frames == 0 ? s : run;
            run = s;
        }
        else
        {
            run = std::min (run, s);
        }
    }
}

void PredictionEngine::processFrame (Channel& c, bool first) noexcept
{
    float* frame = transform->time();
    for (int m = 0; m < frameSize; ++m)
        frame[m] = c.input[(size_t) ((writePos + m) & (frameSize - 1))] * window[(size_t) m];
    transform->forward();
    auto* spectrum = reinterpret_cast<float*> (transform->bins());

    trackSteadyFloor (c, spectrum);
    const bool update = frames % set.updateEvery == 0;
    float sumIn = 0.0f, sumOut = 0.0f;
    for (int b = 0; b < numBins; ++b)
    {
        float& re = spectrum[2 * b];
        float& im = spectrum[2 * b + 1];
        const auto slot = (size_t) (b * stride + pastSlot);
        const float inRe = re, inIm = im;
        const float power = re * re + im * im;
        float takenRe = 0.0f, takenIm = 0.0f;
        if (b < topBin)
        {
            float predRe = 0.0f, predIm = 0.0f;
            predictBin (c, b, re, im, update, predRe, predIm);

            // The largest share of the prediction, up to Focus, that keeps the bin at or above
            // the steady floor: |X - l P|^2 >= F is a quadratic in l, and l runs from 0 to its
            // first root, so that a bin never jumps past the floor to the other side of it.
            const float floorPower = steadyFloor * std::min (c.runMin[(size_t) b], c.windowMin[(size_t) b]);
            const float a = predRe * predRe + predIm * predIm;
            const float h = inRe * predRe + inIm * predIm; // Re (X conj (P))
            const float cc = power - floorPower;
            float share = set.focus;
            if (cc <= 0.0f)
                share = 0.0f;
            else if (a > 0.0f)
            {
                const float disc = h * h - a * cc;
                if (disc >= 0.0f && h > 0.0f)
                    share = std::min (share, cc / (h + std::sqrt (disc))); // the smaller root, stably
            }
            takenRe = share * predRe;
            takenIm = share * predIm;
        }
        if (set.listen)
        {
            re = takenRe;
            im = takenIm;
        }
        else
        {
            re = inRe - takenRe;
            im = inIm - takenIm;
        }
        if (first)
        {
            sumIn += power;
            sumOut += (inRe - takenRe) * (inRe - takenRe) + (inIm - takenIm) * (inIm - takenIm);
        }
        c.pastRe[slot] = inRe;
        c.pastIm[slot] = inIm;
    }
    if (first)
        lastReductionDb = sumIn > 1.0e-12f ? -10.0f * std::log10 (std::max (sumOut / sumIn, 1.0e-6f)) : 0.0f;

    transform->inverse();
    const float* result = transform->time();
    for (int m = 0; m < frameSize; ++m)
        c.output[(size_t) ((writePos + m) & (frameSize - 1))] += result[m] * window[(size_t) m] * 0.5f;
}

FAMILY_AVX2_CLONES void PredictionEngine::predictBin (Channel& c, int b, float& re, float& im, bool update,
                                                      float& predRe, float& predIm) noexcept
{
    const auto& bin = bins[(size_t) b];
    const int k = binTaps (b);
    const int m = bin.maxTaps;
    if (c.generation[(size_t) b] != filterGeneration)
    {
        resetBin (c, b, k);
        c.generation[(size_t) b] = filterGeneration;
    }
    float* gRe = c.gRe.data() + bin.offset;
    float* gIm = c.gIm.data() + bin.offset;
    float* pRe = c.pRe.data() + bin.pOffset; // column-major: column j at j * m
    float* pIm = c.pIm.data() + bin.pOffset;

    // The delayed frames, newest first, a tap step apart.
    const int base = b * stride;
    for (int i = 0; i < k; ++i)
    {
        const auto slot = (size_t) (base + (pastSlot - (set.delay + i) * spacing + 2 * stride) % stride);
        xRe[(size_t) i] = c.pastRe[slot];
        xIm[(size_t) i] = c.pastIm[slot];
    }

    const float power = re * re + im * im;
    float& mean = c.meanPower[(size_t) b];
    mean = frames == 0 ? power : mean + meanRate * (power - mean);
    const float weight = std::max ({ power, mean * weightFloor, 1.0e-20f });

    if (update)
    {
        // u = P x (P Hermitian, so x^H P = u^H), a column at a time: vector code without sums.
        std::fill_n (uRe.begin(), k, 0.0f);
        std::fill_n (uIm.begin(), k, 0.0f);
        for (int j = 0; j < k; ++j)
        {
            const float ar = xRe[(size_t) j], ai = xIm[(size_t) j];
            const float* colRe = pRe + j * m;
            const float* colIm = pIm + j * m;
            for (int i = 0; i < k; ++i)
            {
                uRe[(size_t) i] += colRe[i] * ar - colIm[i] * ai;
                uIm[(size_t) i] += colRe[i] * ai + colIm[i] * ar;
            }
        }
        float q = 0.0f, eRe = re, eIm = im;
        for (int i = 0; i < k; ++i)
        {
            q += xRe[(size_t) i] * uRe[(size_t) i] + xIm[(size_t) i] * uIm[(size_t) i];
            // e = X - g^H x
            eRe -= gRe[i] * xRe[(size_t) i] + gIm[i] * xIm[(size_t) i];
            eIm -= gRe[i] * xIm[(size_t) i] - gIm[i] * xRe[(size_t) i];
        }
        const float alpha = (float) set.forgetting;
        const float den = alpha * weight + q;
        if (! (den > 0.0f) || ! std::isfinite (den) || ! std::isfinite (eRe) || ! std::isfinite (eIm))
        {
            resetBin (c, b, k); // lost (or never had) its footing: start the bin afresh
        }
        else
        {
            const float inv = 1.0f / den;
            float trace = 0.0f, taken = 0.0f;
            for (int i = 0; i < k; ++i)
            {
                const float kr = uRe[(size_t) i] * inv, ki = uIm[(size_t) i] * inv;
                // g += k e*
                gRe[i] += kr * eRe + ki * eIm;
                gIm[i] += ki * eRe - kr * eIm;
                trace += pRe[i * m + i];
                taken += (uRe[(size_t) i] * uRe[(size_t) i] + uIm[(size_t) i] * uIm[(size_t) i]) * inv;
            }
            // P = (P - k u^H) / alpha, but never above the ceiling: a bin that hears nothing for
            // a while must not let P grow without bound (and take the first sound after it wildly).
            float scale = 1.0f / alpha;
            if (set.ceiling > 0.0)
            {
                const float ceiling = (float) (set.prior * set.ceiling) * (float) k;
                const float after = std::max (trace - taken, 1.0e-30f);
                scale = std::min (scale, ceiling / after);
            }
            for (int j = 0; j < k; ++j)
            {
                const float vr = uRe[(size_t) j] * inv, vi = -uIm[(size_t) j] * inv; // conj (u_j) / den
                float* colRe = pRe + j * m;
                float* colIm = pIm + j * m;
                for (int i = 0; i < k; ++i)
                {
                    const float ur = uRe[(size_t) i], ui = uIm[(size_t) i];
                    colRe[i] = (colRe[i] - (ur * vr - ui * vi)) * scale;
                    colIm[i] = (colIm[i] - (ur * vi + ui * vr)) * scale;
                }
            }
        }
    }

    // The prediction with the filter just updated: g^H x.
    float pr = 0.0f, pi = 0.0f;
    for (int i = 0; i < k; ++i)
    {
        pr += gRe[i] * xRe[(size_t) i] + gIm[i] * xIm[(size_t) i];
        pi += gRe[i] * xIm[(size_t) i] - gIm[i] * xRe[(size_t) i];
    }
    if (! std::isfinite (pr) || ! std::isfinite (pi))
    {
        resetBin (c, b, k);
        pr = pi = 0.0f;
    }
    predRe = pr;
    predIm = pi;
}
