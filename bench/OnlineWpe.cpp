// SPDX-License-Identifier: MIT
#include "OnlineWpe.h"

#include "family/Simd.h"

#include <algorithm>
#include <cmath>

// Splits each channel into overlapping windowed frames, predicts every frequency bin from its own
// older frames with an adaptive filter, and overlap-adds what remains. prepare() sizes every
// buffer and lays the bins out, and must run before process(), which only moves samples through
// the rings and calls processFrame() once per hop. That transforms a frame, hands each filtered
// bin to predictBin(), then stores the bin's input as history. Filters and history belong to a
// channel, while the ring positions, frame count and scratch vectors are shared, so channels
// advance in step.
void OnlineWpe::prepare (double sampleRate, int channels, const Settings& settings)
{
    set = settings;
    set.taps = std::clamp (set.taps, 1, 200);
    // Scratch vectors and the history stride are sized from taps alone, so highTaps must not
    // exceed it.
    set.highTaps = std::clamp (set.highTaps, 1, set.taps);
    // At least 1, so a frame is never part of its own prediction.
    set.delay = std::clamp (set.delay, 1, 50);
    set.updateEvery = std::clamp (set.updateEvery, 1, 16);
    set.forgetting = std::clamp (set.forgetting, 0.5, 1.0);
    set.prior = std::clamp (set.prior, 1e-6, 1e6);
    // A step of at most 2 keeps the gradient update from enlarging the error on the frame it
    // learns from.
    set.nlmsStep = std::clamp (set.nlmsStep, 0.0, 2.0);
    // A power ratio, hence dB / 10: -30 dB gives 0.001.
    floorGain = std::pow (10.0f, (float) set.floorDb * 0.1f);

    bins.assign ((size_t) numBins, {});
    int gSize = 0, pSize = 0;
    for (int b = 0; b < numBins; ++b)
    {
        const double hz = b * sampleRate / frameSize;
        auto& bin = bins[(size_t) b];
        // With 2048-sample frames at 48 kHz and splitHz = 4000, bin 170 (3984 Hz) gets taps and
        // bin 171 (4008 Hz) highTaps. A bin exactly on a limit belongs to the lower side.
        bin.taps = hz > set.topHz ? 0 : hz > set.splitHz ? set.highTaps : set.taps;
        bin.offset = gSize;
        bin.pOffset = pSize;
        gSize += bin.taps;
        pSize += bin.taps * bin.taps;
    }
    // The oldest frame read lies delay + taps - 1 back, so with the current one this many slots
    // suffice: 33 for a delay of 3 and 30 taps.
    stride = set.delay + set.taps;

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
    }
    const auto most = (size_t) set.taps;
    xRe.assign (most, 0.0f);
    xIm.assign (most, 0.0f);
    uRe.assign (most, 0.0f);
    uIm.assign (most, 0.0f);

    // The running mean power follows about two seconds.
    meanRate = (float) (hopSize / (2.0 * sampleRate));
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * i / frameSize));
    if (transform == nullptr)
        transform = std::make_unique<RealTransform>();
    // Needed for more than clearing: P is all zero here, and recursive least squares could never
    // learn from that. The reset puts the prior on its diagonals.
    reset();
}

void OnlineWpe::reset()
{
    for (auto& c : channelStates)
    {
        std::fill (c.input.begin(), c.input.end(), 0.0f);
        std::fill (c.output.begin(), c.output.end(), 0.0f);
        std::fill (c.gRe.begin(), c.gRe.end(), 0.0f);
        std::fill (c.gIm.begin(), c.gIm.end(), 0.0f);
        std::fill (c.pastRe.begin(), c.pastRe.end(), 0.0f);
        std::fill (c.pastIm.begin(), c.pastIm.end(), 0.0f);
        std::fill (c.meanPower.begin(), c.meanPower.end(), 0.0f);
        for (int b = 0; b < numBins; ++b)
            resetBin (c, b);
    }
    // Frame 0 also seeds the mean power in predictBin() and is always an updating frame.
    frames = 0;
    pastSlot = 0;
    writePos = hopCounter = 0;
}

// Forgets the filter and restores P to prior times identity, but keeps the bin's past frames and
// mean power, so it can learn again from the next update.
void OnlineWpe::resetBin (Channel& c, int b) noexcept
{
    const auto& bin = bins[(size_t) b];
    const int k = bin.taps;
    std::fill_n (c.gRe.begin() + bin.offset, k, 0.0f);
    std::fill_n (c.gIm.begin() + bin.offset, k, 0.0f);
    std::fill_n (c.pRe.begin() + bin.pOffset, k * k, 0.0f);
    std::fill_n (c.pIm.begin() + bin.pOffset, k * k, 0.0f);
    for (int i = 0; i < k; ++i)
        c.pRe[(size_t) (bin.pOffset + i * k + i)] = (float) set.prior;
}

void OnlineWpe::process (float* const* data, int numChannels, int numSamples) noexcept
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
            for (int m = 0; m < run; ++m)
            {
                const float v = x[m];
                // One NaN or infinity would otherwise stay in the recursive state long after the
                // sample has passed.
                c.input[(size_t) (writePos + m)] = std::isfinite (v) ? std::clamp (v, -1.0e6f, 1.0e6f) : 0.0f;
                // This slot was last filled a whole ring ago and has since received every frame
                // overlapping it, which gives the latency of one frame. It is cleared next because
                // processFrame() adds into it.
                x[m] = c.output[(size_t) (writePos + m)];
                c.output[(size_t) (writePos + m)] = 0.0f;
            }
        }
        // The mask needs frameSize to be a power of two.
        writePos = (writePos + run) & (frameSize - 1);
        hopCounter += run;
        i += run;
        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            for (int k = 0; k < channels; ++k)
                processFrame (channelStates[(size_t) k]);
            // Advanced only after all channels are done, since they all write their history to the
            // same slot.
            pastSlot = (pastSlot + 1) % stride;
            ++frames;
        }
    }
}

void OnlineWpe::processFrame (Channel& c) noexcept
{
    float* frame = transform->time();
    // writePos has already moved past the newest sample, so it points at the oldest one.
    for (int m = 0; m < frameSize; ++m)
        frame[m] = c.input[(size_t) ((writePos + m) & (frameSize - 1))] * window[(size_t) m];
    transform->forward();
    auto* spectrum = reinterpret_cast<float*> (transform->bins());

    const bool update = frames % set.updateEvery == 0;
    for (int b = 0; b < numBins; ++b)
    {
        float& re = spectrum[2 * b];
        float& im = spectrum[2 * b + 1];
        const auto slot = (size_t) (b * stride + pastSlot);
        // Kept because predictBin() overwrites re and im, while the history must hold the
        // unprocessed input.
        const float inRe = re, inIm = im;
        if (bins[(size_t) b].taps > 0)
            predictBin (c, b, re, im, update);
        else if (set.listen)
            re = im = 0.0f;
        c.pastRe[slot] = inRe;
        c.pastIm[slot] = inIm;
    }

    transform->inverse();
    const float* result = transform->time();
    // The window is applied twice, making a Hann window; four of them at quarter-frame hops sum to
    // 2, hence the half.
    for (int m = 0; m < frameSize; ++m)
        c.output[(size_t) ((writePos + m) & (frameSize - 1))] += result[m] * window[(size_t) m] * 0.5f;
}

FAMILY_AVX2_CLONES void OnlineWpe::predictBin (Channel& c, int b, float& re, float& im, bool update) noexcept
{
    const auto& bin = bins[(size_t) b];
    const int k = bin.taps;
    float* gRe = c.gRe.data() + bin.offset;
    float* gIm = c.gIm.data() + bin.offset;
    float* pRe = c.pRe.data() + bin.pOffset; // column-major: column j at j * k
    float* pIm = c.pIm.data() + bin.pOffset;

    // The delayed frames, newest first.
    for (int i = 0; i < k; ++i)
    {
        // Adding 2 * stride keeps the remainder non-negative. With stride 33, delay 3 and pastSlot
        // 0, i = 0 reads slot 30 and i = 29 reads slot 1.
        const auto slot = (size_t) (b * stride + (pastSlot - set.delay - i + 2 * stride) % stride);
        xRe[(size_t) i] = c.pastRe[slot];
        xIm[(size_t) i] = c.pastIm[slot];
    }

    const float power = re * re + im * im;
    float& mean = c.meanPower[(size_t) b];
    // Starting from the first frame's power avoids a slow climb from zero, during which the floor
    // would be too low.
    mean = frames == 0 ? power : mean + meanRate * (power - mean);
    // The floor stops a near-silent frame from dominating the update; the tiny constant keeps the
    // divisors positive in digital silence.
    const float weight = std::max ({ power, mean * floorGain, 1.0e-20f });

    if (update && set.nlmsStep > 0.0)
    {
        // g += mu x e* / (x^H x + weight): the weighted error's gradient, normalised.
        float eRe = re, eIm = im, norm = 0.0f;
        for (int i = 0; i < k; ++i)
        {
            eRe -= gRe[i] * xRe[(size_t) i] + gIm[i] * xIm[(size_t) i];
            eIm -= gRe[i] * xIm[(size_t) i] - gIm[i] * xRe[(size_t) i];
            norm += xRe[(size_t) i] * xRe[(size_t) i] + xIm[(size_t) i] * xIm[(size_t) i];
        }
        // With nlmsStep 0.5, norm 3 and weight 1 the step is 0.125, and this frame's error shrinks
        // to 1 - 0.125 * 3 = 0.625 of itself.
        const float step = (float) set.nlmsStep / (norm + weight);
        if (std::isfinite (step) && std::isfinite (eRe) && std::isfinite (eIm))
            for (int i = 0; i < k; ++i)
            {
                // x e*
                gRe[i] += step * (xRe[(size_t) i] * eRe + xIm[(size_t) i] * eIm);
                gIm[i] += step * (xIm[(size_t) i] * eRe - xRe[(size_t) i] * eIm);
            }
        else
            resetBin (c, b);
    }
    else if (update)
    {
        // u = P x (P Hermitian, so x^H P = u^H), a column at a time: vector code without sums.
        std::fill_n (uRe.begin(), k, 0.0f);
        std::fill_n (uIm.begin(), k, 0.0f);
        for (int j = 0; j < k; ++j)
        {
            const float ar = xRe[(size_t) j], ai = xIm[(size_t) j];
            const float* colRe = pRe + j * k;
            const float* colIm = pIm + j * k;
            for (int i = 0; i < k; ++i)
            {
                uRe[(size_t) i] += colRe[i] * ar - colIm[i] * ai;
                uIm[(size_t) i] += colRe[i] * ai + colIm[i] * ar;
            }
        }
        float q = 0.0f, eRe = re, eIm = im;
        for (int i = 0; i < k; ++i)
        {
            // q = x^H P x is real for a Hermitian P, so only the real part is summed.
            q += xRe[(size_t) i] * uRe[(size_t) i] + xIm[(size_t) i] * uIm[(size_t) i];
            // e = X - g^H x
            eRe -= gRe[i] * xRe[(size_t) i] + gIm[i] * xIm[(size_t) i];
            eIm -= gRe[i] * xIm[(size_t) i] - gIm[i] * xRe[(size_t) i];
        }
        const float alpha = (float) set.forgetting;
        const float den = alpha * weight + q;
        // Written as a negation so that NaN fails too; rounding can also push q negative once P is
        // no longer positive definite.
        if (! (den > 0.0f) || ! std::isfinite (den) || ! std::isfinite (eRe) || ! std::isfinite (eIm))
        {
            resetBin (c, b); // lost (or never had) its footing: start the bin afresh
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
                // Sums P's diagonal before the loop below rewrites it; taken is the trace of k
                // u^H, so the new trace is known before scaling.
                trace += pRe[i * k + i];
                taken += (uRe[(size_t) i] * uRe[(size_t) i] + uIm[(size_t) i] * uIm[(size_t) i]) * inv;
            }
            // P = (P - k u^H) / alpha, but never above the prior: a bin that hears nothing for a
            // while must not let P grow without bound (and take the first sound after it wildly).
            const float ceiling = (float) set.prior * (float) k;
            const float after = std::max (trace - taken, 1.0e-30f);
            // Limits the trace, not each entry: with prior 0.05 and 30 taps the ceiling is 1.5, so
            // a trace already at 1.5 is scaled by 1 instead of 1 / 0.995.
            const float scale = std::min (1.0f / alpha, ceiling / after);
            for (int j = 0; j < k; ++j)
            {
                const float vr = uRe[(size_t) j] * inv, vi = -uIm[(size_t) j] * inv; // conj (u_j) / den
                float* colRe = pRe + j * k;
                float* colIm = pIm + j * k;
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
    float predRe = 0.0f, predIm = 0.0f;
    for (int i = 0; i < k; ++i)
    {
        predRe += gRe[i] * xRe[(size_t) i] + gIm[i] * xIm[(size_t) i];
        predIm += gRe[i] * xIm[(size_t) i] - gIm[i] * xRe[(size_t) i];
    }
    // Falling back to a zero prediction lets the frame through unchanged, or silent when
    // listening.
    if (! std::isfinite (predRe) || ! std::isfinite (predIm))
    {
        resetBin (c, b);
        predRe = predIm = 0.0f;
    }
    if (set.listen)
    {
        re = predRe;
        im = predIm;
    }
    else
    {
        re -= set.focus * predRe;
        im -= set.focus * predIm;
    }
}
