// SPDX-License-Identifier: MIT
#include "OfflinePrediction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Where entry (i, j), i <= j, of a packed upper triangle of side k lies. */
inline int packed (int i, int j, int k) noexcept { return i * k - i * (i - 1) / 2 + (j - i); }

/** Weight of a neighbouring segment's statistics in a segment's filter. */
constexpr double neighbourWeight = 0.5;
/** Diagonal loading, relative to the mean of the diagonal: keeps quiet bins solvable. */
constexpr double loading = 1.0e-3;
} // namespace

// Learns prediction filters from frames as they come. add() gathers weighted statistics per
// segment in a small ring, solve() turns a segment into filters once its neighbours are known,
// finish() solves what is left and release() drops filters no longer needed. This constructor
// fixes where each bin's numbers lie: a bin with 3 taps takes 6 entries for the upper triangle of
// R and 3 for p, and the running sums become the offsets. The engine must be prepared before,
// since its bin layout is read here.
PredictionLearner::PredictionLearner (const PredictionEngine& engine, int numChannels, double sampleRate)
    : channels (std::max (numChannels, 1))
{
    bins.resize ((size_t) PredictionEngine::numBins);
    for (int b = 0; b < PredictionEngine::numBins; ++b)
    {
        const auto layout = engine.binLayout (b);
        auto& bin = bins[(size_t) b];
        bin.taps = layout.taps;
        bin.offset = layout.offset;
        bin.rOffset = rSize;
        bin.pOffset = pSize;
        rSize += layout.taps * (layout.taps + 1) / 2;
        pSize += layout.taps;
    }
    result.channels = channels;
    // At least one frame, because add(), framesSolved() and release() divide or multiply by it.
    result.segmentFrames = std::max (1, (int) std::lround (segmentSeconds * sampleRate / PredictionEngine::hopSize));
    result.size = engine.filterSize();
    result.choleskySize = rSize;
    for (const auto& bin : bins)
        result.choleskyOffset.push_back (bin.rOffset);
    // The work arrays get the size of the largest bin once, so solve() can reuse them for every
    // bin.
    constexpr auto most = (size_t) PredictionEngine::maxTaps;
    lRe.resize (most * most);
    lIm.resize (most * most);
    yRe.resize (most);
    yIm.resize (most);
}

PredictionLearner::Statistics& PredictionLearner::statisticsFor (std::int64_t segment)
{
    // A segment shares its slot with older ones; the stored number tells whose statistics it
    // holds, and a new owner clears them first. solve() finds slots with % 3, so the two ways of
    // indexing must agree.
    auto& s = ring[(size_t) (segment % (std::int64_t) ring.size())];
    if (s.segment != segment)
    {
        s.segment = segment;
        const auto r = (size_t) channels * (size_t) rSize, p = (size_t) channels * (size_t) pSize;
        s.rRe.assign (r, 0.0);
        s.rIm.assign (r, 0.0);
        s.pRe.assign (p, 0.0);
        s.pIm.assign (p, 0.0);
    }
    return s;
}

// Frames must come in rising order: a frame from three segments back would take over the slot of
// the current segment and clear it. Calls after finish() are ignored.
void PredictionLearner::add (int channel, std::int64_t frame, int b, const float* xRe, const float* xIm, int taps,
                             float re, float im, float leastPower, float heard) noexcept
{
    if (channel < 0 || channel >= channels || frame < 0 || finished)
        return;
    const auto segment = frame / result.segmentFrames;
    if (segment != lastSegment && ! finished)
    {
        // A new segment: the ones two back and more have all their neighbours now, and the
        // oldest slot of the ring is needed.
        for (; solvedUpTo <= segment - 2; ++solvedUpTo)
            solve (solvedUpTo);
        lastSegment = std::max (lastSegment, segment);
    }
    // Has to follow the solving above. When segment 5 begins it takes over the slot of segment 2,
    // which segment 3 still needed as its neighbour.
    auto& s = statisticsFor (segment);
    const auto& bin = bins[(size_t) b];
    // A frame may offer fewer taps than the bin has; it then adds to the leading rows and columns
    // alone.
    const int k = std::min (taps, bin.taps);
    if (k <= 0)
        return;

    // The weight: the inverse of the power heard (or given), floored.
    const float power = heard >= 0.0f ? heard : re * re + im * im;
    // Loud frames count less: a power of 4 weighs 0.25, a power of 0.25 weighs 4. A power that is
    // not finite counts as 0 and falls to the floor, and 1.0e-20 keeps the division finite when
    // leastPower is 0.
    const double w = 1.0 / (double) std::max ({ std::isfinite (power) ? power : 0.0f, leastPower, 1.0e-20f });
    // One infinite or NaN value added to the running sums would spoil the bin for the whole
    // segment, so such a frame is left out.
    if (! std::isfinite (w) || ! std::isfinite (re) || ! std::isfinite (im))
        return;

    // R += w x x^H (its upper triangle, packed at the bin's taps), p += w x conj (X)
    double* rRe = s.rRe.data() + (size_t) channel * (size_t) rSize + (size_t) bin.rOffset;
    double* rIm = s.rIm.data() + (size_t) channel * (size_t) rSize + (size_t) bin.rOffset;
    double* pRe = s.pRe.data() + (size_t) channel * (size_t) pSize + (size_t) bin.pOffset;
    double* pIm = s.pIm.data() + (size_t) channel * (size_t) pSize + (size_t) bin.pOffset;
    for (int i = 0; i < k; ++i)
    {
        const double ar = w * xRe[i], ai = w * xIm[i];
        // Row starts are computed from the bin's full taps and not from k, so frames with fewer
        // taps reach the same cells. With 3 taps the rows start at 0, 3 and 5.
        double* rowRe = rRe + packed (i, i, bin.taps);
        double* rowIm = rIm + packed (i, i, bin.taps);
        for (int j = i; j < k; ++j)
        {
            // x_i conj (x_j)
            rowRe[j - i] += ar * (double) xRe[j] + ai * (double) xIm[j];
            rowIm[j - i] += ai * (double) xRe[j] - ar * (double) xIm[j];
        }
        pRe[i] += ar * re + ai * im;
        pIm[i] += ai * re - ar * im;
    }
}

void PredictionLearner::solve (std::int64_t segment)
{
    if (segment < 0)
        return;
    // Segments are solved in order, each appended to what is held.
    const auto each = (size_t) channels * (size_t) result.size;
    // The first solved segment sets the origin for all slots. release() always leaves at least one
    // segment held, so this does not happen again later.
    if (result.held() == 0)
        result.first = segment;
    const auto slot = (size_t) (segment - result.first);
    // New slots are filled with zeros. Wherever the code below gives up on a segment or a bin, the
    // zeros stay, which means no prediction there.
    result.re.resize ((slot + 1) * each, 0.0f);
    result.im.resize ((slot + 1) * each, 0.0f);
    const auto eachL = (size_t) channels * (size_t) rSize;
    result.lRe.resize ((slot + 1) * eachL, 0.0f);
    result.lIm.resize ((slot + 1) * eachL, 0.0f);
    // The segment's own statistics and half of each neighbour's, where the ring still holds them.
    const Statistics* parts[3] {};
    double weights[3] { neighbourWeight, 1.0, neighbourWeight };
    for (int n = 0; n < 3; ++n)
    {
        // The + 3 keeps the index from going negative for segment 0, whose left neighbour would be
        // -1.
        const auto& s = ring[(size_t) ((segment - 1 + n + 3) % 3)];
        // A slot counts just when its number is the wanted one. The last segment finds an older
        // one where its right neighbour would be, and goes without it.
        parts[n] = segment - 1 + n >= 0 && s.segment == segment - 1 + n ? &s : nullptr;
    }
    if (parts[1] == nullptr)
        return; // nothing was heard in it: no filter, no prediction

    for (int c = 0; c < channels; ++c)
    {
        float* outRe = result.re.data() + slot * each + (size_t) c * (size_t) result.size;
        float* outIm = result.im.data() + slot * each + (size_t) c * (size_t) result.size;
        for (const auto& bin : bins)
        {
            const int k = bin.taps;
            if (k <= 0)
                continue;
            const auto rAt = (size_t) c * (size_t) rSize + (size_t) bin.rOffset;
            const auto pAt = (size_t) c * (size_t) pSize + (size_t) bin.pOffset;
            // Reads one entry of the weighted sum of up to three segments' R. It needs i <= j, as
            // just the upper triangle is stored.
            const auto r = [&] (int i, int j, bool imaginary) {
                double sum = 0.0;
                for (int n = 0; n < 3; ++n)
                    if (parts[n] != nullptr)
                        sum += weights[n] * (imaginary ? parts[n]->rIm : parts[n]->rRe)[rAt + (size_t) packed (i, j, k)];
                return sum;
            };
            const auto p = [&] (int i, bool imaginary) {
                double sum = 0.0;
                for (int n = 0; n < 3; ++n)
                    if (parts[n] != nullptr)
                        sum += weights[n] * (imaginary ? parts[n]->pIm : parts[n]->pRe)[pAt + (size_t) i];
                return sum;
            };

            double trace = 0.0;
            for (int i = 0; i < k; ++i)
                trace += r (i, i, false);
            // Written as a negation so that NaN is caught as well as zero; a silent bin ends here.
            if (! (trace > 0.0) || ! std::isfinite (trace))
                continue;
            // With a trace of 6 over 3 taps the mean is 2, so 0.002 is added to each diagonal
            // entry. Being relative, the loading acts the same at any signal level.
            const double load = loading * trace / k;

            // R = L L^H, L lower triangular (row i at i * k); entry (i, j) of R below the
            // diagonal is the conjugate of the stored (j, i).
            bool solvable = true;
            // Column by column, since each entry uses the columns to its left. Leaving out the
            // loading, R = (4 2; 2 5) gives L00 = 2, L10 = 2 / 2 = 1 and L11 = sqrt (5 - 1) = 2.
            for (int j = 0; j < k && solvable; ++j)
            {
                double d = r (j, j, false) + load;
                for (int m = 0; m < j; ++m)
                    d -= lRe[(size_t) (j * k + m)] * lRe[(size_t) (j * k + m)] + lIm[(size_t) (j * k + m)] * lIm[(size_t) (j * k + m)];
                // A pivot that is zero, negative or NaN means R is not positive definite in
                // practice, and the root below would fail; the bin keeps its zeros.
                if (! (d > 0.0))
                {
                    solvable = false;
                    break;
                }
                const double ljj = std::sqrt (d);
                lRe[(size_t) (j * k + j)] = ljj;
                lIm[(size_t) (j * k + j)] = 0.0;
                for (int i = j + 1; i < k; ++i)
                {
                    double sr = r (j, i, false), si = -r (j, i, true); // R (i, j)
                    for (int m = 0; m < j; ++m)
                    {
                        // L (i, m) conj (L (j, m))
                        const double ar = lRe[(size_t) (i * k + m)], ai = lIm[(size_t) (i * k + m)];
                        const double br = lRe[(size_t) (j * k + m)], bi = lIm[(size_t) (j * k + m)];
                        sr -= ar * br + ai * bi;
                        si -= ai * br - ar * bi;
                    }
                    lRe[(size_t) (i * k + j)] = sr / ljj;
                    lIm[(size_t) (i * k + j)] = si / ljj;
                }
            }
            if (! solvable)
                continue;
            // L y = p, then L^H g = y.
            for (int i = 0; i < k; ++i)
            {
                double sr = p (i, false), si = p (i, true);
                for (int m = 0; m < i; ++m)
                {
                    const double ar = lRe[(size_t) (i * k + m)], ai = lIm[(size_t) (i * k + m)];
                    sr -= ar * yRe[(size_t) m] - ai * yIm[(size_t) m];
                    si -= ar * yIm[(size_t) m] + ai * yRe[(size_t) m];
                }
                yRe[(size_t) i] = sr / lRe[(size_t) (i * k + i)];
                yIm[(size_t) i] = si / lRe[(size_t) (i * k + i)];
            }
            // Back substitution in place, from the last row up, so the entries below row i already
            // hold g while row i still holds y. The example goes on to g1 = 2 / 2 = 1 and g0 = (3
            // - 1 * 1) / 2 = 1.
            for (int i = k - 1; i >= 0; --i)
            {
                double sr = yRe[(size_t) i], si = yIm[(size_t) i];
                for (int m = i + 1; m < k; ++m)
                {
                    // conj (L (m, i)) g_m
                    const double ar = lRe[(size_t) (m * k + i)], ai = -lIm[(size_t) (m * k + i)];
                    const double gr = yRe[(size_t) m], gi = yIm[(size_t) m];
                    sr -= ar * gr - ai * gi;
                    si -= ar * gi + ai * gr;
                }
                yRe[(size_t) i] = sr / lRe[(size_t) (i * k + i)];
                yIm[(size_t) i] = si / lRe[(size_t) (i * k + i)];
            }
            // Checked before anything is written, so a bin gets either its whole filter or stays
            // at zero.
            bool finite = true;
            for (int i = 0; i < k; ++i)
                finite = finite && std::isfinite (yRe[(size_t) i]) && std::isfinite (yIm[(size_t) i]);
            if (! finite)
                continue;
            for (int i = 0; i < k; ++i)
            {
                outRe[bin.offset + i] = (float) yRe[(size_t) i];
                outIm[bin.offset + i] = (float) yIm[(size_t) i];
            }
            // The factor is stored row by row as a lower triangle: L00, L10, L11, L20 and so on,
            // row i starting at i * (i + 1) / 2. That is a different order from packed(), though
            // the number of entries is the same and bin.rOffset serves both.
            float* factorRe = result.lRe.data() + slot * eachL + (size_t) c * (size_t) rSize + (size_t) bin.rOffset;
            float* factorIm = result.lIm.data() + slot * eachL + (size_t) c * (size_t) rSize + (size_t) bin.rOffset;
            for (int i = 0, at = 0; i < k; ++i)
                for (int m = 0; m <= i; ++m, ++at)
                {
                    factorRe[at] = (float) lRe[(size_t) (i * k + m)];
                    factorIm[at] = (float) lIm[(size_t) (i * k + m)];
                }
        }
    }
}

void PredictionLearner::finish()
{
    if (finished)
        return;
    // Solves the segments still waiting for a neighbour; the last one makes do with the one before
    // it.
    for (; solvedUpTo <= lastSegment; ++solvedUpTo)
        solve (solvedUpTo);
    finished = true;
    for (auto& s : ring)
        s = {};
}

std::int64_t PredictionLearner::framesSolved() const noexcept
{
    // Frames below this number have their filters. With 100 frames a segment and segments 0 to 3
    // solved it is 400. After finish() nothing more will come, so the largest value stops callers
    // from waiting.
    return finished ? std::numeric_limits<std::int64_t>::max() : solvedUpTo * result.segmentFrames;
}

void PredictionLearner::release (std::int64_t frame)
{
    // At least one segment is kept, and with none held the limit is -1 and nothing happens.
    // Holding segments 2 to 5 of 100 frames, release (450) drops min (4 - 2, 3) = 2 and first
    // becomes 4.
    const auto drop = std::min (frame / result.segmentFrames - result.first, result.held() - 1);
    if (drop <= 0)
        return;
    const auto floats = (std::ptrdiff_t) ((size_t) drop * (size_t) channels * (size_t) result.size);
    result.re.erase (result.re.begin(), result.re.begin() + floats);
    result.im.erase (result.im.begin(), result.im.begin() + floats);
    // Filters and Cholesky factors share slot numbers, so both must lose the same segments before
    // first moves on.
    const auto factors = (std::ptrdiff_t) ((size_t) drop * (size_t) channels * (size_t) result.choleskySize);
    result.lRe.erase (result.lRe.begin(), result.lRe.begin() + factors);
    result.lIm.erase (result.lIm.begin(), result.lIm.begin() + factors);
    result.first += drop;
}

namespace
{
PredictionEngine& prepared (PredictionEngine& engine, double rate, int channels, const PredictionEngine::Settings& settings)
{
    // Lets the engine be prepared inside Stage's initialiser list, ahead of the learner's
    // constructor, which reads the bin layout from it.
    engine.prepare (rate, channels, settings);
    return engine;
}
} // namespace

OfflinePrediction::Stage::Stage (double sampleRate, int channels, const PredictionEngine::Settings& settings)
    : learner (prepared (engine, sampleRate, channels, settings), channels, sampleRate)
{
    // From here on the engine hands its statistics to this stage's learner; both live in the same
    // Stage, so the pointer stays good as long as the engine does.
    engine.learnInto (&learner);
}

OfflinePrediction::OfflinePrediction (double sampleRate, int channels, const PredictionEngine::Settings& settings, int passes)
    : rate (sampleRate > 0.0 ? sampleRate : 48000.0),
      numChannels (std::clamp (channels, 1, 2))
{
    for (int p = 0; p < std::max (passes, 1); ++p)
    {
        // Stages are held by pointer so that their addresses stay fixed while the vector grows:
        // the next stage keeps a pointer to this learner's filters.
        stages.push_back (std::make_unique<Stage> (rate, numChannels, settings));
        if (p > 0)
            stages.back()->engine.predictWith (&stages[(size_t) p - 1]->learner.filters());
    }
    for (auto& s : scratch)
        s.resize (4096);
}

OfflinePrediction::~OfflinePrediction() = default;

void OfflinePrediction::feed (Stage& stage, const float* const* data, int numSamples)
{
    // The engine works in place: a copy, a block at a time.
    const int block = (int) scratch[0].size();
    for (int i = 0; i < numSamples; i += block)
    {
        // Ten thousand samples go through as 4096, 4096 and 1808.
        const int n = std::min (block, numSamples - i);
        float* parts[2] {};
        for (int c = 0; c < numChannels; ++c)
        {
            std::copy (data[c] + i, data[c] + i + n, scratch[(size_t) c].data());
            parts[c] = scratch[(size_t) c].data();
        }
        stage.engine.process (parts, numChannels, n);
    }
    stage.fed += numSamples;
}

void OfflinePrediction::learn (const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return;
    // The first stage predicts from no earlier filters and can run at once. Later stages get the
    // same input, not the output of the stage before, and queue it until the filters they need are
    // solved.
    feed (*stages.front(), data, numSamples);
    for (size_t s = 1; s < stages.size(); ++s)
    {
        for (int c = 0; c < numChannels; ++c)
            stages[s]->waiting[(size_t) c].insert (stages[s]->waiting[(size_t) c].end(), data[c], data[c] + numSamples);
        advance (s, false);
    }
}

void OfflinePrediction::advance (size_t s, bool all)
{
    auto& stage = *stages[s];
    auto& before = stages[s - 1]->learner;
    const int block = (int) scratch[0].size();
    size_t taken = 0;
    const auto available = stage.waiting[0].size();
    while (taken < available)
    {
        // Stopping here leaves the rest in `waiting` for a later call. With `all` set the check is
        // skipped, which finish() may do because the stage before has been finished by then.
        const int n = (int) std::min<size_t> ((size_t) block, available - taken);
        // The frames this block reaches need their filters from the stage before.
        if (! all && before.framesSolved() < (stage.fed + n) / PredictionEngine::hopSize + 1)
            break;
        const float* parts[2] {};
        for (int c = 0; c < numChannels; ++c)
            parts[c] = stage.waiting[(size_t) c].data() + taken;
        feed (stage, parts, n);
        taken += (size_t) n;
    }
    for (int c = 0; c < numChannels; ++c)
        stage.waiting[(size_t) c].erase (stage.waiting[(size_t) c].begin(), stage.waiting[(size_t) c].begin() + (std::ptrdiff_t) taken);
    // Filters the stage has passed are given back, with 8 frames kept in reserve behind its
    // position, so memory does not grow with the length of the sound.
    before.release (std::max<std::int64_t> (0, stage.fed / PredictionEngine::hopSize - 8));
}

void OfflinePrediction::finish()
{
    // Strictly in order: each learner must be finished before the next stage can drain its queue,
    // and that stage must have heard everything before its own learner is closed.
    stages.front()->learner.finish();
    for (size_t s = 1; s < stages.size(); ++s)
    {
        advance (s, true);
        stages[s]->learner.finish();
    }
}

std::int64_t OfflinePrediction::lookahead() const noexcept
{
    // Per pass: two segments (the one rendered and the next, whose statistics it borrows), a
    // frame, a block.
    const auto each = (std::int64_t) (2 * stages.front()->learner.filters().segmentFrames + 2) * PredictionEngine::hopSize + 4096;
    // Passes wait for one another, so their delays add up: three passes need three times as much.
    return each * (std::int64_t) stages.size();
}
