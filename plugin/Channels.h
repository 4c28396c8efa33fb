// SPDX-License-Identifier: MIT
#pragma once

// Setting the processor up as a host does, for the tools, tests and benchmarks that play it
// themselves.

#include <juce_audio_processors/juce_audio_processors.h>

/** `processor` with `channels` in and out: mono for one, stereo otherwise (the layouts the plug-in
    takes). False where it refuses them. Before prepareToPlay. */
inline bool useChannels (juce::AudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

/** `processor` as a host starts it: its channels, then the rate and block size, then prepareToPlay.
    False (and not prepared) where it refuses the channels. */
inline bool prepareToPlayAs (juce::AudioProcessor& processor, int channels, double rate, int block)
{
    if (! useChannels (processor, channels))
        return false;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    return true;
}
