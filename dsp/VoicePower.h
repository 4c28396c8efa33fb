// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dsp
{

/** The voice's power in each bin of a frame, learnt: a small recurrent network, trained on
    voices in simulated rooms (tools/voicepower/train.py), estimates frame by frame from the
    reverberant spectrum how much of each band's power is the direct sound and the early
    reflections. The prediction engine can weight its frames by that instead of by the power
    heard.

    The network: the log power of `bands` mel-spaced bands up to 12 kHz, normalised; a GRU (of
    as many units as the weights say, up to `mostHidden`); a linear layer to a log gain per band, at most 0; the gains interpolated in log
    between the bands' centres to every bin (1 above the top band), never below `leastGain`. It
    sees only the frame and those before it.

    load() and prepare() allocate; reset() and process() allocate nothing, take no lock and touch
    no file. One instance per stream, channels apart. */
class VoicePower
{
public:
    static constexpr int bands = 40, mostHidden = 128;
    static constexpr int frameSize = 2048, numBins = frameSize / 2 + 1;
    /** The least power gain given: below it, the first network's gains gave recorded voices'
        direct sound the weights of tails, and the filters cancelled the voice in short rooms
        (docs/engines.md, the learnt voice power). */
    static constexpr float leastGain = 0.1f;

    /** The weights the build carries (dsp/voicepower/voice-power.weights). */
    static const std::vector<float>& builtIn();

    /** Reads weights in the training script's format; false (and not loaded) where `data` is not
        such a file. */
    bool load (const void* data, std::size_t size);
    bool isLoaded() const noexcept { return ! outBias.empty(); }
    /** The GRU's units, as the weights loaded have them. */
    int hiddenUnits() const noexcept { return hidden; }

    /** Channels' state and the bands' bins at `sampleRate`; needs load(). */
    void prepare (double sampleRate, int channels);
    /** Every channel's memory back to silence. */
    void reset() noexcept;

    /** One frame of `channel`: its spectrum (numBins interleaved real and imaginary parts, as the
        engines' transform gives them) in, each bin's power gain (0 to 1) out. */
    void process (int channel, const float* spectrum, float* gains) noexcept;

private:
    std::vector<float> edgesHz, featureMean, featureScale;         // bands + 1, bands, bands (1 / deviation)
    std::vector<float> inWeights, stateWeights, inBias, stateBias; // GRU, gates r, z, n
    std::vector<float> outWeights, outBias;
    std::vector<int> bandFirst, bandEnd;   // each band's bins
    std::vector<int> binBand;              // the band centre below each bin (-1 before the first)
    std::vector<float> binFraction;        // how far towards the next centre
    int topBin = numBins;                  // bins from here on keep all their power
    std::vector<std::vector<float>> state; // per channel: the GRU's state
    std::array<float, bands> features {}, logGain {};
    std::array<float, 3 * mostHidden> fromInput {}, fromState {};
    int hidden = 0;
};
} // namespace dsp
