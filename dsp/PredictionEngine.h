// SPDX-License-Identifier: MIT
#pragma once

#include "IntegerResampler.h"
#include "PredictionFilters.h"
#include "RealTransform.h"
#include "StftFramer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp
{
class ClassicEngine;
class PredictionLearner;
class VoicePower;

/** Late reverberation predicted from the signal's own past and taken out: online weighted
    prediction error (WPE) dereverberation, one channel at a time.

    Each frame of a short-time Fourier transform (2048-sample frames every 512 samples, square-root
    Hann windows, as the processor's other engine frames its audio) is predicted, bin by bin, from
    the same bin `delay` to `delay + taps - 1` tap steps earlier by a linear filter; what the
    filter predicts is the late reverberation, and the rest (direct sound and early reflections,
    which lie closer than `delay` steps) is the output. A tap step is one frame at 44.1 and 48 kHz
    and a whole number of frames above (two at 88.2 and 96 kHz, four at 176.4 and 192 kHz), so that
    the prediction reaches as far back in time at every rate for the same cost. The filter follows
    the room by recursive least squares with forgetting factor `forgetting`, each frame weighted by
    the inverse of its own power (floored `floorDb` below the bin's running mean power): the
    weighting is what makes the residual speech-like rather than merely uncorrelated. The filter is
    updated with the current frame before the output is taken from it.

    A prediction filter learns to cancel anything predictable from its own past, a steady tone or
    a hum as readily as a room's tail. So what it takes out of a bin never brings the bin below
    `steadyFloorDb` (scaled by Focus) under the least power the bin has had over the last one to
    two `steadySeconds`: a steady tone keeps all but that much, while a tail, which falls far below a
    voice's quietest moments, is taken out as far as the prediction reaches. In rooms that ring
    longer than that, the classic engine's model of the tail, applied gently to what the prediction
    leaves, takes out the rest (`tailFocus`, `tailRoom`; forControls() engages it from Room 0.8 s).

    Costs grow with the square of the taps per bin, so the bins above `splitHz` use fewer
    (`highTaps`), and bins above `topHz` are passed through untouched. `updateEvery` = 2 updates
    each bin's filter every other frame, half the groups of eight bins in each frame. After prepare(), setControls() and process() allocate nothing,
    take no lock and touch no file. Not thread safe; one instance per stream. */
class PredictionEngine
{
public:
    struct Settings
    {
        int taps = 30;    // prediction filter length in tap steps, below splitHz
        int highTaps = 8; // ... and above it
        double splitHz = 8000.0;
        double topHz = 12000.0; // bins above are passed through
        int delay = 3;          // tap steps between a frame and the newest one it is predicted from
        double forgetting = 0.995;
        double prior = 1.0 / 300.0;  // the inverse correlation's start, times identity
        double ceiling = 1.0;        // ... and its ceiling, in units of the start
        double floorDb = -30.0;      // the power weight's floor below the bin's mean power
        double meanSeconds = 1.0;    // how long the running mean power follows
        double steadyFloorDb = -2.0; // at Focus 100: how far below its recent least power a bin may go
        double steadySeconds = 2.0;  // the least power is taken over the last one to two of these
        int updateEvery = 1;
        float focus = 1.0f;  // how much of the prediction is taken out
        bool listen = false; // output what is taken out
        // The tail beyond the prediction's reach: the classic engine's model of it, applied to the
        // prediction's output in the same frame, at Focus tailFocus (0: off) and Room tailRoom.
        float tailFocus = 0.0f;
        float tailRoom = 0.0f; // seconds
        // Weight each frame by the voice's power as VoicePower estimates it, instead of by the
        // power heard (see setLearntVoicePower()); offline, the first pass's learning too.
        bool learntVoicePower = false;
        // With the learnt voice power: a gain on what the prediction leaves of each bin, towards
        // the voice's power the network estimates ((share)^(voiceGain / 2), share the voice's
        // estimated power over what is left, at most 1), never below voiceGainFloorDb nor the
        // steady floor; scaled by Focus. 0: off. forControls() engages it with the tail stage.
        float voiceGain = 0.0f;
        float voiceGainFloorDb = -6.0f;
        // Two or more channels, each predicted from the delayed frames of every channel (the
        // joint form; see setLinked()).
        bool linked = false;
        // Linked, a bin takes the channels' own predictions below this coherence of channels 0
        // and 1, the joint one from linkFullCoherence, and a mix of the two between.
        float linkFromCoherence = 0.05f, linkFullCoherence = 0.2f;
        // ... offline, by the coherence over the window each joint filter was fitted on
        // (PredictionLearner::jointSegmentSeconds and half of each neighbour), from the first
        // frame, with these bounds: over that long a window two unrelated signals show less in
        // common than over the live engine's last four seconds.
        float offlineLinkFromCoherence = 0.05f, offlineLinkFullCoherence = 0.1f;
    };

    static constexpr int frameSize = RealTransform::size, hopSize = 512, numBins = RealTransform::numBins;
    static_assert (frameSize == StftFramer::frameSize && hopSize == StftFramer::hopSize);
    /** The output lags the input by a whole frame, as the processor's other engine does. */
    static constexpr int latencySamples = frameSize;
    /** The shortest Room for which forControls() engages the tail stage, and the voice gain. */
    static constexpr float tailFromSeconds = 0.8f;
    /** The voice gain's exponent forControls() gives from there (see Settings::voiceGain). */
    static constexpr float voiceGainExponent = 0.5f;
    /** The most taps and the longest delay setControls() may ask for. */
    static constexpr int maxTaps = 30, maxDelay = 6;
    /** The most channels predicted together (linked), and offline at all. */
    static constexpr int maxChannels = 8;
    /** The most taps a linked bin's filter has, every channel's together. */
    static constexpr int maxStackedTaps = 2 * maxTaps;

    PredictionEngine();
    ~PredictionEngine();

    /** The settings the plug-in's controls give: Room (seconds) how far back the prediction
        reaches, Start (milliseconds) the prediction delay, Focus (0 to 1) how much is taken out. */
    static Settings forControls (float focus, float roomSeconds, float startMs, bool listen, double sampleRate);
    /** Below 44.1 kHz the engine works at a whole multiple of the rate (workingRate()), raised
        and brought back down around it, so that its frame, hop, delay and reach last as long as
        at 48 kHz (a 2048-sample frame would last three times as long at 16 kHz); its latency is
        still latencySamples at the rate it is given. 1 from 44.1 kHz up. */
    static int rateFactor (double sampleRate) noexcept;
    static double workingRate (double sampleRate) noexcept { return sampleRate * rateFactor (sampleRate); }
    /** Tap steps of one frame each at working rates up to 48 kHz, more above. */
    static int tapSpacing (double sampleRate) noexcept;
    /** Frames begun once `samples` samples at `sampleRate` have gone in. */
    static std::int64_t framesAfter (std::int64_t samples, double sampleRate) noexcept
    {
        return samples * rateFactor (sampleRate) / hopSize;
    }

    /** Allocates for `channels` (at most 2 in the plug-in) and for up to maxTaps and maxDelay.
        Message thread or prepareToPlay. */
    void prepare (double sampleRate, int channels, const Settings& settings);
    /** Everything back to the start: rings, filters, statistics. Allocates nothing. */
    void reset() noexcept;
    /** The rings only (input, output, past frames): the filters learnt so far are kept, for a
        stream that resumes after a gap. Allocates nothing. */
    void restartStream() noexcept;

    /** Focus, Listen, taps and delay (clamped to what prepare allocated) for the next samples.
        A new delay starts the filters afresh; new taps keep what the filters share. Audio thread. */
    void setControls (float focus, int taps, int delay, bool listen) noexcept;

    /** Linked: every channel is predicted from the past of all the channels (each channel's taps
        side by side, one inverse correlation for them all, weighted by the channels' mean power),
        so that what one microphone heard of the room helps take it out of the other. Where the
        channels have little in common (two voices, a mix), a bin leans back on the channels'
        own predictions, which run beside the joint one, so that nothing of one channel reaches
        the other. The joint filters start afresh when linked, and when their taps change. Takes
        effect at the next frame; while learning or predicting offline, channels stay apart.
        Audio thread. */
    void setLinked (bool linked) noexcept { set.linked = linked; }

    /** Weights the frames by the voice's power as VoicePower estimates it (on) or by the power
        heard (off), from the next frame; switched on, the network starts from silence. The
        network is prepared either way. Audio thread. */
    void setLearntVoicePower (bool learnt) noexcept;
    /** The voice gain's exponent (see Settings::voiceGain; 0 off), from the next frame. Audio thread. */
    void setVoiceGain (float exponent) noexcept;
    bool learntVoicePower() const noexcept { return voicing; }

    /** The tail stage's Focus (0 to 1; 0 turns it off) and Room (seconds). Audio thread. */
    void setTail (float focus, float roomSeconds) noexcept;

    /** Replaces `numSamples` samples of each channel in place (at most the prepared channels). */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Offline (see OfflinePrediction.h): from now on each frame's bins go to `learner` instead of
        the filters, and the output is the input a frame late. Null: back to the live filters. */
    void learnInto (PredictionLearner* learner) noexcept { learning = learner; }
    /** Offline: from now on each frame is predicted with the filters learnt for its segment
        (counted from the last reset()), which the engine does not change. Null: back to the live
        filters. The filters must outlive their use. */
    void predictWith (const PredictionFilters* filters) noexcept { fixed = filters; }
    /** Offline and linked (two channels or more, Link on): each frame's bins of every channel go
        to `learner` as well, stacked (a joint learner made with jointLayout), weighted as the live
        linked engine weights them. Null: none. */
    void learnJointInto (PredictionLearner* learner) noexcept { jointLearning = learner; }
    /** Offline and linked, with predictWith's filters (each channel's own): each channel is also
        predicted from every channel's delayed frames with `filters`, learnt by a joint learner,
        and leans on its own prediction where the channels have little in common, as the live
        linked engine does. Null: the channels apart. The filters must outlive their use. */
    void predictJointWith (const PredictionFilters* filters) noexcept { jointFixed = filters; }
    /** The joint filters' layout for the prepared channels: per bin, every channel's taps
        together (allocates). */
    PredictionLayout jointLayout() const;

    /** Where bin `bin`'s filter lies in the per-channel layout, and how many taps it uses now. */
    using BinLayout = PredictionBinLayout;
    BinLayout binLayout (int bin) const noexcept { return { binTaps (bin), bins[(size_t) bin].offset }; }
    /** Every bin's layout as it stands, for a learner (allocates). */
    PredictionLayout layout() const;
    /** Floats in one channel's filters, every bin's. */
    int filterSize() const noexcept { return filterFloats; }

    const Settings& settings() const noexcept { return set; }
    /** The last frame's input power over its output power in channel 0, in dB (0 when quiet). */
    float frameReductionDb() const noexcept { return lastReductionDb; }
    /** Frames processed since prepare() or reset(). */
    std::int64_t frameCount() const noexcept { return frames; }

private:
    /** Each bin's lane in its group, in a layout of every bin. */
    void placeLanes (PredictionLayout& l) const noexcept;
    /** The offline filters' layout: one bin's taps, padded to whole vectors of eight. */
    struct Bin
    {
        int maxTaps = 0; // the most taps the bin's band may use
        int offset = 0;  // into a channel's filters
    };
    /** The live engine works on eight neighbouring bins of a band at once, one in each lane of a
        vector: each of a group's arrays holds eight floats (one per lane) per element. */
    static constexpr int lanes = 8;
    struct Group
    {
        int first = 0, count = 0; // its bins
        int maxTaps = 0;          // the most taps its band may use
        int pOffset = 0;          // where its P starts (in vectors of eight)
    };
    struct Channel
    {
        // Per group, lane by lane: the filter taps (maxTaps per group), the inverse correlation P
        // (Hermitian, kept as its upper triangle, column by column: P(i, j) at j (j + 1) / 2 + i),
        // and the last update of P, which is applied when the group is next updated, in the same
        // pass over P as that update's product, so that an update reads and writes P once:
        // P = (P - v v^H inv) scale. P is what is kept times a factor per lane.
        std::vector<float> gRe, gIm, pRe, pIm, vRe, vIm;
        std::vector<float> pendingInv, pendingScale;       // per group and lane (none: 0 and 1)
        std::vector<float> factor;                         // per group and lane
        std::vector<std::uint8_t> pending;                 // per group: 0 none waits, 1 one waits, 2 ... with a scale
        std::vector<float> pastRe, pastIm;                 // past frames, per group and lane (ring)
        std::vector<float> meanPower;                      // per group and lane
        std::vector<float> smoothPower, runMin, windowMin; // the steady floor's statistics, per bin
        std::vector<std::uint32_t> generation;             // per group: the filter generation it has
        std::vector<float> powerGain;                      // per bin: the voice's share of the power heard
        std::vector<float> predRe, predIm;                 // per bin: this frame's prediction, before its share
    };

    /** The joint form's state: one inverse correlation over every channel's taps, a filter per
        channel over them, laid out as a channel's own (P and v per group over the stacked taps,
        each channel's filter after the last's). */
    struct Joint
    {
        std::vector<float> gRe, gIm, vRe, vIm, pRe, pIm;
        std::vector<float> pendingInv, pendingScale, factor;
        std::vector<std::uint8_t> pending;
        std::vector<std::uint32_t> generation;
        std::vector<int> built; // per group: the stacked taps its state is for (0: none)
        std::vector<std::uint8_t>
            trusted;              // per group: the last frame trusted the joint prediction in none of its bins (0), some (1), all (2)
        std::vector<int> pOffset; // per group, in vectors of eight
        std::vector<float> crossRe, crossIm, powerA, powerB; // per bin: channels 0 and 1's running cross and own powers
        std::vector<float> spectra;                          // this frame's spectrum of each channel
        std::vector<float> taken;                            // per channel: re, then im, numBins + lanes each
        std::vector<float> trust;                            // offline: this frame's trust in it per bin (numBins + lanes)
        int stackedMax = 0;                                  // stacked taps per group at most (per lane vector)
    };

    void processWorking (float* const* channels, int numChannels, int numSamples) noexcept;
    float* analyseFrame (Channel& c) noexcept;
    void placeTaps() noexcept;
    void synthesiseFrame (Channel& c, int channel, bool first, float* spectrum, const float* takenRe, const float* takenIm) noexcept;
    void processFrame (Channel& c, bool first) noexcept;
    void processJointFrame (int channels) noexcept;
    void predictJointGroup (int channels, int group, bool update) noexcept;
    /** How far each bin of `group` trusts the joint prediction over its channel's own, 0 to 1
        (`trust`, eight), and whether that is in none of its bins (0), some (1) or all (2). */
    int jointTrust (int group, float* trust) const noexcept;
    void resetJointLane (int group, int lane, int stacked) noexcept;
    bool jointActive (int channels) const noexcept
    {
        return set.linked && channels >= 2 && channels <= maxJointChannels && learning == nullptr
            && (fixed == nullptr || jointFixed != nullptr) && ! joint.pOffset.empty();
    }
    /** Taps per channel in the joint form: the channels' together within what it allocated. */
    int jointTaps (int group, int channels) const noexcept;
    void resetGroup (Channel& c, int group, int taps) noexcept;
    void resetLane (Channel& c, int group, int lane, int taps) noexcept;
    void resizeGroup (Channel& c, int group, int from, int to) noexcept;
    void settleGroup (Channel& c, int group, int taps) noexcept;
    /** One group of bins of channel c's frame predicted: the frame gathered, the filters
        (offline, or live: updated on the group's turn, then predicting), the share taken.
        Without `own` it predicts nothing of its own (offline, linked, where the window's
        coherence gives the whole of it to the joint prediction). */
    void predictGroup (Channel& c, int channel, int group, const float* spectrum, bool update, bool own = true) noexcept;
    // Its steps, inlined into it (PredictionEngine.cpp).
    struct GroupFrame;
    inline void gatherGroup (Channel& c, int group, int taps, const float* spectrum, GroupFrame& f) noexcept;
    inline void offlineGroup (int channel, int group, int taps, const GroupFrame& f, float* outRe, float* outIm) noexcept;
    inline void updateFilters (Channel& c, int group, int taps, const GroupFrame& f) noexcept;
    inline void predictLive (Channel& c, int group, int taps, const GroupFrame& f, float* outRe, float* outIm) noexcept;
    /** One bin's prediction with offline filters `f` (the bin's taps at `offset` of a channel's),
        and the share of the frame's residual the live update would leave, from the frame's
        leverage x^H R^-1 x (none where negative: the filters hold no factor). */
    void predictFixed (const PredictionFilters& f, int offset, int channel, int taps, const float* xr, const float* xi, float re, float im,
                       float weight, float& predRe, float& predIm, float leverage) noexcept;
    /** Joint taps of bin `bin` per channel, with `channels` channels (0 where the bin is passed through). */
    int jointBinTaps (int bin, int channels) const noexcept;
    /** Offline and linked: every channel's bins of this frame, stacked, to the joint learner. */
    void learnJointFrame (int channels) noexcept;
    void trackSteadyFloor (Channel& c, const float* spectrum) noexcept;
    int binTaps (int bin) const noexcept;
    int groupTaps (int group) const noexcept { return binTaps (groups[(size_t) group].first); }
    /** Whether this frame goes through the tail stage: not while learning offline, and for one or
        two channels, as the classic engine takes. */
    bool tailStage() const noexcept { return tailRunning && learning == nullptr && frameChannels <= 2; }

    Settings set;
    double rate = 48000.0; // the working rate
    // Below 44.1 kHz: the rate change around the engine and a block of each channel at the
    // working rate.
    int rateChange = 1;
    IntegerResampler resampler;
    static constexpr int resampleBlock = 256;
    std::vector<std::vector<float>> workingBlock;
    std::vector<float*> workingPointers;
    struct RateRings // per channel: the input a latency ago, the working input a frame ago
    {
        std::vector<float> input, workingInput, heard, taken;
        int inputPos = 0, workingPos = 0;
    };
    std::vector<RateRings> rateRings;
    float weightFloor = 1.0e-3f; // the power weight's floor, as a fraction of the mean
    float steadyFloor = 0.63f;   // the steady floor at the current Focus, as a power ratio
    float voiceGainFloor = 0.5f; // the voice gain's floor, as an amplitude
    std::vector<Bin> bins;
    std::vector<Group> groups;
    int pFloats = 0; // a channel's P, per part
    int filterFloats = 0;
    PredictionLearner* learning = nullptr;
    const PredictionFilters* fixed = nullptr;
    int splitBin = 0, topBin = 0; // first bin with highTaps, first bin passed through
    int spacing = 1;              // frames per tap step
    int stride = 0;               // frames kept per bin
    int pastSlot = 0;             // where the current frame goes in the rings of past frames
    int activeTaps = 0, activeHighTaps = 0;
    std::uint32_t filterGeneration = 0;
    std::int64_t frames = 0;
    float meanRate = 0.0f; // the running mean power's step
    float linkRate = 0.0f; // ... and the channels' coherence's (over linkSeconds)
    static constexpr double linkSeconds = 4.0;
    bool jointRunning = false;                   // the last frame was linked
    std::int64_t linkedFrames = 0;               // frames since it was linked
    int minWindowFrames = 1, minWindowCount = 0; // the steady floor's sub-window
    float lastReductionDb = 0.0f;
    std::vector<Channel> channelStates;
    StftFramer framer;
    const StftFramer::Window window = StftFramer::sqrtHannInDouble();
    std::vector<float> xRe, xIm;             // one bin's delayed frames (zeros past its taps)
    std::vector<float> stackedRe, stackedIm; // ... every channel's, stacked
    PredictionLearner* jointLearning = nullptr;
    const PredictionFilters* jointFixed = nullptr;
    std::vector<int> jointOffset; // per bin: its joint filter's place in a channel's joint filters
    int jointFilterFloats = 0;
    std::array<std::vector<float>, 2> takenBy; // this frame's prediction times its share, per bin (re, im)
    std::array<int, maxTaps> tapSlots {};      // where each tap's frame lies in the rings of past frames
    Joint joint;
    static constexpr int maxStacked = maxStackedTaps; // the joint form's taps, every channel's together
    static constexpr int maxJointChannels = maxChannels;
    std::unique_ptr<RealTransform> transform;
    std::unique_ptr<ClassicEngine> tail;
    std::unique_ptr<VoicePower> voicePower; // prepared always
    bool voicing = false;                   // the frames weighted by it
    bool tailRunning = false;
    int frameChannels = 1;         // channels in the frame being processed
    std::vector<float> frameInput; // the frame's input spectrum, while the tail stage runs
};
} // namespace dsp
