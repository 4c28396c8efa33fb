// SPDX-License-Identifier: MIT
#include "PredictionEngine.h"
#include "ClassicEngine.h"
#include "PredictionLearner.h"
#include "SaneSample.h"
#include "VoicePower.h"

#include "family/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dsp
{

#pragma GCC diagnostic ignored "-Wpsabi" // see Float8 below

// The filters' loops built twice, as FAMILY_AVX2_CLONES does, but the fast build with fused
// multiply-adds (x86-64-v3): they are nearly all multiply-adds, and fusing them is most of what
// the fast build gains. Unlike the family's clones, the two builds differ in the last bits (as
// two machines may); nothing here needs them equal across machines.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define PREDICTION_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
 #define PREDICTION_CLONES
#endif

PredictionEngine::PredictionEngine() : transform (std::make_unique<RealTransform>()) {}
PredictionEngine::~PredictionEngine() = default;

int PredictionEngine::rateFactor (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || sampleRate >= 44100.0)
        return 1;
    // The whole factor whose working rate frames as 44.1 or 48 kHz do (per tap step), the
    // smallest where two come as near: 16 kHz works at 48 kHz, 32 kHz at 96 kHz (two frames a
    // step), 22.05 kHz at 44.1 kHz. Rates that already frame within about 15 % of that (40 kHz)
    // stay as they are.
    int best = 1;
    double nearest = std::abs (std::log (sampleRate / 46000.0));
    if (nearest < 0.15)
        return 1;
    for (int f = 2; f <= 6; ++f)
    {
        const double working = sampleRate * f;
        const double perStep = working / std::clamp ((int) std::lround (working / 48000.0), 1, 4);
        const double off = std::abs (std::log (perStep / 46000.0));
        if (off < nearest - 1e-9)
        {
            nearest = off;
            best = f;
        }
    }
    return best;
}

int PredictionEngine::tapSpacing (double sampleRate) noexcept
{
    return std::clamp ((int) std::lround (workingRate (sampleRate) / 48000.0), 1, 4);
}

PredictionEngine::Settings PredictionEngine::forControls (float focus, float roomSeconds, float startMs, bool listen, double sampleRate)
{
    Settings s;
    s.focus = std::clamp (focus, 0.0f, 1.0f);
    s.listen = listen;
    // Start: the delay in tap steps, 1 at the shortest Start, 3 at the default 130 ms (the best
    // measured), 6 at the longest.
    s.delay = std::clamp (1 + (int) std::lround ((startMs - 20.0f) / 55.0f), 1, maxDelay);
    // Room: the prediction reaches about as far back as the room rings, up to maxTaps steps, past
    // which longer filters gained nothing and cost the square of their length.
    const double step = tapSpacing (sampleRate) * hopSize / std::max (workingRate (sampleRate), 1.0);
    s.taps = std::clamp ((int) std::lround (roomSeconds / step) - s.delay, 4, maxTaps);
    // Rooms that ring past what the prediction reaches: the classic engine's model of the tail
    // after it, more of it the longer the room, from Focus 0 at Room 0.8 s to 36 % at 1.2 s and
    // 45 % from 1.3 s on. Measured on the tuning voices at T60 1.2 and 1.5 s: more takes out more,
    // and from about 55 % at 1.5 s the output is less intelligible (STOI) than the input.
    if (std::isfinite (roomSeconds) && roomSeconds > tailFromSeconds)
    {
        s.tailRoom = roomSeconds;
        s.tailFocus = s.focus * std::min (0.45f, 0.9f * (roomSeconds - tailFromSeconds));
        // With the learnt voice power, the gain towards the voice's power on what is left, from
        // the same Room: in long rooms with Room set to them it raises every measure, in short
        // ones it thins the voice (docs/engines.md), so shorter Rooms go without. Eased in over
        // 0.1 s of Room, so that moving Room makes no step.
        s.voiceGain = voiceGainExponent * std::min (1.0f, (roomSeconds - tailFromSeconds) / 0.1f);
    }
    return s;
}

void PredictionEngine::prepare (double sampleRate, int channels, const Settings& settings)
{
    const double given = sampleRate > 0.0 ? sampleRate : 48000.0;
    rateChange = rateFactor (given);
    rate = given * rateChange;
    set = settings;
    if (rateChange > 1) // nothing lies above the given rate's Nyquist frequency: those bins pass
        set.topHz = std::min (set.topHz, 0.5 * given);
    set.taps = std::clamp (set.taps, 1, maxTaps);
    // The high band's own limit, which the taps in use never exceed: kept whole (not cut to the
    // taps asked for now), so that the band grows again with Room.
    set.highTaps = std::clamp (set.highTaps, 1, maxTaps);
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
    int gSize = 0;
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
        gSize += (bin.maxTaps + 7) & ~7;
    }
    splitBin = std::min (splitBin, topBin);
    filterFloats = gSize;
    stride = (maxDelay + maxTaps) * spacing;

    // Groups of eight neighbouring bins, none across the bands' edges.
    groups.clear();
    int pVectors = 0;
    for (int b = 0; b < topBin;)
    {
        Group group;
        group.first = b;
        group.count = std::min (lanes, (b < splitBin ? splitBin : topBin) - b);
        group.maxTaps = bins[(size_t) b].maxTaps;
        group.pOffset = pVectors;
        pVectors += group.maxTaps * (group.maxTaps + 1) / 2;
        groups.push_back (group);
        b += group.count;
    }
    pFloats = pVectors * lanes;
    const auto groupFloats = groups.size() * lanes;

    channelStates.assign ((size_t) std::max (channels, 1), {});
    framer.prepare ((int) channelStates.size());
    for (auto& c : channelStates)
    {
        for (auto* v : { &c.gRe, &c.gIm, &c.vRe, &c.vIm })
            v->assign (groupFloats * maxTaps, 0.0f);
        c.pRe.assign ((size_t) pFloats, 0.0f);
        c.pIm.assign ((size_t) pFloats, 0.0f);
        c.pendingInv.assign (groupFloats, 0.0f);
        c.pendingScale.assign (groupFloats, 1.0f);
        c.factor.assign (groupFloats, 1.0f);
        c.pending.assign (groups.size(), 0);
        c.pastRe.assign (groupFloats * (size_t) stride, 0.0f);
        c.pastIm.assign (groupFloats * (size_t) stride, 0.0f);
        c.meanPower.assign (groupFloats, 0.0f);
        c.smoothPower.assign (numBins, 0.0f);
        c.runMin.assign (numBins + lanes, 0.0f); // a group's eight read at once
        c.windowMin.assign (numBins + lanes, 0.0f);
        c.generation.assign (groups.size(), 0);
        c.powerGain.assign (numBins + lanes, 1.0f); // a group's eight read at once
        c.predRe.assign (numBins + lanes, 0.0f);
        c.predIm.assign (numBins + lanes, 0.0f);
    }
    // The joint form, for two channels or more: allocated whether linked or not, so that Link
    // can change while audio plays.
    joint = {};
    const int jointChannels = (int) channelStates.size();
    if (jointChannels >= 2)
    {
        int jointVectors = 0;
        joint.stackedMax = std::min (maxStacked, jointChannels * maxTaps);
        for (const auto& group : groups)
        {
            joint.pOffset.push_back (jointVectors);
            const int stacked = std::min (maxStacked, jointChannels * group.maxTaps);
            jointVectors += stacked * (stacked + 1) / 2;
        }
        joint.pRe.assign ((size_t) jointVectors * lanes, 0.0f);
        joint.pIm.assign ((size_t) jointVectors * lanes, 0.0f);
        for (auto* v : { &joint.vRe, &joint.vIm })
            v->assign (groupFloats * (size_t) joint.stackedMax, 0.0f);
        for (auto* v : { &joint.gRe, &joint.gIm })
            v->assign (groupFloats * (size_t) joint.stackedMax * (size_t) jointChannels, 0.0f);
        joint.pendingInv.assign (groupFloats, 0.0f);
        joint.pendingScale.assign (groupFloats, 1.0f);
        joint.factor.assign (groupFloats, 1.0f);
        joint.pending.assign (groups.size(), 0);
        joint.generation.assign (groups.size(), 0);
        joint.built.assign (groups.size(), 0);
        joint.trusted.assign (groups.size(), 0);
        for (auto* v : { &joint.crossRe, &joint.crossIm, &joint.powerA, &joint.powerB })
            v->assign ((size_t) numBins + lanes, 0.0f);
        joint.spectra.assign ((size_t) jointChannels * 2 * numBins, 0.0f);
        joint.taken.assign ((size_t) jointChannels * 2 * (numBins + lanes), 0.0f);
        joint.trust.assign ((size_t) numBins + lanes, 0.0f);
    }
    // The joint filters' layout offline: per bin, every channel's taps at most, padded to whole
    // vectors of eight as a channel's own are.
    jointOffset.assign ((size_t) numBins, 0);
    jointFilterFloats = 0;
    for (int b = 0; jointChannels >= 2 && b < numBins; ++b)
    {
        jointOffset[(size_t) b] = jointFilterFloats;
        const int most = jointChannels * std::max (1, std::min (bins[(size_t) b].maxTaps, maxStacked / jointChannels));
        jointFilterFloats += bins[(size_t) b].maxTaps > 0 ? (most + 7) & ~7 : 0;
    }
    constexpr size_t padded = (maxTaps + 7) & ~7;
    xRe.assign (padded, 0.0f);
    xIm.assign (padded, 0.0f);
    stackedRe.assign ((maxStacked + 7) & ~7, 0.0f);
    stackedIm.assign ((maxStacked + 7) & ~7, 0.0f);
    for (auto& part : takenBy)
        part.assign (numBins + lanes, 0.0f); // a group's eight written at once

    const double frameRate = rate / hopSize;
    meanRate = (float) (1.0 / (set.meanSeconds * frameRate));
    linkRate = (float) (1.0 / (linkSeconds * frameRate));
    // The floor a bin is held to is the least of the last sub-window and the current one.
    minWindowFrames = std::max (1, (int) std::lround (set.steadySeconds * frameRate));

    // The network is ready whether it is used or not, so that switching to it while audio plays
    // allocates nothing.
    if (voicePower == nullptr)
    {
        voicePower = std::make_unique<VoicePower>();
        const auto& weights = VoicePower::builtIn();
        if (! voicePower->load (weights.data(), weights.size() * sizeof (float)))
            voicePower.reset();
    }
    if (voicePower != nullptr)
        voicePower->prepare (rate, (int) channelStates.size());
    voicing = set.learntVoicePower && voicePower != nullptr;
    voiceGainFloor = std::pow (10.0f, set.voiceGainFloorDb / 20.0f);
    if (tail == nullptr)
        tail = std::make_unique<ClassicEngine>();
    tail->prepare (rate);
    // The classic engine's default Start: 200 to 300 ms took out less (SRMR 0.2 lower at T60 1.5 s).
    tail->setStart (130.0f);
    // Its gains rise at once when the tail they held down has gone: at the classic engine's own
    // 20 % a frame, the onset that follows was held down too, and at T60 1.5 s the synthetic
    // tuning voices came out less intelligible than the input (STOI -0.010; at once: +0.024, with
    // more of every other measure as well).
    tail->setGainRise (1.0f);
    frameInput.assign (2 * numBins, 0.0f);
    // The rate change, where there is one: the filters and the engine's own frame add up to
    // latencySamples at the given rate.
    workingBlock.clear();
    if (rateChange > 1)
    {
        resampler.prepare (rateChange, (int) channelStates.size(),
                           latencySamples * (rateChange - 1) - 2 * IntegerResampler::halfLength * rateChange);
        workingBlock.assign (channelStates.size(), std::vector<float> ((size_t) (resampleBlock * rateChange), 0.0f));
    }
    workingPointers.clear();
    for (auto& block : workingBlock)
        workingPointers.push_back (block.data());
    rateRings.assign (rateChange > 1 ? channelStates.size() : 0, {});
    for (auto& r : rateRings)
    {
        r.input.assign ((size_t) latencySamples, 0.0f);
        r.workingInput.assign ((size_t) frameSize, 0.0f);
        r.heard.assign ((size_t) (resampleBlock * rateChange), 0.0f);
        r.taken.assign ((size_t) resampleBlock, 0.0f);
    }
    tailRunning = false;
    setTail (set.tailFocus, set.tailRoom);
    reset();
}

void PredictionEngine::setTail (float focus, float roomSeconds) noexcept
{
    set.tailFocus = std::isfinite (focus) ? std::clamp (focus, 0.0f, 1.0f) : 0.0f;
    set.tailRoom = std::isfinite (roomSeconds) ? std::clamp (roomSeconds, 0.0f, 30.0f) : 0.0f;
    const bool run = tail != nullptr && set.tailFocus > 0.0f && set.tailRoom > 0.0f;
    // Engaged afresh: nothing it heard before it stopped is the tail of what plays now.
    if (run && ! tailRunning)
        tail->restart();
    tailRunning = run;
}

void PredictionEngine::setVoiceGain (float exponent) noexcept
{
    set.voiceGain = std::isfinite (exponent) ? std::clamp (exponent, 0.0f, 4.0f) : 0.0f;
}

void PredictionEngine::setLearntVoicePower (bool learnt) noexcept
{
    const bool on = learnt && voicePower != nullptr;
    set.learntVoicePower = learnt;
    // Switched on, the network starts from silence: what it remembered is of another passage.
    if (on && ! voicing)
        voicePower->reset();
    voicing = on;
}

void PredictionEngine::reset() noexcept
{
    activeTaps = set.taps;
    activeHighTaps = std::min (set.highTaps, set.taps);
    for (auto& c : channelStates)
    {
        std::fill (c.meanPower.begin(), c.meanPower.end(), 0.0f);
        std::fill (c.smoothPower.begin(), c.smoothPower.end(), 0.0f);
        std::fill (c.runMin.begin(), c.runMin.end(), 0.0f);
        std::fill (c.windowMin.begin(), c.windowMin.end(), 0.0f);
        for (int g = 0; g < (int) groups.size(); ++g)
            resetGroup (c, g, groupTaps (g));
        std::fill (c.generation.begin(), c.generation.end(), filterGeneration);
    }
    jointRunning = false;
    frames = 0;
    minWindowCount = 0;
    if (voicePower != nullptr)
        voicePower->reset();
    restartStream();
}

void PredictionEngine::restartStream() noexcept
{
    for (auto& c : channelStates)
    {
        std::fill (c.pastRe.begin(), c.pastRe.end(), 0.0f);
        std::fill (c.pastIm.begin(), c.pastIm.end(), 0.0f);
    }
    pastSlot = 0;
    framer.clear();
    if (rateChange > 1)
        resampler.reset();
    for (auto& r : rateRings)
    {
        std::fill (r.input.begin(), r.input.end(), 0.0f);
        std::fill (r.workingInput.begin(), r.workingInput.end(), 0.0f);
        r.inputPos = r.workingPos = 0;
    }
    lastReductionDb = 0.0f;
    if (tail != nullptr && tail->isPrepared())
        tail->restart();
}

int PredictionEngine::binTaps (int b) const noexcept { return b >= topBin ? 0 : b >= splitBin ? activeHighTaps : activeTaps; }

PredictionLayout PredictionEngine::layout() const
{
    PredictionLayout l;
    l.bins.reserve ((size_t) numBins);
    for (int b = 0; b < numBins; ++b)
        l.bins.push_back (binLayout (b));
    placeLanes (l);
    l.filterSize = filterSize();
    l.hopSize = hopSize;
    l.maxTaps = maxTaps;
    return l;
}

void PredictionEngine::placeLanes (PredictionLayout& l) const noexcept
{
    static_assert (PredictionFilters::lanes == lanes);
    for (const auto& group : groups)
        for (int n = 0; n < group.count; ++n)
            l.bins[(size_t) (group.first + n)].lane = n;
}

int PredictionEngine::jointBinTaps (int b, int channels) const noexcept
{
    const int own = binTaps (b);
    return own > 0 ? std::max (1, std::min (own, maxStacked / std::max (channels, 1))) : 0;
}

PredictionLayout PredictionEngine::jointLayout() const
{
    PredictionLayout l;
    const int channels = (int) channelStates.size();
    if (channels < 2)
        return l;
    l.bins.reserve ((size_t) numBins);
    for (int b = 0; b < numBins; ++b)
        l.bins.push_back ({ channels * jointBinTaps (b, channels), jointOffset[(size_t) b] });
    placeLanes (l);
    l.filterSize = jointFilterFloats;
    l.hopSize = hopSize;
    l.maxTaps = maxStacked;
    return l;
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
        // The filters were learnt for other lags: every group starts afresh when it next runs.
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
            for (int g = 0; g < (int) groups.size(); ++g)
                if (c.generation[(size_t) g] == filterGeneration)
                    resizeGroup (c, g, groups[(size_t) g].first >= splitBin ? oldHigh : oldTaps, groupTaps (g));
    }
}

void PredictionEngine::resetLane (Channel& c, int g, int lane, int taps) noexcept
{
    const auto& group = groups[(size_t) g];
    const auto at = [&] (size_t vector) { return vector * lanes + (size_t) lane; };
    const auto tapsAt = (size_t) g * maxTaps;
    for (int i = 0; i < maxTaps; ++i)
        c.gRe[at (tapsAt + (size_t) i)] = c.gIm[at (tapsAt + (size_t) i)] = c.vRe[at (tapsAt + (size_t) i)] =
            c.vIm[at (tapsAt + (size_t) i)] = 0.0f;
    taps = std::min (taps, group.maxTaps);
    for (int j = 0, e = group.pOffset; j < group.maxTaps; ++j)
        for (int i = 0; i <= j; ++i, ++e)
        {
            c.pRe[at ((size_t) e)] = i == j && j < taps ? (float) set.prior : 0.0f;
            c.pIm[at ((size_t) e)] = 0.0f;
        }
    c.pendingInv[at ((size_t) g)] = 0.0f;
    c.pendingScale[at ((size_t) g)] = 1.0f;
    c.factor[at ((size_t) g)] = 1.0f;
}

void PredictionEngine::resetGroup (Channel& c, int g, int taps) noexcept
{
    for (int l = 0; l < lanes; ++l)
        resetLane (c, g, l, taps);
    c.pending[(size_t) g] = 0;
}

void PredictionEngine::settleGroup (Channel& c, int g, int taps) noexcept
{
    // The deferred update on its own, over the taps it was made with (see predictGroup, which
    // applies it with the next one).
    if (c.pending[(size_t) g] == 0)
        return;
    const auto& group = groups[(size_t) g];
    const auto base = (size_t) g * lanes;
    const auto tapsAt = (size_t) g * maxTaps;
    taps = std::min (taps, group.maxTaps);
    for (int l = 0; l < lanes; ++l)
    {
        const float inv = c.pendingInv[base + (size_t) l], scale = c.pendingScale[base + (size_t) l];
        const auto v = [&] (const std::vector<float>& part, int i) { return part[(tapsAt + (size_t) i) * lanes + (size_t) l]; };
        for (int j = 0, e = group.pOffset; j < taps; ++j)
        {
            const float wr = v (c.vRe, j) * inv, wi = -v (c.vIm, j) * inv;
            for (int i = 0; i <= j; ++i, ++e)
            {
                const auto at = (size_t) e * lanes + (size_t) l;
                c.pRe[at] = (c.pRe[at] - (v (c.vRe, i) * wr - v (c.vIm, i) * wi)) * scale;
                c.pIm[at] = (c.pIm[at] - (v (c.vRe, i) * wi + v (c.vIm, i) * wr)) * scale;
            }
        }
        c.pendingInv[base + (size_t) l] = 0.0f;
        c.pendingScale[base + (size_t) l] = 1.0f;
    }
    c.pending[(size_t) g] = 0;
}

void PredictionEngine::resizeGroup (Channel& c, int g, int from, int to) noexcept
{
    // A filter that shrinks keeps its leading block (the rest is not read until it grows again);
    // one that grows gets fresh taps (the prior, uncorrelated with the rest, in units of P's
    // factor).
    const auto& group = groups[(size_t) g];
    from = std::min (from, group.maxTaps);
    to = std::min (to, group.maxTaps);
    settleGroup (c, g, from);
    for (int j = from; j < to; ++j)
    {
        for (int i = 0, e = group.pOffset + j * (j + 1) / 2; i <= j; ++i, ++e)
            for (int l = 0; l < lanes; ++l)
            {
                c.pRe[(size_t) e * lanes + (size_t) l] = i == j ? (float) set.prior / c.factor[(size_t) g * lanes + (size_t) l] : 0.0f;
                c.pIm[(size_t) e * lanes + (size_t) l] = 0.0f;
            }
        for (int l = 0; l < lanes; ++l)
        {
            const auto at = ((size_t) g * maxTaps + (size_t) j) * lanes + (size_t) l;
            c.gRe[at] = c.gIm[at] = 0.0f;
        }
    }
}

void PredictionEngine::process (float* const* data, int numChannels, int numSamples) noexcept
{
    if (rateChange == 1)
    {
        processWorking (data, numChannels, numSamples);
        return;
    }
    // The output is the input, a frame late, less what the engine takes out at the working rate
    // brought down: what the filters would not pass (the top of the band) passes untouched, and
    // where nothing is taken out the input comes back whole. Listening, what is taken out.
    const int channels = std::min (numChannels, (int) channelStates.size());
    const int workingFrame = frameSize, latency = latencySamples;
    for (int i = 0; i < numSamples; i += resampleBlock)
    {
        const int n = std::min (resampleBlock, numSamples - i);
        const int w = n * rateChange;
        for (int k = 0; k < channels; ++k)
        {
            // Kept sane before the filter, which would spread a NaN over its length.
            float* x = data[k] + i;
            for (int m = 0; m < n; ++m)
                x[m] = saneSample (x[m]);
            resampler.up (k, x, n, workingPointers[(size_t) k]);
            auto& r = rateRings[(size_t) k];
            std::copy (workingPointers[(size_t) k], workingPointers[(size_t) k] + w, r.heard.begin());
        }
        processWorking (workingPointers.data(), channels, w);
        for (int k = 0; k < channels; ++k)
        {
            auto& r = rateRings[(size_t) k];
            float* out = workingPointers[(size_t) k];
            if (! set.listen)
                for (int m = 0; m < w; ++m)
                {
                    // The working input a frame ago, against what the engine made of it.
                    const float before = r.workingInput[(size_t) r.workingPos];
                    r.workingInput[(size_t) r.workingPos] = r.heard[(size_t) m];
                    r.workingPos = r.workingPos + 1 == workingFrame ? 0 : r.workingPos + 1;
                    out[m] = before - out[m];
                }
            else
                for (int m = 0; m < w; ++m)
                {
                    r.workingInput[(size_t) r.workingPos] = r.heard[(size_t) m];
                    r.workingPos = r.workingPos + 1 == workingFrame ? 0 : r.workingPos + 1;
                }
            float* x = data[k] + i;
            resampler.down (k, out, n, r.taken.data());
            for (int m = 0; m < n; ++m)
            {
                const float before = r.input[(size_t) r.inputPos];
                r.input[(size_t) r.inputPos] = x[m];
                r.inputPos = r.inputPos + 1 == latency ? 0 : r.inputPos + 1;
                x[m] = set.listen ? r.taken[(size_t) m] : before - r.taken[(size_t) m];
            }
        }
    }
}

void PredictionEngine::processWorking (float* const* data, int numChannels, int numSamples) noexcept
{
    const int channels = std::min (numChannels, (int) channelStates.size());
    frameChannels = channels;
    for (int i = 0; i < numSamples;)
    {
        // A run of samples up to the next frame.
        const int run = framer.nextRun (numSamples - i);
        for (int k = 0; k < channels; ++k)
        {
            float* x = data[k] + i;
            float* in = framer.input (k);
            float* out = framer.output (k);
            for (int m = 0; m < run; ++m)
            {
                in[m] = saneSample (x[m]);
                x[m] = out[m];
                out[m] = 0.0f;
            }
        }
        i += run;
        if (framer.advance (run))
        {
            if (++minWindowCount >= minWindowFrames)
                minWindowCount = 0;
            const bool jointNow = jointActive (channels);
            if (jointNow && ! jointRunning)
            {
                // Linked afresh: the joint filters and what the channels share start again.
                std::fill (joint.built.begin(), joint.built.end(), 0);
                std::fill (joint.trusted.begin(), joint.trusted.end(), 0);
                for (auto* v : { &joint.crossRe, &joint.crossIm, &joint.powerA, &joint.powerB })
                    std::fill (v->begin(), v->end(), 0.0f);
                linkedFrames = 0;
            }
            jointRunning = jointNow;
            if (jointNow)
                processJointFrame (channels);
            else
                for (int k = 0; k < channels; ++k)
                    processFrame (channelStates[(size_t) k], k == 0);
            if (jointLearning != nullptr && learning != nullptr && set.linked && channels >= 2 && channels <= maxJointChannels)
                learnJointFrame (channels);
            if (tailStage())
                tail->endFrame();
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

float* PredictionEngine::analyseFrame (Channel& c) noexcept
{
    framer.analyse ((int) (&c - channelStates.data()), window, transform->time());
    transform->forward();
    auto* spectrum = reinterpret_cast<float*> (transform->bins());

    trackSteadyFloor (c, spectrum);
    if (voicing)
        voicePower->process ((int) (&c - channelStates.data()), spectrum, c.powerGain.data());
    return spectrum;
}

void PredictionEngine::placeTaps() noexcept
{
    for (int i = 0; i < maxTaps; ++i)
        tapSlots[(size_t) i] = (pastSlot - (set.delay + i) * spacing + 2 * stride) % stride;
}

void PredictionEngine::processFrame (Channel& c, bool first) noexcept
{
    auto* spectrum = analyseFrame (c);
    placeTaps();
    // With updateEvery = n, each group's filters are updated every nth frame, the groups taking
    // turns, so that every frame costs about the same.
    const int turn = (int) (frames % set.updateEvery);
    const int channel = (int) (&c - channelStates.data());
    for (int g = 0; g < (int) groups.size(); ++g)
        predictGroup (c, channel, g, spectrum, g % set.updateEvery == turn);
    synthesiseFrame (c, channel, first, spectrum, takenBy[0].data(), takenBy[1].data());
}

void PredictionEngine::synthesiseFrame (Channel& c, int channel, bool first, float* spectrum, const float* takenByRe,
                                        const float* takenByIm) noexcept
{
    float sumIn = 0.0f, sumOut = 0.0f;
    const bool withTail = tailStage();
    for (int b = 0; b < numBins; ++b)
    {
        float& re = spectrum[2 * b];
        float& im = spectrum[2 * b + 1];
        const float inRe = re, inIm = im;
        const float power = re * re + im * im;
        float takenRe = 0.0f, takenIm = 0.0f;
        if (b < topBin)
        {
            takenRe = takenByRe[b];
            takenIm = takenByIm[b];
        }
        if (set.listen && ! withTail)
        {
            re = takenRe;
            im = takenIm;
        }
        else
        {
            re = inRe - takenRe;
            im = inIm - takenIm;
            if (voicing && set.voiceGain > 0.0f && b < topBin)
            {
                const float left = re * re + im * im;
                const float voiced = power * c.powerGain[(size_t) b];
                const float share = left > voiced ? voiced / left : 1.0f;
                const float steady = steadyFloor * std::min (c.runMin[(size_t) b], c.windowMin[(size_t) b]);
                const float least = std::max (voiceGainFloor, left > steady ? std::sqrt (steady / left) : 1.0f);
                const float g = std::max (least, std::pow (share, 0.5f * set.voiceGain));
                const float scaled = 1.0f - set.focus * (1.0f - g);
                re *= scaled;
                im *= scaled;
            }
        }
        if (first)
        {
            sumIn += power;
            sumOut += (inRe - takenRe) * (inRe - takenRe) + (inIm - takenIm) * (inIm - takenIm);
        }
        if (withTail)
        {
            frameInput[(size_t) (2 * b)] = inRe;
            frameInput[(size_t) (2 * b + 1)] = inIm;
        }
    }
    if (withTail)
    {
        tail->suppress (channel, frameChannels, reinterpret_cast<std::complex<float>*> (spectrum), set.tailFocus, set.tailRoom);
        if (first)
        {
            sumOut = 0.0f;
            for (int b = 0; b < 2 * numBins; ++b)
                sumOut += spectrum[b] * spectrum[b];
        }
        if (set.listen)
            for (int b = 0; b < 2 * numBins; ++b)
                spectrum[b] = frameInput[(size_t) b] - spectrum[b];
    }
    if (first)
        lastReductionDb = sumIn > 1.0e-12f ? -10.0f * std::log10 (std::max (sumOut / sumIn, 1.0e-6f)) : 0.0f;

    transform->inverse();
    framer.synthesise (channel, window, transform->time(), 0.5f);
}

namespace
{
// Eight floats, one per lane: two SSE registers in the default build, one AVX register in the
// AVX2 one. The helpers are always inlined, so no vector crosses a call (the compiler's ABI note,
// which it gives at every use in the default build, does not apply).
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = int __attribute__ ((vector_size (32)));

inline __attribute__ ((always_inline)) Float8 load8 (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline __attribute__ ((always_inline)) void store8 (float* p, const Float8& v) noexcept { std::memcpy (p, &v, sizeof (v)); }

inline __attribute__ ((always_inline)) Float8 max8 (const Float8& a, const Float8& b) noexcept { return a > b ? a : b; }
inline __attribute__ ((always_inline)) Float8 min8 (const Float8& a, const Float8& b) noexcept { return a < b ? a : b; }

inline __attribute__ ((always_inline)) Float8 sqrt8 (const Float8& v) noexcept
{
    alignas (32) float f[8];
    store8 (f, v);
    for (float& x : f)
        x = std::sqrt (x);
    return load8 (f);
}

/** One element of P brought up to date with the update that waits (mode 1: P -= v w^H, with w
    the conjugate of v times inv; 2: the same, then times scale) and stored; mode 0: as it is. */
template <int mode>
inline __attribute__ ((always_inline)) void bringUp (float* pRe, float* pIm, Float8& a, Float8& b, const float* vRe, const float* vIm,
                                                     const Float8& wr, const Float8& wi, const Float8& scale) noexcept
{
    a = load8 (pRe);
    b = load8 (pIm);
    if constexpr (mode != 0)
    {
        const Float8 vr = load8 (vRe), vi = load8 (vIm);
        a = a - vr * wr + vi * wi;
        b = b - vr * wi - vi * wr;
        if constexpr (mode == 2)
        {
            a *= scale;
            b *= scale;
        }
        store8 (pRe, a);
        store8 (pIm, b);
    }
}

/** u = P x for the k taps, from P's upper triangle (P(i, j) adds to u_i with x_j and, conjugated,
    to u_j with x_i), each element first brought up to date (see bringUp). Returns P's diagonal's
    sum. */
template <int mode>
inline __attribute__ ((always_inline)) Float8 triangle (float* pRe, float* pIm, const float* vRe, const float* vIm, Float8 inv,
                                                        Float8 scale, const Float8* xr, const Float8* xi, Float8* ur, Float8* ui,
                                                        int k) noexcept
{
    constexpr int lanes = 8; // as the engine groups its bins
    Float8 trace {};
    for (int j = 0; j < k; ++j, pRe += j * lanes, pIm += j * lanes)
    {
        const Float8 xjr = xr[j], xji = xi[j];
        Float8 wr {}, wi {};
        if constexpr (mode != 0)
        {
            wr = load8 (vRe + j * lanes) * inv; // conj (v_j) inv
            wi = -load8 (vIm + j * lanes) * inv;
        }
        // u_j's sum, in four parts so that no chain of dependent additions holds the loop up.
        Float8 sumRa {}, sumRb {}, sumIa {}, sumIb {}, a, b;
        for (int i = 0; i < j; ++i)
        {
            bringUp<mode> (pRe + i * lanes, pIm + i * lanes, a, b, vRe + i * lanes, vIm + i * lanes, wr, wi, scale);
            ur[i] = ur[i] + a * xjr - b * xji;
            ui[i] = ui[i] + a * xji + b * xjr;
            sumRa += a * xr[i];
            sumRb += b * xi[i];
            sumIa += a * xi[i];
            sumIb -= b * xr[i];
        }
        bringUp<mode> (pRe + j * lanes, pIm + j * lanes, a, b, vRe + j * lanes, vIm + j * lanes, wr, wi, scale);
        ur[j] = (sumRa + sumRb) + a * xjr - b * xji;
        ui[j] = (sumIa + sumIb) + a * xji + b * xjr;
        trace += a;
    }
    return trace;
}

/** The end of an update of P: P = (P - k u^H) / alpha, applied to what is kept with the next
    update and to the factor now, but never above `ceiling` (where `capped`): a bin that hears
    nothing for a while must not let P grow without bound (and take the first sound after it
    wildly). The factor drifts (by the forgetting, frame after frame): well before it leaves the
    floats' range it goes into what is kept, with the next update. Stores the pending update and
    the factor, gives each lane's `good` in `laneGood` and returns what waits (1, or 2 with a scale). */
inline __attribute__ ((always_inline)) std::uint8_t keepFactor (float alpha, bool capped, float ceiling, const Float8& factor,
                                                                const Float8& trace, const Float8& inv, const Float8& kept,
                                                                const Int8& good, float* pendingInv, float* pendingScale, float* factorAt,
                                                                int* laneGood) noexcept
{
    Float8 scale = Float8 {} + 1.0f / alpha;
    if (capped)
    {
        const Float8 after = max8 (factor * trace - factor * inv * kept, Float8 {} + 1.0e-30f);
        scale = min8 (scale, ceiling / after);
    }
    const Float8 next = good ? factor * scale : Float8 {} + 1.0f;
    const Int8 drifted = (next > 0x1p32f) | (next < 0x1p-32f);
    store8 (pendingInv, inv);
    store8 (pendingScale, drifted ? next : Float8 {} + 1.0f);
    store8 (factorAt, drifted ? Float8 {} + 1.0f : next);
    alignas (32) int laneDrifted[8];
    std::memcpy (laneDrifted, &drifted, sizeof (laneDrifted));
    std::memcpy (laneGood, &good, sizeof (laneDrifted));
    std::uint8_t waits = 1;
    for (int l = 0; l < 8; ++l)
        waits = laneDrifted[l] != 0 ? 2 : waits;
    return waits;
}

/** The share of a prediction `pr`, `pi` of bins `first` to `first` + 7 that they give up, written
    to `takenByRe`, `takenByIm` from `first`: the bins' input `re`, `im` of power `power`, their
    least recent powers `runMin`, `windowMin` (from `first`). */
inline __attribute__ ((always_inline)) void takeShare (const float* runMin, const float* windowMin, float steadyFloor, float focusNow,
                                                       int first, const Float8& re, const Float8& im, const Float8& power, const Float8& pr,
                                                       const Float8& pi, float* takenByRe, float* takenByIm) noexcept
{
    // The largest share of the prediction, up to Focus, that keeps each bin at or above the
    // steady floor: |X - l P|^2 >= F is a quadratic in l, and l runs from 0 to its first root,
    // so that a bin never jumps past the floor to the other side of it.
    const Float8 floorPower = steadyFloor * min8 (load8 (runMin + first), load8 (windowMin + first));
    const Float8 a = pr * pr + pi * pi;
    const Float8 h = re * pr + im * pi; // Re (X conj (P))
    const Float8 cc = power - floorPower;
    const Float8 disc = h * h - a * cc;
    const Float8 root = cc / (h + sqrt8 (max8 (disc, Float8 {}))); // the smaller root, stably
    const Float8 focus = Float8 {} + focusNow;
    const Float8 share = cc <= 0.0f ? Float8 {} : ((a > 0.0f) & (disc >= 0.0f) & (h > 0.0f) & (root < focus)) ? root : focus;
    // Written eight at a time: lanes past the group's bins land on the next group's, which it
    // writes after this one, or past the bins that take any.
    store8 (takenByRe + first, share * pr);
    store8 (takenByIm + first, share * pi);
}
} // namespace

namespace
{
/** x^H R^-1 x = |y|^2 where L y = x, L lower triangular and packed row by row, for k taps, for
    the eight bins of a group at once (a lane each; their factors interleaved, `lr`, `li` at the
    group's first bin): forward substitution. `inEights`, each row's sum over the y found so far
    in eight partial sums first (the joint filters' long rows), else in order. Each lane's sums
    are those of one bin alone, in the same order. Into out, a lane each. */
FAMILY_AVX2_CLONES void leverageOf (const float* lr, const float* li, const Float8* xr, const Float8* xi, int k, bool inEights,
                                    float* out) noexcept
{
    constexpr size_t lanes = PredictionFilters::lanes;
    Float8 yr[PredictionEngine::maxStackedTaps], yi[PredictionEngine::maxStackedTaps];
    Float8 q {};
    for (int i = 0, row = 0; i < k; row += ++i)
    {
        Float8 ar = xr[i], ai = xi[i];
        int j = 0;
        if (inEights && i >= 8)
        {
            Float8 sr[8] {}, si[8] {};
            for (; j + 8 <= i; j += 8)
                for (int m = 0; m < 8; ++m)
                {
                    const Float8 a = load8 (lr + (size_t) (row + j + m) * lanes), bI = load8 (li + (size_t) (row + j + m) * lanes);
                    sr[m] += a * yr[j + m] - bI * yi[j + m];
                    si[m] += a * yi[j + m] + bI * yr[j + m];
                }
            ar -= ((sr[0] + sr[4]) + (sr[1] + sr[5])) + ((sr[2] + sr[6]) + (sr[3] + sr[7]));
            ai -= ((si[0] + si[4]) + (si[1] + si[5])) + ((si[2] + si[6]) + (si[3] + si[7]));
        }
        for (; j < i; ++j)
        {
            const Float8 a = load8 (lr + (size_t) (row + j) * lanes), bI = load8 (li + (size_t) (row + j) * lanes);
            ar -= a * yr[j] - bI * yi[j];
            ai -= a * yi[j] + bI * yr[j];
        }
        const Float8 d = load8 (lr + (size_t) (row + i) * lanes);
        const Int8 positive = d > 0.0f;
        yr[i] = positive ? ar / d : Float8 {};
        yi[i] = positive ? ai / d : Float8 {};
        q += yr[i] * yr[i] + yi[i] * yi[i];
    }
    store8 (out, q);
}

/** The frame's leverage in each bin of the group from bin `first` against filters `f` (channel
    `channel`'s factor), into out (a lane each); negative where f holds no factor. */
void groupLeverage (const PredictionFilters& f, std::int64_t frame, int channel, int first, int k, const Float8* xr, const Float8* xi,
                    bool inEights, float* out) noexcept
{
    std::fill (out, out + PredictionFilters::lanes, -1.0f);
    if (f.held() == 0 || channel >= f.channels || f.lRe.empty() || (size_t) first >= f.choleskyOffset.size())
        return;
    // Taps the factor does not hold (learnt with fewer) count for nothing; a group that is not
    // one of the learner's (filters learnt at another rate) reads nothing past the factors.
    const auto at = (size_t) f.choleskyOffset[(size_t) first];
    const int rows = std::min (k, f.choleskyTaps[(size_t) first]);
    if (at + (size_t) PredictionFilters::lanes * (size_t) (rows * (rows + 1) / 2) > (size_t) f.choleskySize)
        return;
    leverageOf (f.choleskyRe (frame, channel) + at, f.choleskyIm (frame, channel) + at, xr, xi, rows, inEights, out);
}
} // namespace

/** One group's bins of a frame, one per lane (lanes past the group's bins hold zeros
    throughout), with what predicting them takes: the delayed frames, newest first, a tap step
    apart; the power, its running mean, the voice's power and the frame's weight. */
struct PredictionEngine::GroupFrame
{
    alignas (32) float binRe[lanes] {}, binIm[lanes] {};
    Float8 re, im, power, mean, voiced, weight;
    Float8 xr[maxTaps], xi[maxTaps];
    const float* pastRe;
    const float* pastIm;
};

inline __attribute__ ((always_inline)) void PredictionEngine::gatherGroup (Channel& c, int g, int k, const float* spectrum,
                                                                           GroupFrame& f) noexcept
{
    const auto& group = groups[(size_t) g];
    for (int l = 0; l < group.count; ++l)
    {
        f.binRe[l] = spectrum[2 * (group.first + l)];
        f.binIm[l] = spectrum[2 * (group.first + l) + 1];
    }
    f.re = load8 (f.binRe);
    f.im = load8 (f.binIm);
    // Where the delayed frames lie in the ring is worked out once per frame (placeTaps).
    f.pastRe = c.pastRe.data() + (size_t) g * (size_t) stride * lanes;
    f.pastIm = c.pastIm.data() + (size_t) g * (size_t) stride * lanes;
    for (int i = 0; i < k; ++i)
    {
        f.xr[i] = load8 (f.pastRe + (size_t) tapSlots[(size_t) i] * lanes);
        f.xi[i] = load8 (f.pastIm + (size_t) tapSlots[(size_t) i] * lanes);
    }
    // This frame joins the past frames (no tap reads its slot now).
    store8 (c.pastRe.data() + ((size_t) g * (size_t) stride + (size_t) pastSlot) * lanes, f.re);
    store8 (c.pastIm.data() + ((size_t) g * (size_t) stride + (size_t) pastSlot) * lanes, f.im);

    f.power = f.re * f.re + f.im * f.im;
    float* meanAt = c.meanPower.data() + (size_t) g * lanes;
    f.mean = frames == 0 ? f.power : load8 (meanAt) + meanRate * (f.power - load8 (meanAt));
    store8 (meanAt, f.mean);
    // The voice's power: what is heard, or the share of it VoicePower gives the voice.
    f.voiced = voicing ? f.power * load8 (c.powerGain.data() + group.first) : f.power;
    f.weight = max8 (max8 (f.voiced, f.mean * weightFloor), Float8 {} + 1.0e-20f);
}

inline __attribute__ ((always_inline)) void PredictionEngine::offlineGroup (int channel, int g, int k, const GroupFrame& f, float* outRe,
                                                                            float* outIm) noexcept
{
    // A bin at a time: its taps laid out as the offline filters are.
    const auto& group = groups[(size_t) g];
    alignas (32) float binMean[lanes], binWeight[lanes], binVoiced[lanes];
    store8 (binMean, f.mean);
    store8 (binWeight, f.weight);
    store8 (binVoiced, f.voiced);
    alignas (32) float leverage[lanes];
    if (fixed != nullptr)
        groupLeverage (*fixed, frames, channel, group.first, k, f.xr, f.xi, false, leverage);
    for (int l = 0; l < group.count; ++l)
    {
        for (int i = 0; i < k; ++i)
        {
            xRe[(size_t) i] = f.pastRe[(size_t) tapSlots[(size_t) i] * lanes + (size_t) l];
            xIm[(size_t) i] = f.pastIm[(size_t) tapSlots[(size_t) i] * lanes + (size_t) l];
        }
        std::fill (xRe.begin() + k, xRe.end(), 0.0f);
        std::fill (xIm.begin() + k, xIm.end(), 0.0f);
        const int b = group.first + l;
        if (learning != nullptr)
        {
            // A later pass weights each frame by the power of what the last pass's filters
            // leave of it, in place of the power heard; with the learnt voice power, the
            // first pass by the voice's share of what is heard.
            float heard = voicing ? binVoiced[l] : -1.0f;
            if (fixed != nullptr)
            {
                float pr = 0.0f, pi = 0.0f;
                predictFixed (*fixed, bins[(size_t) b].offset, channel, k, xRe.data(), xIm.data(), f.binRe[l], f.binIm[l], binWeight[l], pr,
                              pi, leverage[l]);
                heard = (f.binRe[l] - pr) * (f.binRe[l] - pr) + (f.binIm[l] - pi) * (f.binIm[l] - pi);
            }
            learning->add (channel, frames, b, xRe.data(), xIm.data(), k, f.binRe[l], f.binIm[l], binMean[l] * weightFloor, heard);
            outRe[l] = outIm[l] = 0.0f;
        }
        else
        {
            predictFixed (*fixed, bins[(size_t) b].offset, channel, k, xRe.data(), xIm.data(), f.binRe[l], f.binIm[l], binWeight[l],
                          outRe[l], outIm[l], leverage[l]);
        }
    }
}

inline __attribute__ ((always_inline)) void PredictionEngine::updateFilters (Channel& c, int g, int k, const GroupFrame& f) noexcept
{
    // u = P x, from the upper triangle: P(i, j) adds to u_i with x_j and, conjugated, to u_j
    // with x_i. Each element is first brought up to date with the last frame's update where
    // one waits, so that P is read and written once.
    const auto& group = groups[(size_t) g];
    float* gRe = c.gRe.data() + (size_t) g * maxTaps * lanes;
    float* gIm = c.gIm.data() + (size_t) g * maxTaps * lanes;
    float* vRe = c.vRe.data() + (size_t) g * maxTaps * lanes;
    float* vIm = c.vIm.data() + (size_t) g * maxTaps * lanes;
    float* pRe = c.pRe.data() + (size_t) group.pOffset * lanes;
    float* pIm = c.pIm.data() + (size_t) group.pOffset * lanes;
    const Float8 pendingInv = load8 (c.pendingInv.data() + (size_t) g * lanes);
    const Float8 pendingScale = load8 (c.pendingScale.data() + (size_t) g * lanes);
    const Float8* xr = f.xr;
    const Float8* xi = f.xi;
    Float8 ur[maxTaps], ui[maxTaps];
    const Float8 trace = c.pending[(size_t) g] == 0 ? triangle<0> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, k)
        : c.pending[(size_t) g] == 1                ? triangle<1> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, k)
                                                    : triangle<2> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, k);
    // P itself is factor times what is kept, so that the forgetting (and the ceiling) scale
    // one number per bin rather than all of P: u and x^H u are factor times what the kept P
    // gives.
    float* factorAt = c.factor.data() + (size_t) g * lanes;
    const Float8 factor = load8 (factorAt);
    // q = x^H u, e = X - g^H x
    Float8 q {}, er = f.re, ei = f.im, kept {};
    for (int i = 0; i < k; ++i)
    {
        const Float8 gr = load8 (gRe + i * lanes), gi = load8 (gIm + i * lanes);
        q = q + xr[i] * ur[i] + xi[i] * ui[i];
        er = er - gr * xr[i] - gi * xi[i];
        ei = ei - gr * xi[i] + gi * xr[i];
        kept = kept + ur[i] * ur[i] + ui[i] * ui[i];
    }
    const float alpha = (float) set.forgetting;
    const Float8 den = alpha * f.weight + factor * q;
    // A lane that lost (or never had) its footing starts afresh below.
    const Int8 good = (den > 0.0f) & (den < std::numeric_limits<float>::infinity()) & (er - er == 0.0f) & (ei - ei == 0.0f);
    const Float8 inv = good ? factor / den : Float8 {}; // the gain k is u times this
    for (int i = 0; i < k; ++i)
    {
        const Float8 kr = ur[i] * inv, ki = ui[i] * inv;
        // g += k e*
        store8 (gRe + i * lanes, load8 (gRe + i * lanes) + kr * er + ki * ei);
        store8 (gIm + i * lanes, load8 (gIm + i * lanes) + ki * er - kr * ei);
        store8 (vRe + i * lanes, ur[i]);
        store8 (vIm + i * lanes, ui[i]);
    }
    alignas (32) int laneGood[lanes];
    c.pending[(size_t) g] = keepFactor (alpha, set.ceiling > 0.0, (float) (set.prior * set.ceiling) * (float) k, factor, trace, inv, kept,
                                        good, c.pendingInv.data() + (size_t) g * lanes, c.pendingScale.data() + (size_t) g * lanes,
                                        factorAt, laneGood);
    for (int l = 0; l < lanes; ++l)
        if (laneGood[l] == 0)
            resetLane (c, g, l, k);
}

inline __attribute__ ((always_inline)) void PredictionEngine::predictLive (Channel& c, int g, int k, const GroupFrame& f, float* outRe,
                                                                           float* outIm) noexcept
{
    // The prediction with the filters as they stand: g^H x. A lane that predicts what is not
    // finite starts afresh and predicts nothing.
    const auto& group = groups[(size_t) g];
    const float* gRe = c.gRe.data() + (size_t) g * maxTaps * lanes;
    const float* gIm = c.gIm.data() + (size_t) g * maxTaps * lanes;
    Float8 sr {}, si {};
    for (int i = 0; i < k; ++i)
    {
        const Float8 gr = load8 (gRe + i * lanes), gi = load8 (gIm + i * lanes);
        sr += gr * f.xr[i] + gi * f.xi[i];
        si += gr * f.xi[i] - gi * f.xr[i];
    }
    alignas (32) float predRe[lanes], predIm[lanes];
    store8 (predRe, sr);
    store8 (predIm, si);
    for (int l = 0; l < group.count; ++l)
    {
        if (std::isfinite (predRe[l]) && std::isfinite (predIm[l]))
        {
            outRe[l] = predRe[l];
            outIm[l] = predIm[l];
        }
        else
        {
            resetLane (c, g, l, k);
            outRe[l] = outIm[l] = 0.0f;
        }
    }
}

PREDICTION_CLONES void PredictionEngine::predictGroup (Channel& c, int channel, int g, const float* spectrum, bool update,
                                                       bool own) noexcept
{
    const auto& group = groups[(size_t) g];
    const int k = groupTaps (g);
    if (c.generation[(size_t) g] != filterGeneration)
    {
        resetGroup (c, g, k);
        c.generation[(size_t) g] = filterGeneration;
    }
    GroupFrame f;
    gatherGroup (c, g, k, spectrum, f);

    // The offline mode's filters (learning them, or predicting with them), else the live ones
    // (updated with this frame where it is the group's turn, then predicting).
    // Without a prediction of its own (`own` off), it predicts nothing.
    alignas (32) float outRe[lanes] {}, outIm[lanes] {};
    if (own && (learning != nullptr || fixed != nullptr))
    {
        offlineGroup (channel, g, k, f, outRe, outIm);
    }
    else if (own)
    {
        if (update)
            updateFilters (c, g, k, f);
        predictLive (c, g, k, f, outRe, outIm);
    }

    const Float8 pr = load8 (outRe), pi = load8 (outIm);
    store8 (c.predRe.data() + group.first, pr);
    store8 (c.predIm.data() + group.first, pi);
    takeShare (c.runMin.data(), c.windowMin.data(), steadyFloor, set.focus, group.first, f.re, f.im, f.power, pr, pi, takenBy[0].data(),
               takenBy[1].data());
}

int PredictionEngine::jointTaps (int g, int channels) const noexcept
{
    return std::max (1, std::min (groupTaps (g), maxStacked / channels));
}

void PredictionEngine::resetJointLane (int g, int lane, int stacked) noexcept
{
    const auto& group = groups[(size_t) g];
    const auto at = [&] (size_t vector) { return vector * lanes + (size_t) lane; };
    const auto all = channelStates.size(), most = (size_t) joint.stackedMax;
    for (size_t i = 0; i < all * most; ++i)
        joint.gRe[at ((size_t) g * all * most + i)] = joint.gIm[at ((size_t) g * all * most + i)] = 0.0f;
    for (size_t i = 0; i < most; ++i)
        joint.vRe[at ((size_t) g * most + i)] = joint.vIm[at ((size_t) g * most + i)] = 0.0f;
    const int held = std::min (maxStacked, (int) all * group.maxTaps);
    for (int j = 0, e = joint.pOffset[(size_t) g]; j < held; ++j)
        for (int i = 0; i <= j; ++i, ++e)
        {
            joint.pRe[at ((size_t) e)] = i == j && j < stacked ? (float) set.prior : 0.0f;
            joint.pIm[at ((size_t) e)] = 0.0f;
        }
    joint.pendingInv[at ((size_t) g)] = 0.0f;
    joint.pendingScale[at ((size_t) g)] = 1.0f;
    joint.factor[at ((size_t) g)] = 1.0f;
}

inline __attribute__ ((always_inline)) int PredictionEngine::jointTrust (int g, float* trust) const noexcept
{
    // How far each bin trusts the joint prediction over the channel's own: by the coherence of
    // channels 0 and 1 (Settings::linkFromCoherence; offline offlineLinkFromCoherence).
    // Over the first linkSeconds the coherence rests on too few frames to tell (one frame alone
    // gives 1): the trust grows with them.
    // Offline, the coherence over the window the joint filters were fitted on (past and future
    // alike, as long as the filters' statistics), trusted from the first frame.
    const auto& group = groups[(size_t) g];
    const bool fromFilters = jointFixed != nullptr && fixed != nullptr;
    const float* windowCoherence = fromFilters ? jointFixed->coherenceOf (frames) : nullptr;
    const float young = windowCoherence != nullptr ? 1.0f : std::min (1.0f, (float) linkedFrames * linkRate);
    const float from = windowCoherence != nullptr ? set.offlineLinkFromCoherence : set.linkFromCoherence;
    const float full = windowCoherence != nullptr ? set.offlineLinkFullCoherence : set.linkFullCoherence;
    std::fill (trust, trust + lanes, 0.0f);
    for (int l = 0; l < group.count; ++l)
    {
        const auto n = (size_t) (group.first + l);
        const float both = joint.powerA[n] * joint.powerB[n];
        const float running = both > 1.0e-30f ? (joint.crossRe[n] * joint.crossRe[n] + joint.crossIm[n] * joint.crossIm[n]) / both : 0.0f;
        const float coherence = windowCoherence != nullptr && (int) n < jointFixed->coherenceBins ? windowCoherence[n] : running;
        const float t = (coherence - from) / std::max (full - from, 1.0e-6f);
        trust[l] = std::isfinite (t) ? young * std::clamp (t, 0.0f, 1.0f) : 0.0f;
    }
    bool whole = true, none = true;
    for (int l = 0; l < group.count; ++l)
    {
        whole = whole && trust[l] >= 1.0f;
        none = none && trust[l] <= 0.0f;
    }
    return whole ? 2 : none ? 0 : 1;
}

void PredictionEngine::processJointFrame (int channels) noexcept
{
    placeTaps();
    const int turn = (int) (frames % set.updateEvery);
    const size_t spectrumFloats = 2 * (size_t) numBins, takenFloats = 2 * (size_t) (numBins + lanes);
    // Offline, the window's coherence is known before the frame: a group whose every bin takes
    // the joint prediction alone needs no prediction of its own, one that takes it nowhere no
    // joint one (many microphones cost mostly their own predictions otherwise).
    const bool offline = jointFixed != nullptr && fixed != nullptr;
    if (offline)
        for (int g = 0; g < (int) groups.size(); ++g) // in order: each writes eight from its first bin
            joint.trusted[(size_t) g] = (std::uint8_t) jointTrust (g, joint.trust.data() + groups[(size_t) g].first);
    // Each channel's own prediction first (it also keeps the channel's past frames and mean
    // power), then the joint one, which leans on the own one where the channels differ.
    for (int k = 0; k < channels; ++k)
    {
        auto& c = channelStates[(size_t) k];
        const float* spectrum = analyseFrame (c);
        // Where the last frame trusted the joint prediction in all of a group's bins, the
        // group's own filters learn every other frame: they stand by, at half the cost (and the
        // joint filters so where it trusted them in none).
        for (int g = 0; g < (int) groups.size(); ++g)
            predictGroup (c, k, g, spectrum, g % set.updateEvery == turn && (joint.trusted[(size_t) g] != 2 || ((frames + g) & 1) == 0),
                          ! offline || joint.trusted[(size_t) g] != 2);
        std::copy_n (spectrum, spectrumFloats, joint.spectra.begin() + (std::ptrdiff_t) (spectrumFloats * (size_t) k));
    }
    // What channels 0 and 1 have in common, bin by bin, over about linkSeconds: long enough that
    // two unrelated signals show next to none (over a second, two voices still showed enough to
    // leak into each other at -37 dB).
    const float* a = joint.spectra.data();
    const float* b = a + spectrumFloats;
    const float step = linkRate;
    ++linkedFrames;
    for (int n = 0; n < topBin; ++n)
    {
        const float ar = a[2 * n], ai = a[2 * n + 1], br = b[2 * n], bi = b[2 * n + 1];
        joint.crossRe[(size_t) n] += step * (ar * br + ai * bi - joint.crossRe[(size_t) n]);
        joint.crossIm[(size_t) n] += step * (ai * br - ar * bi - joint.crossIm[(size_t) n]);
        joint.powerA[(size_t) n] += step * (ar * ar + ai * ai - joint.powerA[(size_t) n]);
        joint.powerB[(size_t) n] += step * (br * br + bi * bi - joint.powerB[(size_t) n]);
    }
    for (int g = 0; g < (int) groups.size(); ++g)
        predictJointGroup (channels, g, g % set.updateEvery == turn && (joint.trusted[(size_t) g] != 0 || ((frames + g) & 1) == 0));
    for (int k = 0; k < channels; ++k)
    {
        auto* spectrum = reinterpret_cast<float*> (transform->bins());
        std::copy_n (joint.spectra.begin() + (std::ptrdiff_t) (spectrumFloats * (size_t) k), spectrumFloats, spectrum);
        const float* taken = joint.taken.data() + takenFloats * (size_t) k;
        synthesiseFrame (channelStates[(size_t) k], k, k == 0, spectrum, taken, taken + numBins + lanes);
    }
}

void PredictionEngine::learnJointFrame (int channels) noexcept
{
    // After each channel's own frame: its bins are in the rings of past frames (at pastSlot),
    // its mean power and voice power up to date.
    for (int g = 0; g < (int) groups.size(); ++g)
    {
        const auto& group = groups[(size_t) g];
        const int k = jointTaps (g, channels), stacked = channels * k;
        for (int l = 0; l < group.count; ++l)
        {
            const int b = group.first + l;
            float re[maxJointChannels], im[maxJointChannels], weight = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& c = channelStates[(size_t) ch];
                const float* pastRe = c.pastRe.data() + (size_t) g * (size_t) stride * lanes;
                const float* pastIm = c.pastIm.data() + (size_t) g * (size_t) stride * lanes;
                for (int i = 0; i < k; ++i)
                {
                    stackedRe[(size_t) (ch * k + i)] = pastRe[(size_t) tapSlots[(size_t) i] * lanes + (size_t) l];
                    stackedIm[(size_t) (ch * k + i)] = pastIm[(size_t) tapSlots[(size_t) i] * lanes + (size_t) l];
                }
                re[ch] = pastRe[(size_t) pastSlot * lanes + (size_t) l];
                im[ch] = pastIm[(size_t) pastSlot * lanes + (size_t) l];
                // The weight the live linked engine gives the frame: the channels' mean.
                const float power = re[ch] * re[ch] + im[ch] * im[ch];
                const float mean = c.meanPower[(size_t) g * lanes + (size_t) l];
                const float voiced = voicing ? power * c.powerGain[(size_t) b] : power;
                weight += std::max (std::max (voiced, mean * weightFloor), 1.0e-20f);
            }
            weight = weight * (1.0f / (float) channels);
            jointLearning->addJoint (frames, b, stackedRe.data(), stackedIm.data(), stacked, re, im, weight);
        }
    }
}

PREDICTION_CLONES void PredictionEngine::predictJointGroup (int channels, int g, bool update) noexcept
{
    constexpr int most = maxJointChannels;
    const auto& group = groups[(size_t) g];
    const int k = jointTaps (g, channels), stacked = channels * k;
    const auto all = channelStates.size(), held = (size_t) joint.stackedMax;
    if (joint.generation[(size_t) g] != filterGeneration || joint.built[(size_t) g] != stacked)
    {
        for (int l = 0; l < lanes; ++l)
            resetJointLane (g, l, stacked);
        joint.pending[(size_t) g] = 0;
        joint.generation[(size_t) g] = filterGeneration;
        joint.built[(size_t) g] = stacked;
    }
    // Every channel's bins, powers and delayed frames (channel after channel, newest first).
    Float8 re[most], im[most], power[most], weight {};
    Float8 xr[maxStacked], xi[maxStacked];
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& c = channelStates[(size_t) ch];
        const float* spectrum = joint.spectra.data() + 2 * (size_t) numBins * (size_t) ch;
        alignas (32) float binRe[lanes] {}, binIm[lanes] {};
        for (int l = 0; l < group.count; ++l)
        {
            binRe[l] = spectrum[2 * (group.first + l)];
            binIm[l] = spectrum[2 * (group.first + l) + 1];
        }
        re[ch] = load8 (binRe);
        im[ch] = load8 (binIm);
        power[ch] = re[ch] * re[ch] + im[ch] * im[ch];
        const Float8 mean = load8 (c.meanPower.data() + (size_t) g * lanes);
        const Float8 voiced = voicing ? power[ch] * load8 (c.powerGain.data() + group.first) : power[ch];
        weight += max8 (max8 (voiced, mean * weightFloor), Float8 {} + 1.0e-20f);
        const float* pastRe = c.pastRe.data() + (size_t) g * (size_t) stride * lanes;
        const float* pastIm = c.pastIm.data() + (size_t) g * (size_t) stride * lanes;
        for (int i = 0; i < k; ++i)
        {
            xr[ch * k + i] = load8 (pastRe + (size_t) tapSlots[(size_t) i] * lanes);
            xi[ch * k + i] = load8 (pastIm + (size_t) tapSlots[(size_t) i] * lanes);
        }
    }
    weight = weight * (1.0f / (float) channels);

    float* gRe = joint.gRe.data() + (size_t) g * all * held * lanes;
    float* gIm = joint.gIm.data() + (size_t) g * all * held * lanes;
    const auto filter = [&] (int ch, int i) { return ((size_t) ch * held + (size_t) i) * lanes; };
    // Offline, the joint filters learnt from the whole recording predict; nothing is updated.
    const bool fromFilters = jointFixed != nullptr && fixed != nullptr;
    if (update && ! fromFilters)
    {
        // As a channel's own update (predictGroup), over the stacked taps, with one gain for
        // every channel's filter.
        float* vRe = joint.vRe.data() + (size_t) g * held * lanes;
        float* vIm = joint.vIm.data() + (size_t) g * held * lanes;
        float* pRe = joint.pRe.data() + (size_t) joint.pOffset[(size_t) g] * lanes;
        float* pIm = joint.pIm.data() + (size_t) joint.pOffset[(size_t) g] * lanes;
        const Float8 pendingInv = load8 (joint.pendingInv.data() + (size_t) g * lanes);
        const Float8 pendingScale = load8 (joint.pendingScale.data() + (size_t) g * lanes);
        Float8 ur[maxStacked], ui[maxStacked];
        const auto waiting = joint.pending[(size_t) g];
        const Float8 trace = waiting == 0 ? triangle<0> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, stacked)
            : waiting == 1                ? triangle<1> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, stacked)
                                          : triangle<2> (pRe, pIm, vRe, vIm, pendingInv, pendingScale, xr, xi, ur, ui, stacked);
        float* factorAt = joint.factor.data() + (size_t) g * lanes;
        const Float8 factor = load8 (factorAt);
        Float8 q {}, kept {}, er[most], ei[most];
        for (int i = 0; i < stacked; ++i)
        {
            q = q + xr[i] * ur[i] + xi[i] * ui[i];
            kept = kept + ur[i] * ur[i] + ui[i] * ui[i];
        }
        Int8 good = Int8 {} - 1;
        for (int ch = 0; ch < channels; ++ch)
        {
            er[ch] = re[ch];
            ei[ch] = im[ch];
            for (int i = 0; i < stacked; ++i)
            {
                const Float8 gr = load8 (gRe + filter (ch, i)), gi = load8 (gIm + filter (ch, i));
                er[ch] = er[ch] - gr * xr[i] - gi * xi[i];
                ei[ch] = ei[ch] - gr * xi[i] + gi * xr[i];
            }
            good = good & (er[ch] - er[ch] == 0.0f) & (ei[ch] - ei[ch] == 0.0f);
        }
        const float alpha = (float) set.forgetting;
        const Float8 den = alpha * weight + factor * q;
        good = good & (den > 0.0f) & (den < std::numeric_limits<float>::infinity());
        const Float8 inv = good ? factor / den : Float8 {};
        for (int i = 0; i < stacked; ++i)
        {
            const Float8 kr = ur[i] * inv, ki = ui[i] * inv;
            for (int ch = 0; ch < channels; ++ch)
            {
                store8 (gRe + filter (ch, i), load8 (gRe + filter (ch, i)) + kr * er[ch] + ki * ei[ch]);
                store8 (gIm + filter (ch, i), load8 (gIm + filter (ch, i)) + ki * er[ch] - kr * ei[ch]);
            }
            store8 (vRe + i * lanes, ur[i]);
            store8 (vIm + i * lanes, ui[i]);
        }
        alignas (32) int laneGood[lanes];
        joint.pending[(size_t) g] = keepFactor (alpha, set.ceiling > 0.0, (float) (set.prior * set.ceiling) * (float) stacked, factor,
                                                trace, inv, kept, good, joint.pendingInv.data() + (size_t) g * lanes,
                                                joint.pendingScale.data() + (size_t) g * lanes, factorAt, laneGood);
        for (int l = 0; l < lanes; ++l)
            if (laneGood[l] == 0)
                resetJointLane (g, l, stacked);
    }

    // Offline, the frame's trust is known already (processJointFrame).
    alignas (32) float trust[lanes] {};
    if (fromFilters)
        std::copy_n (joint.trust.data() + group.first, lanes, trust);
    else
        joint.trusted[(size_t) g] = (std::uint8_t) jointTrust (g, trust);
    const int trustedIn = joint.trusted[(size_t) g];
    const Float8 trusted = load8 (trust);
    // Offline, where no bin takes the joint prediction, it is not made (what it would add is
    // nothing; live its filters still learn).
    const bool predictJoint = ! fromFilters || trustedIn != 0;
    const size_t takenFloats = 2 * (size_t) (numBins + lanes);
    // The channels share the correlation, and with it each bin's leverage: the first channel's
    // factor is every channel's.
    alignas (32) float laneLeverage[lanes];
    if (fromFilters && predictJoint)
        groupLeverage (*jointFixed, frames, 0, group.first, stacked, xr, xi, true, laneLeverage);
    for (int ch = 0; ch < channels; ++ch)
    {
        Float8 sr {}, si {};
        if (fromFilters && predictJoint)
        {
            alignas (32) float fixedRe[lanes] {}, fixedIm[lanes] {}, laneWeight[lanes], laneRe[lanes], laneIm[lanes];
            store8 (laneWeight, weight);
            store8 (laneRe, re[ch]);
            store8 (laneIm, im[ch]);
            std::fill (stackedRe.begin() + stacked, stackedRe.end(), 0.0f);
            std::fill (stackedIm.begin() + stacked, stackedIm.end(), 0.0f);
            for (int l = 0; l < group.count; ++l)
            {
                for (int i = 0; i < stacked; ++i)
                {
                    stackedRe[(size_t) i] = xr[i][l];
                    stackedIm[(size_t) i] = xi[i][l];
                }
                const int b = group.first + l;
                predictFixed (*jointFixed, jointOffset[(size_t) b], ch, stacked, stackedRe.data(), stackedIm.data(), laneRe[l], laneIm[l],
                              laneWeight[l], fixedRe[l], fixedIm[l], laneLeverage[l]);
            }
            sr = load8 (fixedRe);
            si = load8 (fixedIm);
        }
        else if (! fromFilters)
        {
            for (int i = 0; i < stacked; ++i)
            {
                const Float8 gr = load8 (gRe + filter (ch, i)), gi = load8 (gIm + filter (ch, i));
                sr += gr * xr[i] + gi * xi[i];
                si += gr * xi[i] - gi * xr[i];
            }
        }
        const Int8 finite = (sr - sr == 0.0f) & (si - si == 0.0f);
        alignas (32) int laneFinite[lanes];
        std::memcpy (laneFinite, &finite, sizeof (laneFinite));
        for (int l = 0; l < group.count; ++l)
            if (laneFinite[l] == 0)
                resetJointLane (g, l, stacked);
        const auto& c = channelStates[(size_t) ch];
        const Float8 ownRe = load8 (c.predRe.data() + group.first), ownIm = load8 (c.predIm.data() + group.first);
        const Float8 pr = finite ? ownRe + trusted * (sr - ownRe) : ownRe;
        const Float8 pi = finite ? ownIm + trusted * (si - ownIm) : ownIm;
        float* taken = joint.taken.data() + takenFloats * (size_t) ch;
        takeShare (c.runMin.data(), c.windowMin.data(), steadyFloor, set.focus, group.first, re[ch], im[ch], power[ch], pr, pi, taken,
                   taken + numBins + lanes);
    }
}

FAMILY_AVX2_CLONES void PredictionEngine::predictFixed (const PredictionFilters& f, int offset, int channel, int k, const float* xr,
                                                        const float* xi, float re, float im, float weight, float& predRe, float& predIm,
                                                        float leverage) noexcept
{
    // Nothing learnt, or learnt in another layout (at another rate): nothing predicted.
    if (f.held() == 0 || channel >= f.channels || offset + ((k + 7) & ~7) > f.size)
    {
        predRe = predIm = 0.0f;
        return;
    }
    const float* useRe = f.tapsRe (frames, channel) + offset;
    const float* useIm = f.tapsIm (frames, channel) + offset;
    Float8 sr {}, si {};
    for (int v = 0; v < (k + 7) / 8; ++v)
    {
        const Float8 vr = load8 (xr + 8 * v), vi = load8 (xi + 8 * v);
        const Float8 gr = load8 (useRe + 8 * v), gi = load8 (useIm + 8 * v);
        sr += gr * vr + gi * vi;
        si += gr * vi - gi * vr;
    }
    float pr = ((sr[0] + sr[4]) + (sr[1] + sr[5])) + ((sr[2] + sr[6]) + (sr[3] + sr[7]));
    float pi = ((si[0] + si[4]) + (si[1] + si[5])) + ((si[2] + si[6]) + (si[3] + si[7]));
    if (leverage >= 0.0f)
    {
        // The live engine takes its output after updating the filter with the frame itself,
        // which leaves lambda / (lambda + x^H P x) of the frame's residual: little where the
        // frame is quiet against what came before it, as in a tail. The same here, with the
        // window's correlation in place of the running one (groupLeverage).
        const float keep = weight / (weight + PredictionFilters::shareScale * leverage);
        if (std::isfinite (keep))
        {
            pr = keep * pr + (1.0f - keep) * re;
            pi = keep * pi + (1.0f - keep) * im;
        }
    }
    if (! std::isfinite (pr) || ! std::isfinite (pi))
        pr = pi = 0.0f;
    predRe = pr;
    predIm = pi;
}
} // namespace dsp
