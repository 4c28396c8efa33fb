// SPDX-License-Identifier: MIT
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LumAudioProcessor;

/** The plug-in window's content. */
class LumAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit LumAudioProcessorEditor (LumAudioProcessor&);
};
