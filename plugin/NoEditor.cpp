// SPDX-License-Identifier: MIT
// The processor in programs that open no window: it has no editor to offer.
#include "plugin/PluginProcessor.h"

juce::AudioProcessorEditor* LumAudioProcessor::createEditor() { return nullptr; }
bool LumAudioProcessor::hasEditor() const { return false; }
