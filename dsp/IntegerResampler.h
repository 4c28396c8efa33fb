// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <vector>

namespace dsp
{

/** A rate raised by a whole factor and brought back down, around an engine that works at the
    higher rate: linear-phase windowed-sinc filters (a Kaiser window, the cut at the lower rate's
    Nyquist frequency, about 80 dB down from 0.52 of the lower rate), the same filter up and down.
    Up, each sample of the lower rate gives `factor` samples; down, every `factor` samples give
    one, taken `extraDelay` samples of the higher rate later than the filters alone would, so that
    the pair and the engine between them can add up to a whole number of samples of the lower
    rate. prepare() allocates; everything else allocates nothing and takes no lock. */
class IntegerResampler
{
public:
    /** Half the filter's length, in samples of the lower rate. */
    static constexpr int halfLength = 64;

    void prepare (int factor, int channels, int extraDelay);
    /** Both filters' memories back to silence. */
    void reset() noexcept;

    int factor() const noexcept { return by; }
    /** What the two filters delay the signal by, in samples of the higher rate. */
    int filterDelay() const noexcept { return 2 * halfLength * by; }

    /** `n` samples of `channel` at the lower rate to n * factor() at the higher. */
    void up (int channel, const float* in, int n, float* out) noexcept;
    /** n * factor() samples of `channel` at the higher rate to `n` at the lower. */
    void down (int channel, const float* in, int n, float* out) noexcept;

private:
    struct Ring // a power-of-two ring written twice, so that any window of it lies in one piece
    {
        std::vector<float> data;
        int mask = 0, pos = 0;
        void push (float x) noexcept
        {
            data[(std::size_t) pos] = data[(std::size_t) (pos + mask + 1)] = x;
            pos = (pos + 1) & mask;
        }
        /** The `length` newest samples but `skip`, oldest first. */
        const float* window (int length, int skip) const noexcept { return data.data() + ((pos - skip - length) & mask); }
    };
    int by = 1, taps = 0, delay = 0;
    std::vector<float> filter;              // taps: symmetric, unity gain at 0 Hz
    std::vector<std::vector<float>> phases; // up: per phase, the filter's taps reversed, times the factor
    std::vector<Ring> upRings, downRings;   // per channel
};
} // namespace dsp
