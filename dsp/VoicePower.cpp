// SPDX-License-Identifier: MIT
#include "VoicePower.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The weights as the build embeds them (cmake/EmbedFile.cmake), outside any namespace.
extern const unsigned char quelmVoicePowerWeights[];
extern const std::size_t quelmVoicePowerWeightsSize;

namespace dsp
{

// The copy is made by the first call, which allocates; later calls return the same vector, so the
// reference stays good until the program's static objects are destroyed.
const std::vector<float>& VoicePower::builtIn()
{
    // Kept as bytes by the build (cmake/EmbedFile.cmake); as floats here, aligned.
    static const std::vector<float> weights = []
    {
        // Rounded up to whole floats: 13 bytes take 4 floats, the spare bytes staying zero.
        std::vector<float> v ((quelmVoicePowerWeightsSize + 3) / 4);
        std::memcpy (v.data(), quelmVoicePowerWeights, quelmVoicePowerWeightsSize);
        return v;
    }();
    return weights;
}

// Takes a 12-byte header (tag, band count, hidden units), then floats in the order of `counts`.
// Call `prepare` after a successful load, since the band map and the state's size are derived from
// what is read here.
bool VoicePower::load (const void* data, std::size_t size)
{
    // Cleared before any check, so a failed load leaves the object unloaded even if an earlier one
    // had succeeded.
    outBias.clear();
    const auto* bytes = static_cast<const unsigned char*> (data);
    std::int32_t header[2] {};
    if (data == nullptr || size < 12 || std::memcmp (bytes, "QVP1", 4) != 0)
        return false;
    std::memcpy (header, bytes + 4, sizeof (header));
    // The range is checked before the cast below, where a negative count would become a huge one.
    if (header[0] != bands || header[1] < 1 || header[1] > mostHidden)
        return false;
    const auto units = (std::size_t) header[1];
    // The factor 3 covers the GRU's reset gate, update gate and candidate, stored one after the
    // other. One hidden unit gives 8 × bands + 10 floats.
    const std::size_t counts[] = {
        bands + 1, bands, bands, 3 * units * bands, 3 * units * units, 3 * units, 3 * units, bands * units, bands
    };
    std::size_t total = 0;
    for (auto n : counts)
        total += n;
    // An exact match, so the `take` calls below can neither run past `values` nor leave any over.
    if (size != 12 + 4 * total)
        return false;
    std::vector<float> values (total);
    std::memcpy (values.data(), bytes + 12, 4 * total);
    for (float v : values)
        if (! std::isfinite (v))
            return false;
    auto* at = values.data();
    const auto take = [&at] (std::vector<float>& into, std::size_t n)
    {
        into.assign (at, at + n);
        at += n;
    };
    take (edgesHz, counts[0]);
    take (featureMean, counts[1]);
    take (featureScale, counts[2]);
    // Inverted once so that `process` multiplies; a scale of zero or less becomes 1, leaving that
    // feature only centred.
    for (auto& s : featureScale)
        s = s > 0.0f ? 1.0f / s : 1.0f;
    take (inWeights, counts[3]);
    take (stateWeights, counts[4]);
    take (inBias, counts[5]);
    take (stateBias, counts[6]);
    take (outWeights, counts[7]);
    std::vector<float> lastBias;
    take (lastBias, counts[8]);
    hidden = (int) units;
    outBias = std::move (lastBias); // last: isLoaded() only once all is in
    return true;
}

void VoicePower::prepare (double sampleRate, int channels)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    bandFirst.assign (bands, 0);
    bandEnd.assign (bands, 1);
    binBand.assign (numBins, -1);
    binFraction.assign (numBins, 0.0f);
    if (! isLoaded())
        return;
    // Each band's bins, as the training script takes them: at least one each, none shared.
    int start = 0;
    for (int b = 0; b < bands; ++b)
    {
        // Edges rounding to bins 3, 3 and 5 give the ranges 0-2, 3 and 4: an empty band takes one
        // bin and pushes the next along.
        const int next = (int) std::lround (edgesHz[(size_t) b + 1] * frameSize / rate);
        const int end = std::min (std::max (next, start + 1), numBins);
        // Once the bins run out, the remaining bands read the last bin, so the divisor in
        // `process` is at least 1.
        bandFirst[(size_t) b] = std::min (start, numBins - 1);
        bandEnd[(size_t) b] = std::max (end, bandFirst[(size_t) b] + 1);
        start = bandEnd[(size_t) b];
    }
    // Log gains interpolated between the bands' centres, held beyond the first and last.
    std::array<double, bands> centre {};
    for (int b = 0; b < bands; ++b)
        centre[(size_t) b] = 0.5 * (edgesHz[(size_t) b] + edgesHz[(size_t) b + 1]) * frameSize / rate;
    topBin = numBins;
    for (int k = 0; k < numBins; ++k)
    {
        // Bins from the last edge up are passed at unity gain, so their map entries are not
        // needed.
        if (k >= edgesHz[bands] * frameSize / rate)
        {
            topBin = k;
            break;
        }
        // Ends at the last centre not above k, or -1. With centres at 2 and 6, bin 3 gets band 0
        // and fraction 0.25. The next centre is then above k, so the division below is never by
        // zero.
        int below = -1;
        while (below + 1 < bands && centre[(size_t) below + 1] <= k)
            ++below;
        binBand[(size_t) k] = below;
        if (below >= 0 && below + 1 < bands)
            binFraction[(size_t) k] = (float) ((k - centre[(size_t) below]) / (centre[(size_t) below + 1] - centre[(size_t) below]));
    }
    state.assign ((size_t) std::max (channels, 1), std::vector<float> ((size_t) hidden, 0.0f));
}

void VoicePower::reset() noexcept
{
    for (auto& s : state)
        std::fill (s.begin(), s.end(), 0.0f);
}

namespace
{
float sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }
} // namespace

// `spectrum` holds interleaved real and imaginary parts. Each call moves the channel's state on by
// one frame, so frames must come in order, once each; the work arrays are shared between channels,
// so calls must not overlap.
void VoicePower::process (int channel, const float* spectrum, float* gains) noexcept
{
    if (! isLoaded() || channel < 0 || channel >= (int) state.size())
    {
        std::fill (gains, gains + numBins, 1.0f);
        return;
    }
    for (int b = 0; b < bands; ++b)
    {
        double sum = 0.0;
        for (int k = bandFirst[(size_t) b]; k < bandEnd[(size_t) b]; ++k)
            sum += (double) spectrum[2 * k] * spectrum[2 * k] + (double) spectrum[2 * k + 1] * spectrum[2 * k + 1];
        const double mean = sum / (bandEnd[(size_t) b] - bandFirst[(size_t) b]);
        // A non-finite mean counts as silence, -12 after the logarithm; otherwise it would stay in
        // the recurrent state until `reset`.
        const float x = (float) std::log10 ((std::isfinite (mean) ? mean : 0.0) + 1.0e-12);
        features[(size_t) b] = (x - featureMean[(size_t) b]) * featureScale[(size_t) b];
    }

    // GRU: r = s(Wir x + bir + Whr h + bhr), z likewise, n = tanh(Win x + bin + r (Whn h + bhn)),
    // h = (1 - z) n + z h.
    auto& h = state[(size_t) channel];
    // Every product with the old state is finished here, which lets the next loop overwrite `h` in
    // place.
    for (int j = 0; j < 3 * hidden; ++j)
    {
        const float* wi = inWeights.data() + (size_t) j * bands;
        const float* wh = stateWeights.data() + (size_t) j * (size_t) hidden;
        float a = inBias[(size_t) j], c = stateBias[(size_t) j];
        for (int i = 0; i < bands; ++i)
            a += wi[i] * features[(size_t) i];
        for (int i = 0; i < hidden; ++i)
            c += wh[i] * h[(size_t) i];
        fromInput[(size_t) j] = a;
        fromState[(size_t) j] = c;
    }
    for (int j = 0; j < hidden; ++j)
    {
        const float r = sigmoid (fromInput[(size_t) j] + fromState[(size_t) j]);
        const float z = sigmoid (fromInput[(size_t) (hidden + j)] + fromState[(size_t) (hidden + j)]);
        const float n = std::tanh (fromInput[(size_t) (2 * hidden + j)] + r * fromState[(size_t) (2 * hidden + j)]);
        h[(size_t) j] = (1.0f - z) * n + z * h[(size_t) j];
    }
    // The log gain of each band, at most 0: -softplus.
    for (int b = 0; b < bands; ++b)
    {
        const float* w = outWeights.data() + (size_t) b * (size_t) hidden;
        float y = outBias[(size_t) b];
        for (int i = 0; i < hidden; ++i)
            y += w[i] * h[(size_t) i];
        // Softplus written so that a large y cannot overflow the exponential: y = 0 gives a gain
        // of 0.5, y = 100 a log gain of -100.
        logGain[(size_t) b] = -(std::max (y, 0.0f) + std::log1p (std::exp (-std::abs (y))));
    }
    for (int k = 0; k < numBins; ++k)
    {
        if (k >= topBin)
        {
            gains[k] = 1.0f;
            continue;
        }
        const int below = binBand[(size_t) k];
        float g;
        if (below < 0)
            g = logGain[0];
        else if (below + 1 >= bands)
            g = logGain[bands - 1];
        else
            g = logGain[(size_t) below] + (logGain[(size_t) below + 1] - logGain[(size_t) below]) * binFraction[(size_t) k];
        // Interpolated as logarithms, so halfway between gains of 0.8 and 0.2 lies 0.4, not 0.5.
        gains[k] = std::max (leastGain, std::exp (g));
    }
}
} // namespace dsp
