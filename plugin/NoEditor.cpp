// SPDX-License-Identifier: MIT
// The processor in programs that open no window (the renderer, the module, the tools, the tests of
// the processor): none is ever asked for, and none is linked.
#include "plugin/PluginProcessor.h"

juce::AudioProcessorEditor* LumAudioProcessor::createEditor() { return nullptr; }
