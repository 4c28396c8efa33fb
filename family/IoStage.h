// SPDX-License-Identifier: MIT
#pragma once

#include "Decibels.h"
#include "TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct IoStageProbe; // tests

namespace family
{
/** The family's gain stage around an engine: input gain, output gain, gain match, a bypass that
    stays in time with the host's delay compensation, and two meter taps.

    Threads: prepare and processBlock run on the audio thread (never at the same time); the
    editor reads matchReadout, truePeakOn and the taps (see MeterTap) without locks. */
class IoStage
{
public:
    /** Loudness-weighted power in the manner of BS.1770's K-weighting: a high shelf, then a
        high-pass, in double precision, with filter state carried between blocks. */
    class Weigher
    {
    public:
        /** Mean square of the filtered first two channels of `block` (channels averaged). */
        double power (const juce::AudioBuffer<float>& block, double sampleRate) noexcept;
        void reset() noexcept;

    private:
        struct Biquad
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
            // b1 - a1 b0 and b2 - a2 b0: with them the state follows from the input and the
            // state alone, not through the output, which shortens the chain each sample waits on.
            double c1 = 0.0, c2 = 0.0;
            std::array<double, 2> z1 {}, z2 {};

            /** One sample through the filter with state z1, z2: T is double, or one channel
                per lane of a vector of them. */
            template <typename T>
            T step (T x, T& s1, T& s2) const noexcept
            {
                const T y = b0 * x + s1;
                const T t = c1 * x + s2;
                s2 = c2 * x - a2 * s1;
                s1 = t - a1 * s1;
                return y;
            }

            double process (double x, size_t c) noexcept { return step (x, z1[c], z2[c]); }
        };
        void design (double sampleRate) noexcept;

        Biquad shelf, highPass;
        double cachedRate = 0.0;
    };

    /** An accumulator the audio thread fills block by block and a meter empties about thirty
        times a second by exchanging each field with 0. Every field is combined atomically, so
        no block is lost or counted in two readings. */
    struct MeterTap
    {
        std::array<std::atomic<float>, 2> peak { 0.0f, 0.0f };
        std::array<std::atomic<float>, 2> sumSquares { 0.0f, 0.0f };
        std::atomic<std::int32_t> sampleCount { 0 };
        std::atomic<std::int32_t> channels { 2 };
        std::atomic<bool> clip { false };
        std::array<std::int32_t, 2> flatRun { 0, 0 }; // audio thread only
        std::array<TruePeak, 2> detector;             // audio thread only

        /** Past this many samples without a reader, count and sum are halved together (their
            mean, the RMS, stays) so that neither overflows nor loses precision. */
        static constexpr std::int32_t maxSamples = 1 << 22;
    };

    /** Where the stage reads its parameters' values (as the host holds them, in their units);
        absent ones (null) count as off, gains as 0 dB. */
    struct Controls
    {
        std::atomic<float>* inGain = nullptr;
        std::atomic<float>* outGain = nullptr;
        std::atomic<float>* gainMatch = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* listen = nullptr;
    };

    explicit IoStage (const Controls& controls);

    /** Before the engine's own prepare. */
    void prepare (double newSampleRate);

    /** One host block: `view` addresses the main bus channels of `buffer`; `engine (buffer, midi)`
        processes the whole buffer in place; `latency` is the engine's latency in samples. */
    template <typename Engine>
    void processBlock (juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int latency,
                       Engine&& engine);

    void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& block) noexcept;

    /** Gain-match correction in dB as shown by the editor: the correction while applied, else 0. */
    std::atomic<float> matchReadout { 0.0f };
    MeterTap inTap, outTap;
    std::atomic<bool> truePeakOn { false };

private:
    friend struct ::IoStageProbe;

    static bool isOn (const std::atomic<float>* p) noexcept { return p != nullptr && p->load() > 0.5f; }
    static float gainOf (const std::atomic<float>* p) noexcept { return p != nullptr ? dbToGain (p->load()) : 1.0f; }

    /** Ramps every channel of `view` from `previous` to `target`; leaves it alone at unity. */
    static void ramp (juce::AudioBuffer<float>& view, float& previous, float& target) noexcept;
    float delayed (int channel, std::uint16_t writeStart, int delay, int i) const noexcept
    {
        return inputDelay[(size_t) channel][(std::uint16_t) (writeStart - delay + i)];
    }

    // The block chain around the engine.
    struct Block
    {
        enum class Route
        {
            engineOnly,
            bypassed,
            full
        } route;
        std::uint16_t writeStart; // ring position of the block's first sample
        int delay;                // the engine's latency, as the bypass delays by it
        bool bypassOn;
    };
    Block beginBlock (juce::AudioBuffer<float>& view, int latency) noexcept;
    void inputSide (juce::AudioBuffer<float>& view) noexcept;
    void outputSide (juce::AudioBuffer<float>& view, const Block& block) noexcept;

    double sampleRate = 44100.0;
    std::atomic<float>* inGainParam = nullptr;
    std::atomic<float>* outGainParam = nullptr;
    std::atomic<float>* gainMatchParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* listenParam = nullptr;
    double inPower = 0.0;
    double outPower = 0.0;
    bool matchPrimed = false;
    float matchDb = 0.0f;
    float inGainPrev = 1.0f;
    float outGainPrev = 1.0f;
    std::array<std::vector<float>, 2> inputDelay;
    std::uint16_t inputDelayPos = 0;
    float bypassMix = 0.0f;
    Weigher preWeigher, postWeigher;
    double pendingInPower = 0.0; // this block's input power, from before the input gain to after the engine
};

template <typename Engine>
void IoStage::processBlock (juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int latency,
                            Engine&& engine)
{
    const auto block = beginBlock (view, latency);
    if (block.route == Block::Route::bypassed)
        return;
    if (block.route == Block::Route::full)
        inputSide (view);
    engine (buffer, midi);
    if (block.route == Block::Route::full)
        outputSide (view, block);
}
} // namespace family
