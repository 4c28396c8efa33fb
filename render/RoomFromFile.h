// SPDX-License-Identifier: MIT
#pragma once

// The room estimate of a whole recording (a file or samples in memory), for the command-line tools
// and the Python module.

#include "RenderInput.h"
#include "dsp/RoomEstimator.h"

#include <functional>
#include <optional>

namespace render
{

struct FileRoomEstimate
{
    std::optional<float> seconds; // empty where the recording holds too little decaying sound to be sure
    juce::String why;             // then, why
    float roomToUse = 0.0f;       // Room for a tool that must choose one all the same
    int decays = 0;               // free decays heard
};

/** Reads a whole recording through the room estimator: `read` fills the buffer's channels from 0
    with up to its length of samples and returns how many (0 at the end). */
inline FileRoomEstimate estimateRoom (const std::function<int (juce::AudioBuffer<float>&)>& read, double sampleRate, int channels)
{
    dsp::RoomEstimator estimator;
    estimator.prepare (sampleRate);
    juce::AudioBuffer<float> buffer (channels, 4096);
    juce::int64 frames = 0;
    float peak = 0.0f;
    for (int n; (n = read (buffer)) > 0;)
    {
        estimator.process (buffer.getArrayOfReadPointers(), channels, n);
        peak = std::max (peak, buffer.getMagnitude (0, n));
        frames += n;
    }
    const float guess = estimator.roomToUse();
    const int decays = estimator.decaysHeard();
    if (estimator.isConfident())
        return { estimator.estimateSeconds(), {}, guess, decays };
    const auto seconds = (double) frames / sampleRate;
    if (peak < 1.0e-4f)
        return { std::nullopt, "silent", guess, decays };
    if (decays < dsp::RoomEstimator::minDecaysForConfidence)
        return { std::nullopt,
                 juce::String (decays) + " free decays heard in " + juce::String (seconds, 1) + " s, "
                     + juce::String (dsp::RoomEstimator::minDecaysForConfidence) + " needed",
                 guess, decays };
    return { std::nullopt,
             juce::String (decays) + " free decays heard in " + juce::String (seconds, 1) + " s, too far apart to agree on one room", guess,
             decays };
}

/** The same for a file. Throws InputError where the file cannot be read. */
inline FileRoomEstimate estimateRoom (const juce::File& file)
{
    juce::StringArray warnings;
    auto input = RenderInput::open (file, warnings);
    return estimateRoom ([&] (juce::AudioBuffer<float>& buffer) { return input->read (buffer, 0, buffer.getNumSamples()); },
                         input->sampleRate, input->channels);
}
} // namespace render
