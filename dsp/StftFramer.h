// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace dsp
{
/** The framing both engines take their audio in: frames of 2048 samples every 512 (hop), square-
    root Hann windows for analysis and synthesis, overlap-add. Each channel has an input ring
    holding the last frame's samples and an output ring the frames' windowed results are added
    into; a sample put in comes out of the output ring a whole frame later (the latency).

    Frames fall every hopSize samples from the first, and the rings are one frame long, so a run
    of samples up to the next frame (nextRun) never wraps around them: a caller moves samples in
    and out through input() and output() in straight runs, then advances. No allocation after
    prepare. */
class StftFramer
{
public:
    static constexpr int frameSize = 2048, hopSize = 512;
    using Window = std::array<float, frameSize>;

    /** The window, sqrt (0.5 - 0.5 cos (2 pi i / frameSize)), computed in single precision (as the
        classic engine has it) or in double and rounded (as the prediction engine has it). About
        half their values differ in the last bit; each engine keeps its own, so that renders stay
        the same bytes. */
    static Window sqrtHannInFloat() noexcept
    {
        Window w {};
        for (int i = 0; i < frameSize; ++i)
        {
            const auto c = std::cos ((float) i * 6.2831855f * (1.0f / 2048.0f));
            w[(size_t) i] = std::sqrt (c * -0.5f + 0.5f);
        }
        return w;
    }

    static Window sqrtHannInDouble() noexcept
    {
        Window w {};
        for (int i = 0; i < frameSize; ++i)
            w[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * i / frameSize));
        return w;
    }

    /** Rings for `channels`, silent. */
    void prepare (int channels)
    {
        inputs.assign ((size_t) std::max (channels, 0), std::vector<float> (frameSize, 0.0f));
        outputs.assign (inputs.size(), std::vector<float> (frameSize, 0.0f));
        writePos = hopCounter = 0;
    }

    /** Silent rings, the next frame a hop away: as after prepare. */
    void clear() noexcept
    {
        for (auto* rings : { &inputs, &outputs })
            for (auto& r : *rings)
                std::fill (r.begin(), r.end(), 0.0f);
        writePos = hopCounter = 0;
    }

    bool isPrepared() const noexcept { return ! inputs.empty(); }
    int channels() const noexcept { return (int) inputs.size(); }

    /** How many of `available` samples go in before the next frame is due. */
    int nextRun (int available) const noexcept { return std::min (available, hopSize - hopCounter); }

    /** Channel k's rings where the next samples go in and come out. */
    float* input (int k) noexcept { return inputs[(size_t) k].data() + writePos; }
    float* output (int k) noexcept { return outputs[(size_t) k].data() + writePos; }

    /** After `run` samples (at most nextRun) of every channel: true where a frame is now due. */
    bool advance (int run) noexcept
    {
        writePos = (writePos + run) & (frameSize - 1);
        hopCounter += run;
        if (hopCounter < hopSize)
            return false;
        hopCounter = 0;
        return true;
    }

    /** Channel k's last frame, oldest sample first, windowed, into `frame` (frameSize samples). */
    void analyse (int k, const Window& window, float* frame) const noexcept
    {
        // The ring from writePos on, as two straight runs (the wrap never falls inside a loop).
        const auto& in = inputs[(size_t) k];
        const int wrap = frameSize - writePos;
        for (int m = 0; m < wrap; ++m)
            frame[m] = in[(size_t) (writePos + m)] * window[(size_t) m];
        for (int m = wrap; m < frameSize; ++m)
            frame[m] = in[(size_t) (m - wrap)] * window[(size_t) m];
    }

    /** Adds a frame's result, windowed and scaled, into channel k's output ring. */
    void synthesise (int k, const Window& window, const float* result, float scale) noexcept
    {
        auto& out = outputs[(size_t) k];
        const int wrap = frameSize - writePos;
        for (int m = 0; m < wrap; ++m)
            out[(size_t) (writePos + m)] += (result[m] * window[(size_t) m]) * scale;
        for (int m = wrap; m < frameSize; ++m)
            out[(size_t) (m - wrap)] += (result[m] * window[(size_t) m]) * scale;
    }

    /** Channel k's whole input ring (for tests). */
    const std::vector<float>& inputRing (int k) const noexcept { return inputs[(size_t) k]; }

private:
    std::vector<std::vector<float>> inputs, outputs;
    int writePos = 0, hopCounter = 0;
};
} // namespace dsp
