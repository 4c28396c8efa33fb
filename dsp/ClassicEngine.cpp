// SPDX-License-Identifier: MIT
#include "ClassicEngine.h"
#include "SaneSample.h"
#include "family/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp
{

namespace
{

// 1 - 0.92 in single precision: the decision-directed prior weighs the previous clean estimate
// by 0.92 and the current excess power by the rest.
constexpr float priorWeight = 0.0799999833f;
constexpr float cleanWeight = 0.92f;
constexpr float tailThreshold = 1e-20f;

float binPower (std::complex<float> x) noexcept
{
    const auto re = x.real(), im = x.imag();
    const auto p = re * re + im * im;
    // An infinite part makes the power infinite even when the other part is NaN. A select, not a
    // branch, so that the loops over bins stay vector code.
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    return ((int) (std::abs (re) == infinity) | (int) (std::abs (im) == infinity)) != 0 ? infinity : p;
}

float wienerGain (float excessPost, float cleanMean, float tail, float floorGain) noexcept
{
    const auto prior = std::max (excessPost - 1.0f, 0.0f) * priorWeight + (cleanMean * cleanWeight) / tail;
    const auto g = prior / (prior + 1.0f);
    return g > floorGain ? g : floorGain; // a NaN gain falls to the floor
}

/** wienerGain (power / tail, clean, tail, floorGain) with the prior estimate's tail taken out of
    the fraction: one division instead of three. */
float binWienerGain (float power, float clean, float tail, float floorGain) noexcept
{
    const auto priorTimesTail = std::max (power - tail, 0.0f) * priorWeight + clean * cleanWeight;
    const auto g = priorTimesTail / (priorTimesTail + tail);
    return g > floorGain ? g : floorGain; // a NaN gain falls to the floor
}

/** The frame's input power (the sum of p) and output power (the sum of g (g p)) over all bins, in
    eight partial sums each. */
void sumPowers (const float* p, const float* g, float& in, float& out) noexcept
{
    using namespace family::simd;
    Float4 ins[2] {}, outs[2] {};
    int l = 0;
    for (; l + 8 <= ClassicEngine::numBins; l += 8)
        for (int h = 0; h < 2; ++h)
        {
            const auto pl = load (p + l + 4 * h), gl = load (g + l + 4 * h);
            ins[h] += pl;
            outs[h] += gl * (gl * pl);
        }
    const auto in4 = ins[0] + ins[1], out4 = outs[0] + outs[1];
    in = (in4[0] + in4[1]) + (in4[2] + in4[3]);
    out = (out4[0] + out4[1]) + (out4[2] + out4[3]);
    for (; l < ClassicEngine::numBins; ++l)
    {
        in += p[l];
        out += g[l] * (g[l] * p[l]);
    }
}

/** The sums of power, tail and clean over bins [lo, hi), in double precision, four partial sums
    each (two per vector). */
std::array<double, 3> bandSums (const float* power, const float* tail, const float* clean, int lo, int hi) noexcept
{
    using namespace family::simd;
    Double2 e[2] {}, t[2] {}, c[2] {};
    int l = lo;
    for (; l + 4 <= hi; l += 4)
        for (int h = 0; h < 2; ++h)
        {
            e[h] += loadWide (power + l + 2 * h);
            t[h] += loadWide (tail + l + 2 * h);
            c[h] += loadWide (clean + l + 2 * h);
        }
    for (; l < hi; ++l)
    {
        e[0][0] += (double) power[l];
        t[0][0] += (double) tail[l];
        c[0][0] += (double) clean[l];
    }
    const auto total = [] (const Double2* v) { return (v[0][0] + v[0][1]) + (v[1][0] + v[1][1]); };
    return { total (e), total (t), total (c) };
}

/** sums[i] = x[0] + ... + x[i - 1] for i up to numBins. Four independent chains over the four
    quarters of the spectrum, each quarter then moved up by the total below it: the chain of
    additions is a quarter as long. */
void runningSum (const float* x, float* sums) noexcept
{
    constexpr int q = (ClassicEngine::numBins - 1) / 4;
    static_assert (4 * q + 1 == ClassicEngine::numBins);
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    sums[0] = 0.0f;
    for (int i = 0; i < q; ++i)
    {
        s0 += x[i];
        sums[i + 1] = s0;
        s1 += x[q + i];
        sums[q + i + 1] = s1;
        s2 += x[2 * q + i];
        sums[2 * q + i + 1] = s2;
        s3 += x[3 * q + i];
        sums[3 * q + i + 1] = s3;
    }
    sums[4 * q + 1] = s3 + x[4 * q];
    for (int part = 1; part < 4; ++part)
    {
        const float below = sums[part * q];
        const int end = part == 3 ? 4 * q + 1 : (part + 1) * q;
        for (int i = part * q + 1; i <= end; ++i)
            sums[i] += below;
    }
}
} // namespace

ClassicEngine::ClassicEngine() = default;

void ClassicEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    historyFrames = (int) std::ceil (0.3 * sampleRate * (1.0 / 512.0)) + 1;
    frameCount = 0;
    framer.prepare (2);

    const auto fill = [] (std::vector<float>& v, size_t n, float value) { v.assign (n, value); };

    for (size_t k = 0; k < 2; ++k)
    {
        fill (binGain[k], numBins, 1.0f);
        fill (prevGain[k], numBins, 1.0f);
        fill (prevClean[k], numBins, 0.0f);
        fill (tailPower[k], numBins, 0.0f);
        fill (lateReverb[k], numBins, 0.0f);
        fill (powerHistory[k], (size_t) (historyFrames + 1) * numBins, 0.0f);
    }

    buildBands();
    fill (smoothedGain, numBins, 1.0f);
    fill (delayedSmoothed, numBins, 0.0f);
    fill (prefixSum, numBins + 1, 0.0f);
    fill (delayedSum, 2 * (numBins + 1), 0.0f);
    synthesisScale = 0.5f;
}

void ClassicEngine::setStart (float startMs) noexcept
{
    const float hops = ((startMs * 0.001f) * (float) sampleRate) * 0.001953125f;
    const auto rounded = (int) std::nearbyint (hops); // ties to even
    startHops = rounded <= 0 ? 1 : std::min (rounded, historyFrames);
}

void ClassicEngine::restart()
{
    for (size_t k = 0; k < 2; ++k)
    {
        for (auto* v : { &prevClean[k], &tailPower[k], &lateReverb[k], &powerHistory[k] })
            std::fill (v->begin(), v->end(), 0.0f);
        std::fill (binGain[k].begin(), binGain[k].end(), 1.0f);
        std::fill (prevGain[k].begin(), prevGain[k].end(), 1.0f);
    }
    std::fill (smoothedGain.begin(), smoothedGain.end(), 1.0f);
    std::fill (bandGain.begin(), bandGain.end(), 1.0f);
    frameCount = 0;
    framer.clear();
}

void ClassicEngine::buildBands()
{
    bandEdges.clear();
    for (int e = 1; e < 1024;)
    {
        bandEdges.push_back (e);
        e = std::max (e + 5, (int) std::ceil ((float) e * 1.12f));
    }
    bandEdges.push_back (numBins);

    bandCentres.resize (bandEdges.size() - 1);
    for (size_t b = 0; b < bandCentres.size(); ++b)
        bandCentres[b] = (float) (bandEdges[b] + bandEdges[b + 1] - 1) * 0.5f;

    bandGain.assign (bandCentres.size(), 1.0f);

    // Where each bin reads the band gains: the bands whose centres enclose it and how far it lies
    // between them (the outermost bins take the outermost band alone). Fixed for every frame.
    const int lastBand = (int) bandCentres.size() - 1;
    blendRuns.clear();
    blendFraction.assign (numBins, 0.0f);
    const auto addRun = [] (std::vector<BinRun>& runs, int l, int a, int b)
    {
        if (! runs.empty() && runs.back().end == l && runs.back().a == a && runs.back().b == b)
            ++runs.back().end;
        else
            runs.push_back ({ l, l + 1, a, b });
    };
    for (int l = 1, q = 0; l < numBins; ++l)
    {
        const auto x = (float) l;
        if (x > bandCentres[(size_t) lastBand])
        {
            addRun (blendRuns, l, lastBand, lastBand);
        }
        else if (x > bandCentres[0])
        {
            while (! (x <= bandCentres[(size_t) q + 1]))
                ++q;
            const auto c0 = bandCentres[(size_t) q], c1 = bandCentres[(size_t) q + 1];
            addRun (blendRuns, l, q, q + 1);
            blendFraction[(size_t) l] = (x - c0) / (c1 - c0);
        }
        else
        {
            addRun (blendRuns, l, 0, 0);
        }
    }

    // The frequency-smoothing window of each bin: h bins each side, h = max (1, trunc (0.06 l)),
    // cut at the ends of the spectrum; its sum is runningSum[l + b] - runningSum[l + a].
    smoothRuns.clear();
    smoothScale.assign (numBins, 0.0f);
    for (int l = 0; l < numBins; ++l)
    {
        const int h = std::max (1, (int) ((float) l * 0.06f));
        const int lo = std::max (l - h, 0), hi = std::min (l + h, numBins - 1);
        addRun (smoothRuns, l, lo - l, hi + 1 - l);
        smoothScale[(size_t) l] = 1.0f / (float) (hi - lo + 1);
    }
}

float ClassicEngine::process (float* const* data, int channels, int numSamples, float amount, float room, bool listen, Readout& readout)
{
    float peak = 0.0f;
    // A run of samples up to the next frame at a time, one channel after the other.
    for (int i = 0; i < numSamples;)
    {
        const int run = framer.nextRun (numSamples - i);
        for (int k = 0; k < channels; ++k)
        {
            float* in = framer.input (k);
            float* out = framer.output (k);
            float* x = data[k] + i;
            for (int m = 0; m < run; ++m)
            {
                const float v = saneSample (x[m]);
                const float old = in[m];
                in[m] = v;
                peak = std::max (std::abs (v), peak);
                x[m] = listen ? old - out[m] : out[m];
                out[m] = 0.0f;
            }
        }
        i += run;
        if (framer.advance (run))
            processFrame (channels, amount, room, readout);
    }
    return peak;
}

ClassicEngine::FrameConstants ClassicEngine::constantsFor (float amount, float room) const noexcept
{
    const float a = amount;
    const float roomClamped = std::max (room, 0.1f);
    const float rate = (float) sampleRate;
    // 13.8 ~ ln(10^6): the tail's power falls by 60 dB over the room time.
    return { a, std::pow (10.0f, -24.0f * a * 0.05f), (1.5f * a) * std::sqrt (a),
             std::exp (((float) (startHops * hopSize) / rate) * -13.8f / roomClamped), std::exp (-7065.6f / (rate * roomClamped)) };
}

void ClassicEngine::processFrame (int channels, float amount, float room, Readout& readout)
{
    const auto constants = constantsFor (amount, room);
    float sumIn = 0.0f, sumOut = 0.0f;
    sumDelayedPower (channels);

    for (int k = 0; k < channels; ++k)
    {
        framer.analyse (k, window, transform.time());
        transform.forward();
        applyGains (k, transform.bins(), constants, sumIn, sumOut);
        transform.inverse();
        framer.synthesise (k, window, transform.time(), synthesisScale);
    }

    float target = 0.0f;
    if (readout.signalPresent && sumIn > 1e-12f)
        target = -10.0f * std::log10 (std::max (sumOut / sumIn, 1e-6f));
    readout.smoothed = followReadout (readout.smoothed, target);
    ++readout.frames;

    ++frameCount;
}

void ClassicEngine::suppress (int k, int channels, std::complex<float>* bins, float amount, float room) noexcept
{
    if (k == 0)
        sumDelayedPower (channels);
    float sumIn = 0.0f, sumOut = 0.0f;
    applyGains (k, bins, constantsFor (amount, room), sumIn, sumOut);
}

void ClassicEngine::applyGains (int k, std::complex<float>* bins, const FrameConstants& f, float& sumIn, float& sumOut)
{
    const auto ku = (size_t) k;
    const auto historySlots = (std::int64_t) historyFrames + 1;

    // This frame's power goes into its history slot; later stages read it from there.
    float* power = powerHistory[ku].data() + (size_t) (frameCount % historySlots) * numBins;
    estimateTail (k, bins, power, f.amount, f.floorGain, f.over, f.ah, f.ai);
    refineGains (k, power, f.amount, f.floorGain);

    auto* g = binGain[ku].data();
    auto* prevG = prevGain[ku].data();
    auto* clean = prevClean[ku].data();
    auto* binParts = reinterpret_cast<float*> (bins);
    for (int l = 0; l < numBins; ++l)
    {
        const float gl = g[l];
        binParts[2 * l] *= gl;
        binParts[2 * l + 1] *= gl;
        prevG[l] = gl;
        clean[l] = (gl * power[l]) * gl;
    }
    if (k == 0)
        sumPowers (power, g, sumIn, sumOut);
}

void ClassicEngine::sumDelayedPower (int channels)
{
    // The power heard startHops frames ago; its slot is never the one this frame writes.
    const auto historySlots = (std::int64_t) historyFrames + 1;
    const auto delayedSlot = (size_t) ((frameCount - startHops + historySlots) % historySlots);

    // Summed in the order of the bins: in quiet bins the differences taken from these sums are
    // mostly their rounding, and any other order changes the output by far more than rounding
    // (measured: -56 dB). Both channels' chains of additions run side by side instead.
    const float* d0 = powerHistory[0].data() + delayedSlot * numBins;
    const float* d1 = channels > 1 ? powerHistory[1].data() + delayedSlot * numBins : d0;
    float* s0 = delayedSum.data();
    float* s1 = s0 + numBins + 1;
    float t0 = 0.0f, t1 = 0.0f;
    s0[0] = s1[0] = 0.0f;
    for (int i = 0; i < numBins; ++i)
    {
        t0 += d0[i];
        t1 += d1[i];
        s0[i + 1] = t0;
        s1[i + 1] = t1;
    }
}

void ClassicEngine::estimateTail (int k, const std::complex<float>* bins, float* power, float amount, float floorGain, float over, float ah,
                                  float ai)
{
    const auto ku = (size_t) k;

    // Each bin with its two neighbours (one at the ends), as differences of the running sum of
    // the power heard startHops frames ago (see sumDelayedPower).
    auto* smoothed = delayedSmoothed.data();
    const auto* sums = delayedSum.data() + ku * (numBins + 1);
    smoothed[0] = (sums[2] - sums[0]) * 0.5f;
    for (int j = 1; j < numBins - 1; ++j)
        smoothed[j] = (sums[j + 2] - sums[j - 1]) * (1.0f / 3.0f);
    smoothed[numBins - 1] = (sums[numBins] - sums[numBins - 2]) * 0.5f;

    auto* late = lateReverb[ku].data();
    auto* tail = tailPower[ku].data();
    const float entry = (1.0f - ai) * ah;
    for (int l = 0; l < numBins; ++l)
    {
        power[l] = binPower (bins[l]);
        late[l] = late[l] * ai + smoothed[l] * entry;
        tail[l] = late[l] * over;
    }

    auto* g = binGain[ku].data();
    if (amount <= 0.0f)
    {
        std::fill (g, g + numBins, 1.0f);
        return;
    }

    // Computed for every bin and then chosen, so that the loop stays vector code; where the tail
    // is too small to divide by, the gain is 1.
    const auto* clean = prevClean[ku].data();
    for (int l = 0; l < numBins; ++l)
    {
        const float t = tail[l];
        const float gain = binWienerGain (power[l], clean[l], t > tailThreshold ? t : 1.0f, floorGain);
        g[l] = t > tailThreshold ? gain : 1.0f;
    }
}

void ClassicEngine::refineGains (int k, const float* power, float amount, float floorGain)
{
    const auto ku = (size_t) k;
    auto* g = binGain[ku].data();

    if (amount > 0.0f)
    {
        const auto* tail = tailPower[ku].data();
        const auto* clean = prevClean[ku].data();

        // The same estimator on band totals: steadier than single bins.
        for (size_t b = 0; b < bandGain.size(); ++b)
        {
            const int lo = bandEdges[b], hi = bandEdges[b + 1];
            const auto [eSum, nTail, cSum] = bandSums (power, tail, clean, lo, hi);
            if (nTail > 1e-20)
            {
                const auto width = (float) (hi - lo);
                const auto post = (float) (eSum / nTail);
                bandGain[b] = wienerGain (post, (float) (cSum / width), (float) (nTail / width), floorGain);
            }
            else
            {
                bandGain[b] = 1.0f;
            }
        }

        // Pull every bin 80 % of the way to the band gain interpolated at it.
        for (const auto& run : blendRuns)
        {
            const float low = bandGain[(size_t) run.a], high = bandGain[(size_t) run.b];
            for (int l = run.first; l < run.end; ++l)
            {
                const float v = low + (high - low) * blendFraction[(size_t) l];
                g[l] = (v - g[l]) * 0.8f + g[l];
            }
        }
    }

    // Average over neighbours with a window that widens with frequency (1 bin each side up to
    // bin 33, 61 at the top), at O(1) per bin through a running sum; then one frame of temporal
    // smoothing.
    float* sums = prefixSum.data();
    runningSum (g, sums);
    const auto* prev = prevGain[ku].data();
    const auto* scale = smoothScale.data();
    auto* smoothed = smoothedGain.data();
    for (const auto& run : smoothRuns)
        for (int l = run.first; l < run.end; ++l)
            smoothed[l] = (sums[l + run.b] - sums[l + run.a]) * scale[l];
    // Apart from the runs, which are short: one straight loop of vector code.
    for (int l = 0; l < numBins; ++l)
        g[l] = followGain (prev[l], smoothed[l], gainRise);
}
} // namespace dsp
