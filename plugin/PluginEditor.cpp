// SPDX-License-Identifier: MIT
#include "PluginEditor.h"
#include "PluginProcessor.h"

// JUCE's generic editor builds the controls from the processor's own parameters.
LumAudioProcessorEditor::LumAudioProcessorEditor (LumAudioProcessor& p)
    : juce::GenericAudioProcessorEditor (p)
{
}
