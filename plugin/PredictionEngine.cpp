// SPDX-License-Identifier: MIT
#include "PredictionEngine.h"
#include "OfflinePrediction.h"
#include "SaneSample.h"

#include "family/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi" // see Float8 below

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
    set.steadySeconds = std::clamp (set.steadySeconds, 0.05, 30.0);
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
        bin.size = (bin.maxTaps + 7) & ~7;
        bin.offset = gSize;
        bin.pOffset = pSize;
        gSize += bin.size;
        pSize += bin.size * bin.size;
    }
    splitBin = std::min (splitBin, topBin);
    filterFloats = gSize;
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
        c.vRe.assign ((size_t) gSize, 0.0f);
        c.vIm.assign ((size_t) gSize, 0.0f);
        c.pendingInv.assign (numBins, 0.0f);
        c.pendingScale.assign (numBins, 0.0f);
        c.pastRe.assign ((size_t) (numBins * stride), 0.0f);
        c.pastIm.assign ((size_t) (numBins * stride), 0.0f);
        c.meanPower.assign (numBins, 0.0f);
        c.smoothPower.assign (numBins, 0.0f);
        c.runMin.assign (numBins, 0.0f);
        c.windowMin.assign (numBins, 0.0f);
        c.generation.assign (numBins, 0);
    }
    constexpr size_t padded = (maxTaps + 7) & ~7;
    xRe.assign (padded, 0.0f);
    xIm.assign (padded, 0.0f);

    const double frameRate = rate / hopSize;
    meanRate = (float) (1.0 / (set.meanSeconds * frameRate));
    // The floor a bin is held to is the least of the last sub-window and the current one.
    minWindowFrames = std::max (1, (int) std::lround (set.steadySeconds * frameRate));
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
    const int m = bin.size;
    std::fill_n (c.gRe.begin() + bin.offset, m, 0.0f);
    std::fill_n (c.gIm.begin() + bin.offset, m, 0.0f);
    std::fill_n (c.pRe.begin() + bin.pOffset, m * m, 0.0f);
    std::fill_n (c.pIm.begin() + bin.pOffset, m * m, 0.0f);
    for (int i = 0; i < std::min (taps, bin.maxTaps); ++i)
        c.pRe[(size_t) (bin.pOffset + i * m + i)] = (float) set.prior;
    c.pendingInv[(size_t) b] = 0.0f;
}

void PredictionEngine::settleBin (Channel& c, int b) noexcept
{
    // The deferred update, on its own (see predictBin, which applies it with the next one).
    const float inv = c.pendingInv[(size_t) b];
    if (inv == 0.0f)
        return;
    const auto& bin = bins[(size_t) b];
    const int m = bin.size;
    const float scale = c.pendingScale[(size_t) b];
    const float* vRe = c.vRe.data() + bin.offset;
    const float* vIm = c.vIm.data() + bin.offset;
    for (int j = 0; j < m; ++j)
    {
        const float wr = vRe[j] * inv, wi = -vIm[j] * inv;
        for (int i = 0; i < m; ++i)
        {
            const auto at = (size_t) (bin.pOffset + j * m + i);
            const float pr = c.pRe[at], pi = c.pIm[at];
            c.pRe[at] = (pr - (vRe[i] * wr - vIm[i] * wi)) * scale;
            c.pIm[at] = (pi - (vRe[i] * wi + vIm[i] * wr)) * scale;
        }
    }
    c.pendingInv[(size_t) b] = 0.0f;
}

void PredictionEngine::resizeBin (Channel& c, int b, int from, int to) noexcept
{
    // A filter that shrinks keeps its leading block (the rest becomes zeros, which the padded
    // loops rely on); one that grows gets fresh taps (the prior, uncorrelated with the rest).
    settleBin (c, b);
    const auto& bin = bins[(size_t) b];
    const int m = bin.size;
    from = std::min (from, bin.maxTaps);
    to = std::min (to, bin.maxTaps);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
            if (i >= std::min (from, to) || j >= std::min (from, to))
            {
                const auto at = (size_t) (bin.pOffset + j * m + i);
                c.pRe[at] = i == j && i < to ? (float) set.prior : 0.0f;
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
    // The least of a lightly smoothed power over the current sub-window and the one before; the
    // first frame starts both.
    const bool newWindow = minWindowCount == 0 || frames == 0;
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
    for (int i = 0; i < maxTaps; ++i)
        tapSlots[(size_t) i] = (pastSlot - (set.delay + i) * spacing + 2 * stride) % stride;
    // With updateEvery = n, each bin's filter is updated every nth frame, the bins taking turns,
    // so that every frame costs about the same.
    const int turn = (int) (frames % set.updateEvery);
    const int channel = (int) (&c - channelStates.data());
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
            predictBin (c, channel, b, re, im, b % set.updateEvery == turn, predRe, predIm);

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

namespace
{
// Eight floats: two SSE registers in the default build, one AVX register in the AVX2 one. The
// helpers are always inlined, so no vector crosses a call (the compiler's ABI note, which it
// gives at every use in the default build, does not apply).
using Float8 = float __attribute__ ((vector_size (32)));

inline __attribute__ ((always_inline)) Float8 load8 (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline __attribute__ ((always_inline)) void store8 (float* p, const Float8& v) noexcept { std::memcpy (p, &v, sizeof (v)); }

inline __attribute__ ((always_inline)) float sum8 (const Float8& s) noexcept
{
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}
} // namespace

FAMILY_AVX2_CLONES void PredictionEngine::predictBin (Channel& c, int channel, int b, float& re, float& im, bool update,
                                                      float& predRe, float& predIm) noexcept
{
    const auto& bin = bins[(size_t) b];
    const int k = binTaps (b);
    const int m = bin.size;
    if (c.generation[(size_t) b] != filterGeneration)
    {
        resetBin (c, b, k);
        c.generation[(size_t) b] = filterGeneration;
    }
    // Every loop runs over whole vectors of eight: past the taps, x, g, u and P hold zeros, which
    // change no sum.
    const int vectors = (k + 7) / 8;
    float* gRe = c.gRe.data() + bin.offset;
    float* gIm = c.gIm.data() + bin.offset;
    float* pRe = c.pRe.data() + bin.pOffset; // column-major: column j at j * m
    float* pIm = c.pIm.data() + bin.pOffset;
    float* xr = xRe.data();
    float* xi = xIm.data();

    // The delayed frames, newest first, a tap step apart (where they lie in the ring is worked out
    // once per frame).
    const float* pastRe = c.pastRe.data() + b * stride;
    const float* pastIm = c.pastIm.data() + b * stride;
    for (int i = 0; i < k; ++i)
    {
        xr[i] = pastRe[tapSlots[(size_t) i]];
        xi[i] = pastIm[tapSlots[(size_t) i]];
    }
    for (int i = k; i < vectors * 8; ++i)
        xr[i] = xi[i] = 0.0f;

    const float power = re * re + im * im;
    float& mean = c.meanPower[(size_t) b];
    mean = frames == 0 ? power : mean + meanRate * (power - mean);
    const float weight = std::max ({ power, mean * weightFloor, 1.0e-20f });

    if (learning != nullptr)
    {
        learning->add (channel, frames, b, xr, xi, k, re, im, mean * weightFloor);
        predRe = predIm = 0.0f;
        return;
    }
    // The filter the prediction is taken with: the one learnt here, or the offline one.
    const float* useRe = gRe;
    const float* useIm = gIm;
    if (fixed != nullptr)
    {
        if (fixed->held() == 0 || channel >= fixed->channels)
        {
            predRe = predIm = 0.0f; // nothing learnt: nothing predicted
            return;
        }
        useRe = fixed->tapsRe (frames, channel) + bin.offset;
        useIm = fixed->tapsIm (frames, channel) + bin.offset;
        update = false;
    }

    if (update)
    {
        // u = P x (P Hermitian, so x^H P = u^H), a column at a time, each column brought up to
        // date first with the last frame's update where one is waiting.
        float* vRe = c.vRe.data() + bin.offset;
        float* vIm = c.vIm.data() + bin.offset;
        const float pendingInv = c.pendingInv[(size_t) b], pendingScale = c.pendingScale[(size_t) b];
        Float8 ur[4] {}, ui[4] {};
        for (int j = 0; j < k; ++j)
        {
            const float ar = xr[j], ai = xi[j];
            float* colRe = pRe + j * m;
            float* colIm = pIm + j * m;
            if (pendingInv != 0.0f)
            {
                const float wr = vRe[j] * pendingInv, wi = -vIm[j] * pendingInv; // conj (v_j) / den
                for (int v = 0; v < vectors; ++v)
                {
                    const Float8 a = load8 (vRe + 8 * v), bi = load8 (vIm + 8 * v);
                    const Float8 pr = (load8 (colRe + 8 * v) - (a * wr - bi * wi)) * pendingScale;
                    const Float8 pi = (load8 (colIm + 8 * v) - (a * wi + bi * wr)) * pendingScale;
                    store8 (colRe + 8 * v, pr);
                    store8 (colIm + 8 * v, pi);
                    ur[v] += pr * ar - pi * ai;
                    ui[v] += pr * ai + pi * ar;
                }
            }
            else
            {
                for (int v = 0; v < vectors; ++v)
                {
                    const Float8 pr = load8 (colRe + 8 * v), pi = load8 (colIm + 8 * v);
                    ur[v] += pr * ar - pi * ai;
                    ui[v] += pr * ai + pi * ar;
                }
            }
        }
        c.pendingInv[(size_t) b] = 0.0f;
        // q = x^H u, e = X - g^H x
        Float8 qv {}, er {}, ei {};
        for (int v = 0; v < vectors; ++v)
        {
            const Float8 vr = load8 (xr + 8 * v), vi = load8 (xi + 8 * v);
            const Float8 gr = load8 (gRe + 8 * v), gi = load8 (gIm + 8 * v);
            qv += vr * ur[v] + vi * ui[v];
            er += gr * vr + gi * vi;
            ei += gr * vi - gi * vr;
        }
        const float q = sum8 (qv), eRe = re - sum8 (er), eIm = im - sum8 (ei);
        const float alpha = (float) set.forgetting;
        const float den = alpha * weight + q;
        if (! (den > 0.0f) || ! std::isfinite (den) || ! std::isfinite (eRe) || ! std::isfinite (eIm))
        {
            resetBin (c, b, k); // lost (or never had) its footing: start the bin afresh
        }
        else
        {
            const float inv = 1.0f / den;
            Float8 taken {};
            for (int v = 0; v < vectors; ++v)
            {
                const Float8 kr = ur[v] * inv, ki = ui[v] * inv;
                // g += k e*
                store8 (gRe + 8 * v, load8 (gRe + 8 * v) + (kr * eRe + ki * eIm));
                store8 (gIm + 8 * v, load8 (gIm + 8 * v) + (ki * eRe - kr * eIm));
                taken += (ur[v] * ur[v] + ui[v] * ui[v]) * inv;
            }
            float trace = 0.0f;
            for (int i = 0; i < k; ++i)
                trace += pRe[i * m + i];
            // P = (P - k u^H) / alpha, but never above the ceiling: a bin that hears nothing for
            // a while must not let P grow without bound (and take the first sound after it wildly).
            float scale = 1.0f / alpha;
            if (set.ceiling > 0.0)
            {
                const float ceiling = (float) (set.prior * set.ceiling) * (float) k;
                const float after = std::max (trace - sum8 (taken), 1.0e-30f);
                scale = std::min (scale, ceiling / after);
            }
            // ... applied with the next update (or by settleBin).
            for (int v = 0; v < vectors; ++v)
            {
                store8 (vRe + 8 * v, ur[v]);
                store8 (vIm + 8 * v, ui[v]);
            }
            c.pendingInv[(size_t) b] = inv;
            c.pendingScale[(size_t) b] = scale;
        }
    }

    // The prediction with the filter just updated (or the offline one): g^H x.
    Float8 sr {}, si {};
    for (int v = 0; v < vectors; ++v)
    {
        const Float8 vr = load8 (xr + 8 * v), vi = load8 (xi + 8 * v);
        const Float8 gr = load8 (useRe + 8 * v), gi = load8 (useIm + 8 * v);
        sr += gr * vr + gi * vi;
        si += gr * vi - gi * vr;
    }
    float pr = sum8 (sr), pi = sum8 (si);
    if (fixed != nullptr && ! fixed->lRe.empty())
    {
        // The live engine takes its output after updating the filter with the frame itself,
        // which leaves lambda / (lambda + x^H P x) of the frame's residual: little where the
        // frame is quiet against what came before it, as in a tail. The same here, with the
        // window's correlation in place of the running one: x^H R^-1 x = |y|^2 where L y = x.
        const float* lr = fixed->choleskyRe (frames, channel) + fixed->choleskyOffset[(size_t) b];
        const float* li = fixed->choleskyIm (frames, channel) + fixed->choleskyOffset[(size_t) b];
        float q = 0.0f;
        float yr[maxTaps], yi[maxTaps];
        for (int i = 0, row = 0; i < k; row += ++i)
        {
            float ar = xr[i], ai = xi[i];
            for (int j = 0; j < i; ++j)
            {
                ar -= lr[row + j] * yr[j] - li[row + j] * yi[j];
                ai -= lr[row + j] * yi[j] + li[row + j] * yr[j];
            }
            const float d = lr[row + i];
            yr[i] = d > 0.0f ? ar / d : 0.0f;
            yi[i] = d > 0.0f ? ai / d : 0.0f;
            q += yr[i] * yr[i] + yi[i] * yi[i];
        }
        const float keep = weight / (weight + PredictionFilters::shareScale * q);
        if (std::isfinite (keep))
        {
            pr = keep * pr + (1.0f - keep) * re;
            pi = keep * pi + (1.0f - keep) * im;
        }
    }
    if (! std::isfinite (pr) || ! std::isfinite (pi))
    {
        resetBin (c, b, k);
        pr = pi = 0.0f;
    }
    predRe = pr;
    predIm = pi;
}
