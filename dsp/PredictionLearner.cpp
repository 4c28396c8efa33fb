// SPDX-License-Identifier: MIT
#include "PredictionLearner.h"
#include "family/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dsp
{

namespace
{
/** Where entry (i, j), i <= j, of a packed upper triangle of side k lies. */
inline int packed (int i, int j, int k) noexcept { return i * k - i * (i - 1) / 2 + (j - i); }

/** Weight of a neighbouring segment's statistics in a segment's filter. */
constexpr double neighbourWeight = 0.5;
/** Diagonal loading, relative to the mean of the diagonal: keeps quiet bins solvable. */
constexpr double loading = 1.0e-3;
} // namespace

PredictionLearner::PredictionLearner (const PredictionLayout& layout, int numChannels, double sampleRate, bool jointly, double seconds)
    : channels (std::max (numChannels, 1)), joint (jointly)
{
    bins.resize (layout.bins.size());
    for (size_t b = 0; b < layout.bins.size(); ++b)
    {
        auto& bin = bins[b];
        bin.taps = layout.bins[b].taps;
        bin.offset = layout.bins[b].offset;
        bin.rOffset = rSize;
        bin.pOffset = pSize;
        rSize += bin.taps * (bin.taps + 1) / 2;
        pSize += bin.taps;
    }
    result.channels = channels;
    // Joint, the channels share each bin's correlation, and with it its factor.
    result.factorChannels = joint ? 1 : channels;
    result.segmentFrames = std::max (1, (int) std::lround ((seconds > 0.0 ? seconds : segmentSeconds) * sampleRate / layout.hopSize));
    result.size = layout.filterSize;
    // The factors of a group's bins interleaved, each group as long as its longest needs.
    constexpr int lanes = PredictionFilters::lanes;
    int lSize = 0;
    for (size_t b = 0; b < bins.size();)
    {
        size_t end = b + 1;
        while (end < bins.size() && layout.bins[end].lane > 0 && end - b < (size_t) lanes)
            ++end;
        int most = 0;
        for (size_t n = b; n < end; ++n)
        {
            bins[n].lOffset = lSize + (int) (n - b);
            most = std::max (most, bins[n].taps);
        }
        lSize += lanes * (most * (most + 1) / 2);
        b = end;
    }
    result.choleskySize = lSize;
    for (const auto& bin : bins)
    {
        result.choleskyOffset.push_back (bin.lOffset);
        result.choleskyTaps.push_back (bin.taps);
    }
    solver.resize (layout.maxTaps);
    const int waitingLanes = joint ? 1 : channels;
    waiting.resize ((size_t) waitingLanes * bins.size());
    size_t x = 0;
    for (int c = 0; c < waitingLanes; ++c)
        for (const auto& bin : bins)
        {
            waiting[(size_t) c * bins.size() + (size_t) (&bin - bins.data())].at = x;
            x += (size_t) batch * 2 * (size_t) bin.taps;
        }
    waitingX.assign (x, 0.0f);
    weighted.assign (2 * (size_t) std::max (layout.maxTaps, 1), 0.0);
}

PredictionLearner::Statistics& PredictionLearner::statisticsFor (std::int64_t segment)
{
    auto& s = ring[(size_t) (segment % (std::int64_t) ring.size())];
    if (s.segment != segment)
    {
        s.segment = segment;
        const auto r = (size_t) (joint ? 1 : channels) * (size_t) rSize, p = (size_t) channels * (size_t) pSize;
        s.rRe.assign (r, 0.0);
        s.rIm.assign (r, 0.0);
        s.pRe.assign (p, 0.0);
        s.pIm.assign (p, 0.0);
        if (joint)
            s.cross.assign (4 * bins.size(), 0.0);
    }
    return s;
}

PredictionLearner::Statistics* PredictionLearner::segmentOf (std::int64_t frame)
{
    if (frame < 0 || finished)
        return nullptr;
    const auto segment = frame / result.segmentFrames;
    if (segment != lastSegment)
    {
        // A new segment: the last one's frames join its statistics; the ones two back and more
        // have all their neighbours now, and the oldest slot of the ring is needed.
        joinAll();
        for (; solvedUpTo <= segment - 2; ++solvedUpTo)
            solve (solvedUpTo);
        lastSegment = std::max (lastSegment, segment);
    }
    return &statisticsFor (segment);
}

PredictionLearner::BinOfFrame PredictionLearner::binOf (std::int64_t frame, int b, int taps)
{
    // The segment first: a new one solves what has all its neighbours, whatever this bin keeps.
    auto* s = segmentOf (frame);
    if (s == nullptr)
        return {};
    const auto& bin = bins[(size_t) b];
    return { s, &bin, std::min (taps, bin.taps) };
}

namespace
{
using Double4 = double __attribute__ ((vector_size (32)));
using Float8 = float __attribute__ ((vector_size (32)));
using Float4 = float __attribute__ ((vector_size (16)));
inline __attribute__ ((always_inline)) Double4 loadDoubles (const double* p) noexcept
{
    Double4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
inline __attribute__ ((always_inline)) void storeDoubles (double* p, const Double4& v) noexcept { std::memcpy (p, &v, sizeof (v)); }
/** One vector (or one entry) of a batch's sums, entries j.. of x_i conj (x_j): frame f's taps at
    x + f * stride (x pointing at entry j), their imaginary parts `side` further on. */
template <typename Vector>
inline __attribute__ ((always_inline)) void sumFrames (const float* x, size_t stride, int side, const float* ar, const float* ai,
                                                       int frames, Vector& sumRe, Vector& sumIm) noexcept
{
    sumRe = Vector {};
    sumIm = Vector {};
    for (int f = 0; f < frames; ++f)
    {
        Vector xr, xi;
        std::memcpy (&xr, x + (size_t) f * stride, sizeof (xr));
        std::memcpy (&xi, x + (size_t) f * stride + (size_t) side, sizeof (xi));
        sumRe += ar[f] * xr + ai[f] * xi;
        sumIm += ai[f] * xr - ar[f] * xi;
    }
}
/** R += a batch's sums (eight entries, or four), widened to double. */
inline __attribute__ ((always_inline)) void addWidened (double* r, const Float8& sum) noexcept
{
    const Double4 low = { sum[0], sum[1], sum[2], sum[3] }, high = { sum[4], sum[5], sum[6], sum[7] };
    storeDoubles (r, loadDoubles (r) + low);
    storeDoubles (r + 4, loadDoubles (r + 4) + high);
}
inline __attribute__ ((always_inline)) void addWidened (double* r, const Float4& sum) noexcept
{
    storeDoubles (r, loadDoubles (r) + Double4 { sum[0], sum[1], sum[2], sum[3] });
}
} // namespace

// Built twice (the vector units' width; the same results to the bit): most of the offline mode's
// learning is this sum. A batch's frames are summed in float, eight entries a vector, and the
// batch's sum joins R in double: the products of a few frames lose nothing R's loading would
// notice, and R keeps the precision of thousands.
FAMILY_AVX2_CLONES void PredictionLearner::addCorrelations (double* rRe, double* rIm, int side, const float* x, const float* w, int frames,
                                                            int k) noexcept
{
    const auto stride = 2 * (size_t) side;
    for (int i = 0; i < k; ++i)
    {
        float ar[batch], ai[batch];
        for (int f = 0; f < frames; ++f)
        {
            ar[f] = w[f] * x[(size_t) f * stride + (size_t) i];
            ai[f] = w[f] * x[(size_t) f * stride + (size_t) side + (size_t) i];
        }
        double* rowRe = rRe + packed (i, i, side) - i;
        double* rowIm = rIm + packed (i, i, side) - i;
        int j = i; // x_i conj (x_j), eight entries a vector, then four, then one
        for (; j + 8 <= k; j += 8)
        {
            Float8 sumRe, sumIm;
            sumFrames (x + j, stride, side, ar, ai, frames, sumRe, sumIm);
            addWidened (rowRe + j, sumRe);
            addWidened (rowIm + j, sumIm);
        }
        for (; j + 4 <= k; j += 4)
        {
            Float4 sumRe, sumIm;
            sumFrames (x + j, stride, side, ar, ai, frames, sumRe, sumIm);
            addWidened (rowRe + j, sumRe);
            addWidened (rowIm + j, sumIm);
        }
        for (; j < k; ++j)
        {
            float sumRe, sumIm;
            sumFrames (x + j, stride, side, ar, ai, frames, sumRe, sumIm);
            rowRe[j] += sumRe;
            rowIm[j] += sumIm;
        }
    }
}

void PredictionLearner::wait (int lane, int k, const float* xRe, const float* xIm, double w) noexcept
{
    auto& q = waiting[(size_t) lane];
    if (q.count > 0 && q.k != k)
        join (lane);
    const auto side = (size_t) bins[(size_t) lane % bins.size()].taps;
    float* x = waitingX.data() + q.at + (size_t) q.count * 2 * side;
    for (int i = 0; i < k; ++i)
    {
        x[i] = xRe[i];
        x[side + (size_t) i] = xIm[i];
    }
    q.k = k;
    q.w[q.count++] = (float) w;
    if (q.count == batch)
        join (lane);
}

void PredictionLearner::join (int lane) noexcept
{
    auto& q = waiting[(size_t) lane];
    if (q.count == 0 || lastSegment < 0)
        return;
    auto& s = ring[(size_t) (lastSegment % (std::int64_t) ring.size())];
    const auto& bin = bins[(size_t) lane % bins.size()];
    const auto at = (size_t) (lane / (int) bins.size()) * (size_t) rSize + (size_t) bin.rOffset;
    addCorrelations (s.rRe.data() + at, s.rIm.data() + at, bin.taps, waitingX.data() + q.at, q.w, q.count, q.k);
    q.count = 0;
}

void PredictionLearner::joinAll() noexcept
{
    for (size_t lane = 0; lane < waiting.size(); ++lane)
        join ((int) lane);
}

void PredictionLearner::add (int channel, std::int64_t frame, int b, const float* xRe, const float* xIm, int taps, float re, float im,
                             float leastPower, float heard) noexcept
{
    if (channel < 0 || channel >= channels || joint)
        return;
    const auto to = binOf (frame, b, taps);
    if (to.k <= 0)
        return;
    auto* s = to.statistics;
    const auto& bin = *to.bin;
    const int k = to.k;

    // The weight: the inverse of the power heard (or given), floored.
    const float power = heard >= 0.0f ? heard : re * re + im * im;
    const double w = 1.0 / (double) std::max ({ std::isfinite (power) ? power : 0.0f, leastPower, 1.0e-20f });
    if (! std::isfinite (w) || ! std::isfinite (re) || ! std::isfinite (im))
        return;

    // R += w x x^H (its upper triangle, packed at the bin's taps; a few frames at a time),
    // p += w x conj (X)
    wait (channel * (int) bins.size() + b, k, xRe, xIm, w);
    double* pRe = s->pRe.data() + (size_t) channel * (size_t) pSize + (size_t) bin.pOffset;
    double* pIm = s->pIm.data() + (size_t) channel * (size_t) pSize + (size_t) bin.pOffset;
    for (int i = 0; i < k; ++i)
    {
        const double ar = w * xRe[i], ai = w * xIm[i];
        pRe[i] += ar * re + ai * im;
        pIm[i] += ai * re - ar * im;
    }
}

// Built twice, as addCorrelations: with eight microphones the correlations with each channel's
// own frame are the most of this.
FAMILY_AVX2_CLONES void PredictionLearner::addJoint (std::int64_t frame, int b, const float* xRe, const float* xIm, int taps,
                                                     const float* re, const float* im, float weightPower) noexcept
{
    if (! joint)
        return;
    const auto to = binOf (frame, b, taps);
    if (to.k <= 0)
        return;
    auto* s = to.statistics;
    const auto& bin = *to.bin;
    const int k = to.k;
    const double w = 1.0 / (double) std::max (std::isfinite (weightPower) ? weightPower : 0.0f, 1.0e-20f);
    bool finite = std::isfinite (w);
    for (int c = 0; c < channels; ++c)
        finite = finite && std::isfinite (re[c]) && std::isfinite (im[c]);
    if (! finite)
        return;

    wait (b, k, xRe, xIm, w);
    if (channels >= 2)
    {
        double* x = s->cross.data() + 4 * (size_t) b;
        const double ar = re[0], ai = im[0], br = re[1], bi = im[1];
        x[0] += ar * br + ai * bi;
        x[1] += ai * br - ar * bi;
        x[2] += ar * ar + ai * ai;
        x[3] += br * br + bi * bi;
    }
    // w x, once for every channel's p += w x conj (X)
    double* ar = weighted.data();
    double* ai = ar + k;
    for (int i = 0; i < k; ++i)
    {
        ar[i] = w * xRe[i];
        ai[i] = w * xIm[i];
    }
    for (int c = 0; c < channels; ++c)
    {
        double* pRe = s->pRe.data() + (size_t) c * (size_t) pSize + (size_t) bin.pOffset;
        double* pIm = s->pIm.data() + (size_t) c * (size_t) pSize + (size_t) bin.pOffset;
        const double fr = re[c], fi = im[c]; // the channel's own frame
        for (int i = 0; i < k; ++i)
        {
            pRe[i] += ar[i] * fr + ai[i] * fi;
            pIm[i] += ai[i] * fr - ar[i] * fi;
        }
    }
}

// Built twice, as addCorrelations: the factors' and substitutions' rows go four at a time.
FAMILY_AVX2_CLONES void PredictionLearner::solve (std::int64_t segment)
{
    if (segment < 0)
        return;
    // Segments are solved in order, each appended to what is held.
    const auto each = (size_t) channels * (size_t) result.size;
    if (result.held() == 0)
        result.first = segment;
    const auto slot = (size_t) (segment - result.first);
    result.re.resize ((slot + 1) * each, 0.0f);
    result.im.resize ((slot + 1) * each, 0.0f);
    const auto eachL = (size_t) result.factorChannels * (size_t) result.choleskySize;
    result.lRe.resize ((slot + 1) * eachL, 0.0f);
    result.lIm.resize ((slot + 1) * eachL, 0.0f);
    if (joint)
    {
        result.coherenceBins = (int) bins.size();
        result.coherence.resize ((slot + 1) * bins.size(), 0.0f);
    }
    // The segment's own statistics and half of each neighbour's, where the ring still holds them.
    const Statistics* parts[3] {};
    double weights[3] { neighbourWeight, 1.0, neighbourWeight };
    for (int n = 0; n < 3; ++n)
    {
        const auto& s = ring[(size_t) ((segment - 1 + n + 3) % 3)];
        parts[n] = segment - 1 + n >= 0 && s.segment == segment - 1 + n ? &s : nullptr;
    }
    if (parts[1] == nullptr)
        return; // nothing was heard in it: no filter, no prediction

    for (const auto& bin : bins)
    {
        const int k = bin.taps;
        if (k <= 0)
            continue;
        bool factored = false;
        for (int c = 0; c < channels; ++c)
        {
            const auto rAt = (size_t) (joint ? 0 : c) * (size_t) rSize + (size_t) bin.rOffset;
            const auto pAt = (size_t) c * (size_t) pSize + (size_t) bin.pOffset;
            const auto r = [&] (int i, int j, bool imaginary)
            {
                double sum = 0.0;
                for (int n = 0; n < 3; ++n)
                    if (parts[n] != nullptr)
                        sum += weights[n] * (imaginary ? parts[n]->rIm : parts[n]->rRe)[rAt + (size_t) packed (i, j, k)];
                return sum;
            };
            const auto p = [&] (int i, bool imaginary)
            {
                double sum = 0.0;
                for (int n = 0; n < 3; ++n)
                    if (parts[n] != nullptr)
                        sum += weights[n] * (imaginary ? parts[n]->pIm : parts[n]->pRe)[pAt + (size_t) i];
                return sum;
            };

            // Joint, the channels share R: factored once, for the first channel. The window's
            // coherence of channels 0 and 1 beside it, from the same segments as R.
            if (joint && c == 0)
            {
                double x[4] {};
                for (int n = 0; n < 3; ++n)
                    if (parts[n] != nullptr)
                        for (int e = 0; e < 4; ++e)
                            x[e] += weights[n] * parts[n]->cross[4 * (size_t) (&bin - bins.data()) + (size_t) e];
                const double both = x[2] * x[3];
                const double value = both > 0.0 ? (x[0] * x[0] + x[1] * x[1]) / both : 0.0;
                result.coherence[slot * bins.size() + (size_t) (&bin - bins.data())] = std::isfinite (value) ? (float) std::min (value, 1.0)
                                                                                                             : 0.0f;
            }
            if (! joint || c == 0)
            {
                double trace = 0.0;
                for (int i = 0; i < k; ++i)
                    trace += r (i, i, false);
                factored = trace > 0.0 && std::isfinite (trace) && solver.factorise (r, k, loading * trace / k);
            }
            if (! factored || ! solver.substitute (p, k))
                continue;
            float* outRe = result.re.data() + slot * each + (size_t) c * (size_t) result.size;
            float* outIm = result.im.data() + slot * each + (size_t) c * (size_t) result.size;
            for (int i = 0; i < k; ++i)
            {
                outRe[bin.offset + i] = (float) solver.yRe[(size_t) i];
                outIm[bin.offset + i] = (float) solver.yIm[(size_t) i];
            }
            if (c >= result.factorChannels)
                continue; // joint: the first channel's factor is every channel's
            float* factorRe = result.lRe.data() + slot * eachL + (size_t) c * (size_t) result.choleskySize + (size_t) bin.lOffset;
            float* factorIm = result.lIm.data() + slot * eachL + (size_t) c * (size_t) result.choleskySize + (size_t) bin.lOffset;
            for (int i = 0, at = 0; i < k; ++i)
                for (int m = 0; m <= i; ++m, at += PredictionFilters::lanes)
                {
                    factorRe[at] = (float) solver.re (i, m, k);
                    factorIm[at] = (float) solver.im (i, m, k);
                }
        }
    }
}

void PredictionLearner::finish()
{
    if (finished)
        return;
    joinAll();
    for (; solvedUpTo <= lastSegment; ++solvedUpTo)
        solve (solvedUpTo);
    finished = true;
    for (auto& s : ring)
        s = {};
}

std::int64_t PredictionLearner::framesSolved() const noexcept
{
    return finished ? std::numeric_limits<std::int64_t>::max() : solvedUpTo * result.segmentFrames;
}

void PredictionLearner::release (std::int64_t frame)
{
    const auto drop = std::min (frame / result.segmentFrames - result.first, result.held() - 1);
    if (drop <= 0)
        return;
    const auto floats = (std::ptrdiff_t) ((size_t) drop * (size_t) channels * (size_t) result.size);
    result.re.erase (result.re.begin(), result.re.begin() + floats);
    result.im.erase (result.im.begin(), result.im.begin() + floats);
    const auto factors = (std::ptrdiff_t) ((size_t) drop * (size_t) result.factorChannels * (size_t) result.choleskySize);
    result.lRe.erase (result.lRe.begin(), result.lRe.begin() + factors);
    result.lIm.erase (result.lIm.begin(), result.lIm.begin() + factors);
    if (! result.coherence.empty())
        result.coherence.erase (result.coherence.begin(), result.coherence.begin() + (std::ptrdiff_t) ((size_t) drop * bins.size()));
    result.first += drop;
}
} // namespace dsp
