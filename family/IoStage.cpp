// SPDX-License-Identifier: MIT
#include "IoStage.h"
#include "Preferences.h"
#include "Simd.h"

#include <cmath>

namespace family
{
namespace
{
// Runs the audio before and after a plug-in's engine: input and output gain, loudness-matched
// gain, latency-aligned bypass and level meters. For each block, beginBlock stores the raw input
// in a delay ring and picks a route. On the full route, inputSide measures and applies the input
// gain, then outputSide measures the engine's result, updates the match, applies the output gain
// and fades the bypass. The returned Block carries the ring position and delay from the first step
// to the last. Meter fields are atomics that combine updates, so a reader can empty them while
// audio runs.
constexpr double silentInput = 0.0000001;
constexpr double powerFloor = 1e-12;
constexpr float unityTolerance = 0.000001f;

template <typename T, typename Combine>
void combine (std::atomic<T>& field, T value, Combine&& f) noexcept
{
    // A reader's exchange with 0 between load and store makes the exchange fail, and the block
    // is then combined into the fresh 0: it lands in exactly one reading.
    auto old = field.load();
    // On failure, old is refreshed with the current value, so f is evaluated again on the new
    // value and no update is lost.
    while (! field.compare_exchange_weak (old, f (old, value)))
    {
    }
}

struct PeakAndSum
{
    float peak, sum;
};

/** The largest |x| (NaN never counts) and the sum of x² of a block, four samples at a time in two
    lanes of partial results: a plain loop's running maximum and running sum must stay in sample
    order and so stay scalar, each step waiting for the last. */
PeakAndSum peakAndSumOfSquares (const float* x, int n) noexcept
{
    using namespace simd;
    Float4 peaks[2] {}, sums[2] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int h = 0; h < 2; ++h)
        {
            const auto v = load (x + i + 4 * h);
            peaks[h] = max (peaks[h], abs (v));
            sums[h] += v * v;
        }
    PeakAndSum r { 0.0f, 0.0f };
    for (int j = 0; j < 4; ++j)
    {
        r.peak = std::max (r.peak, std::max (peaks[0][j], peaks[1][j]));
        r.sum += sums[0][j] + sums[1][j];
    }
    // Takes the up to seven samples left over: with n = 19 the vector loop covers 0 to 15 and this
    // one 16 to 18.
    for (; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        // The comparison is false for NaN, so the peak so far is kept. The sum has no such guard
        // and does turn NaN, which feedMeter handles.
        r.peak = r.peak < a ? a : r.peak;
        r.sum += x[i] * x[i];
    }
    return r;
}
} // namespace

//==============================================================================
void IoStage::Weigher::design (double fs) noexcept
{
    cachedRate = fs;
    {
        // Cookbook high shelf at BS.1770's corner, gain and Q.
        const double w = 10568.157151291465 / fs, s = std::sin (w), c = std::cos (w);
        const double k = s / 1.41435048 * 2.2440268231207336;
        const double a = 1.258914095721333, am1 = 0.25891409572133295, ap1 = 2.258914095721333;
        const double a0 = ap1 - am1 * c + k;
        // With these terms the shelf has a gain of exactly 1 at 0 Hz and of a² (about 1.585, or 4
        // dB) at the Nyquist frequency, whatever the rate.
        shelf.b0 = a * (ap1 + am1 * c + k) / a0;
        shelf.b1 = -2.0 * a * (am1 + ap1 * c) / a0;
        shelf.b2 = a * (ap1 + am1 * c - k) / a0;
        shelf.a1 = 2.0 * (am1 - ap1 * c) / a0;
        shelf.a2 = (ap1 - am1 * c - k) / a0;
    }
    {
        // Cookbook high-pass at BS.1770's corner and Q.
        const double w = 239.61222478638788 / fs, s = std::sin (w), c = std::cos (w);
        const double alpha = s / 1.00065408, a0 = 1.0 + alpha;
        highPass.b0 = highPass.b2 = 0.5 * (1.0 + c) / a0;
        highPass.b1 = -(1.0 + c) / a0;
        highPass.a1 = -2.0 * c / a0;
        highPass.a2 = (1.0 - alpha) / a0;
    }
    for (auto* f : { &shelf, &highPass })
    {
        // With y = b0·x + z1, the term b1·x - a1·y equals c1·x - a1·z1, so a state update using c1
        // and c2 need not wait for y. They derive from the b and a values and must be recomputed
        // whenever those change.
        f->c1 = f->b1 - f->a1 * f->b0;
        f->c2 = f->b2 - f->a2 * f->b0;
    }
}

// Mean square of the weighted block over its samples and its first two channels; further channels
// are ignored. Filter state carries over from block to block. If 100 stereo samples have a
// weighted square of 1 on the left and 0 on the right, the result is 100 / 200 = 0.5.
double IoStage::Weigher::power (const juce::AudioBuffer<float>& block, double fs) noexcept
{
    if (! (fs == cachedRate))
        design (fs);
    const int channels = block.getNumChannels(), n = block.getNumSamples();
    if (channels <= 0 || n <= 0)
        return 0.0;
    double sum = 0.0;
    if (channels >= 2)
    {
        // Both channels side by side in one vector.
        using simd::Double2;
        const float* x0 = block.getReadPointer (0);
        const float* x1 = block.getReadPointer (1);
        Double2 s1 { shelf.z1[0], shelf.z1[1] }, s2 { shelf.z2[0], shelf.z2[1] };
        Double2 h1 { highPass.z1[0], highPass.z1[1] }, h2 { highPass.z2[0], highPass.z2[1] };
        Double2 squares {};
        for (int i = 0; i < n; ++i)
        {
            const Double2 x { (double) x0[i], (double) x1[i] };
            const Double2 y = highPass.step (shelf.step (x, s1, s2), h1, h2);
            squares += y * y;
        }
        for (size_t c = 0; c < 2; ++c)
        {
            shelf.z1[c] = s1[c];
            shelf.z2[c] = s2[c];
            highPass.z1[c] = h1[c];
            highPass.z2[c] = h2[c];
        }
        sum = squares[0] + squares[1];
    }
    else
    {
        const float* x = block.getReadPointer (0);
        for (int i = 0; i < n; ++i)
        {
            const double y = highPass.process (shelf.process ((double) x[i], 0), 0);
            sum += y * y;
        }
    }
    const double mean = sum / ((double) std::max (n, 1) * (channels >= 2 ? 2.0 : 1.0));
    if (std::isfinite (mean))
        return mean;
    // A non-finite sample would stay in the recursive filters for good: start them afresh and let
    // the block count as silence, which holds the gain-match averages.
    reset();
    return 0.0;
}

// Clears only the filter memories; the coefficients and the rate they were designed for stay
// valid.
void IoStage::Weigher::reset() noexcept
{
    for (auto* f : { &shelf, &highPass })
        f->z1 = f->z2 = {};
}

//==============================================================================
IoStage::IoStage (const Controls& controls)
    : inGainParam (controls.inGain), outGainParam (controls.outGain), gainMatchParam (controls.gainMatch), bypassParam (controls.bypass),
      listenParam (controls.listen)
{
    // The length must stay 65536: ring positions are 16-bit unsigned and wrap by themselves at
    // exactly that size.
    for (auto& ring : inputDelay)
        ring.assign (65536, 0.0f);
}

void IoStage::prepare (double newSampleRate)
{
    truePeakOn.store (truePeakPreferred());
    sampleRate = newSampleRate;
    for (auto& ring : inputDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    inputDelayPos = 0;
    // Starts at the end of the fade, so a plug-in prepared with bypass on is bypassed from its
    // first block.
    bypassMix = isOn (bypassParam) ? 1.0f : 0.0f;

    preWeigher.reset();
    postWeigher.reset();
    matchDb = 0.0f;
    inPower = outPower = 0.0;
    matchPrimed = false;

    // Starting from the current settings keeps the first block from ramping up from an old gain.
    inGainPrev = gainOf (inGainParam);
    outGainPrev = gainOf (outGainParam);
    matchReadout.store (0.0f);
}

IoStage::Block IoStage::beginBlock (juce::AudioBuffer<float>& view, int latency) noexcept
{
    const int channels = view.getNumChannels(), n = view.getNumSamples();
    if (n <= 0 || channels <= 0)
        return { Block::Route::engineOnly, 0, 0, false };

    // The unprocessed input, before anything touches it, for the latency-aligned bypass.
    const auto writeStart = inputDelayPos;
    for (int c = 0; c < std::min (channels, 2); ++c)
    {
        const float* x = view.getReadPointer (c);
        auto& ring = inputDelay[(size_t) c];
        // Written even with bypass off, so the history is there when a fade begins. The cast wraps
        // the index: 65530 + 10 lands at 4.
        for (int i = 0; i < n; ++i)
            ring[(std::uint16_t) (writeStart + i)] = x[i];
    }
    inputDelayPos = (std::uint16_t) (writeStart + n);

    // A delay of at most half the ring means that a block of up to 32768 samples, stored before it
    // is read back, cannot overwrite the samples that far behind it.
    const Block block { Block::Route::full, writeStart, juce::jlimit (0, 32768, latency), isOn (bypassParam) };
    // Only a completed fade takes this short route; while bypass is still fading in or out,
    // outputSide has to mix both signals.
    if (block.bypassOn && bypassMix >= 1.0f)
    {
        for (int c = 0; c < std::min (channels, 2); ++c)
        {
            float* x = view.getWritePointer (c);
            // Overwriting in place is possible because the input is already in the ring.
            for (int i = 0; i < n; ++i)
                x[i] = delayed (c, writeStart, block.delay, i);
        }
        feedMeter (inTap, view);
        feedMeter (outTap, view);
        matchReadout.store (0.0f);
        return { Block::Route::bypassed, writeStart, block.delay, true };
    }
    return block;
}

// Moves the gain linearly from previous to target across the block, then stores target for the
// next one. From 1 to 0.5 over four samples, the gains are 1, 0.875, 0.75 and 0.625, and the next
// block starts at 0.5. The block must not be empty, as the step divides by its length.
void IoStage::ramp (juce::AudioBuffer<float>& view, float& previous, float& target) noexcept
{
    if (std::abs (previous - 1.0f) < unityTolerance && std::abs (target - 1.0f) < unityTolerance)
    {
        // Snapping to exactly 1 keeps tiny deviations from building up over blocks whose samples
        // are left untouched.
        target = 1.0f;
    }
    else
    {
        const int n = view.getNumSamples();
        const float inc = (target - previous) / (float) n;
        for (int c = 0; c < view.getNumChannels(); ++c)
        {
            float g = previous;
            float* x = view.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                x[i] *= g;
                g += inc;
            }
        }
    }
    previous = target;
}

void IoStage::inputSide (juce::AudioBuffer<float>& view) noexcept
{
    float gIn = gainOf (inGainParam);

    // A move of the input gain shows in the output average at once, not over the averaging time.
    if (matchPrimed && inGainPrev > unityTolerance && std::abs (gIn - inGainPrev) > unityTolerance)
    {
        // Must run before ramp replaces inGainPrev. Going from 0.5 to 1 gives a ratio of 2 and
        // four times the power, so the computed match drops by 6 dB at once.
        const double ratio = (double) gIn / (double) inGainPrev;
        outPower *= ratio * ratio;
    }
    // Measured before the input gain, so the match also makes up for what that gain adds.
    pendingInPower = preWeigher.power (view, sampleRate);

    ramp (view, inGainPrev, gIn);
    feedMeter (inTap, view);
}

void IoStage::outputSide (juce::AudioBuffer<float>& view, const Block& block) noexcept
{
    const int channels = view.getNumChannels(), n = view.getNumSamples();

    // Measured before the output gain, which the match therefore does not cancel. It runs even
    // when the input is silent, so the filters follow the signal without gaps.
    const double pOut = postWeigher.power (view, sampleRate);
    // Below a weighted power of -70 dB, the averages and the match hold their values, so pauses do
    // not pull the gain about.
    if (pendingInPower >= silentInput)
    {
        const double x = -(double) n / sampleRate;
        if (matchPrimed)
        {
            // Derived from the block's duration, so averaging has a time constant of one second at
            // any block size: 480 samples at 48 kHz give a = 0.00995.
            const double a = 1.0 - std::exp (x);
            inPower += a * (pendingInPower - inPower);
            outPower += a * (pOut - outPower);
        }
        else
        {
            inPower = pendingInPower;
            outPower = std::max (powerFloor, pOut);
            matchPrimed = true;
        }
        // Input over output power in dB: 0.04 against 0.01 asks for +6 dB. The floor keeps the
        // division finite when the engine outputs silence.
        const auto d = juce::jlimit (-24.0f, 24.0f, (float) (10.0 * std::log10 (inPower / std::max (powerFloor, outPower))));
        // Second smoothing, four times as fast (a quarter of a second). It continues while the
        // match is switched off, so the value is current when it is turned on.
        matchDb += (d - matchDb) * (float) (1.0 - std::exp (4.0 * x));
    }

    const bool apply = isOn (gainMatchParam) && ! isOn (listenParam);
    const float gm = apply ? dbToGain (matchDb) : 1.0f;
    // One product and one ramp, so switching the match or moving the output gain is smoothed
    // alike.
    float gOut = gm * gainOf (outGainParam);
    ramp (view, outGainPrev, gOut);

    if (block.bypassOn || bypassMix > 0.0f)
    {
        const float target = block.bypassOn ? 1.0f : 0.0f;
        const auto steps = (float) (sampleRate * 0.008);
        const float step = 1.0f / steps;
        const int metered = std::min (channels, 2);
        for (int i = 0; i < n; ++i)
        {
            // Advances once per sample, shared by the channels, over 8 ms (384 steps at 48 kHz).
            // The limit lets the last step land exactly on 0 or 1, which the full-bypass test in
            // beginBlock relies on.
            bypassMix += juce::jlimit (-step, step, target - bypassMix);
            for (int c = 0; c < metered; ++c)
            {
                float* x = view.getWritePointer (c);
                x[i] = x[i] * (1.0f - bypassMix) + delayed (c, block.writeStart, block.delay, i) * bypassMix;
            }
        }
    }

    feedMeter (outTap, view);
    matchReadout.store (apply ? matchDb : 0.0f);
}

//==============================================================================
void IoStage::feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& block) noexcept
{
    const int channels = block.getNumChannels(), n = block.getNumSamples();
    tap.channels.store (std::min (channels, 2));
    if (channels <= 0)
    {
        // Time still counts without channels.
        tap.sampleCount.fetch_add (n);
        return;
    }

    bool clipped = false;
    for (int c = 0; c < std::min (channels, 2); ++c)
    {
        const bool truePeak = truePeakOn.load();
        const float* x = block.getReadPointer (c);
        auto& run = tap.flatRun[(size_t) c];
        auto& detector = tap.detector[(size_t) c];
        const float detected = truePeak ? detector.processBlock (x, n) : 0.0f;

        const auto [samplePeak, sumOfSquares] = peakAndSumOfSquares (x, n);
        float blockSum = sumOfSquares;
        const float blockPeak = std::max (detected, samplePeak);

        // Clips are judged on the samples: above full scale, or a third flat-topped sample in a
        // row. A block that never comes near full scale only ends any run of flat tops.
        if (samplePeak < 0.9995f)
        {
            // An empty block says nothing about the signal and leaves the run as it was.
            if (n > 0)
                run = 0;
        }
        else
        {
            for (int k = 0; k < n; ++k)
            {
                const float a = std::abs (x[k]);
                if (a > 1.0f)
                    clipped = true;
                else if (a >= 0.9995f)
                    clipped |= run++ >= 2;
                else
                    run = 0;
            }
        }
        if (! std::isfinite (blockSum))
            blockSum = 0.0f; // a non-finite sample must not poison the meter's sum for good
        combine (tap.peak[(size_t) c], blockPeak, [] (float o, float v) { return std::max (o, v); });
        combine (tap.sumSquares[(size_t) c], blockSum, [] (float o, float v) { return o + v; });
    }

    const auto count = tap.sampleCount.fetch_add (n) + n;
    if (count > MeterTap::maxSamples)
    {
        // Halving the count and both sums together keeps their quotient, the mean square, while
        // bounding them when nobody reads the meter. Peaks need no such treatment.
        combine (tap.sampleCount, 0, [] (std::int32_t o, std::int32_t) { return o / 2; });
        for (auto& s : tap.sumSquares)
            combine (s, 0.0f, [] (float o, float) { return o * 0.5f; });
    }
    if (clipped)
        tap.clip.store (true);
}
} // namespace family
