// SPDX-License-Identifier: MIT
// The processor's window, in the scaling frame the family's plug-ins share.
#include "family/gui/ScalingEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/editor/PluginEditor.h"

juce::AudioProcessorEditor* LumAudioProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<LumAudioProcessorEditor> (*this));
}
