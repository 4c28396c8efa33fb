// SPDX-License-Identifier: MIT
#pragma once

// The room estimate of a whole file, for the command-line tools.

#include "RenderInput.h"
#include "plugin/RoomEstimator.h"

#include <optional>

struct FileRoomEstimate
{
    std::optional<float> seconds; // empty where the file holds too little decaying sound to be sure
    juce::String why;             // then, why
    float roomToUse = 0.0f;       // Room for a tool that must choose one all the same
};

/** Reads all of `file` through the room estimator. Throws InputError where the file cannot be read. */
inline FileRoomEstimate estimateRoom (const juce::File& file)
{
    juce::StringArray warnings;
    auto input = RenderInput::open (file, warnings);
    RoomEstimator estimator;
    estimator.prepare (input->sampleRate);
    juce::AudioBuffer<float> buffer (input->channels, 4096);
    juce::int64 frames = 0;
    float peak = 0.0f;
    for (int n; (n = input->read (buffer, 0, buffer.getNumSamples())) > 0;)
    {
        estimator.process (buffer.getArrayOfReadPointers(), input->channels, n);
        peak = std::max (peak, buffer.getMagnitude (0, n));
        frames += n;
    }
    const float guess = estimator.roomToUse();
    if (estimator.isConfident())
        return { estimator.estimateSeconds(), {}, guess };
    const auto seconds = (double) frames / input->sampleRate;
    if (peak < 1.0e-4f)
        return { std::nullopt, "silent", guess };
    if (estimator.decaysHeard() < RoomEstimator::minDecaysForConfidence)
        return { std::nullopt, juce::String (estimator.decaysHeard()) + " free decays heard in " + juce::String (seconds, 1)
                                   + " s, " + juce::String (RoomEstimator::minDecaysForConfidence) + " needed",
                 guess };
    return { std::nullopt, juce::String (estimator.decaysHeard()) + " free decays heard in " + juce::String (seconds, 1)
                               + " s, too far apart to agree on one room",
             guess };
}
