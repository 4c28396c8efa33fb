// SPDX-License-Identifier: MIT
#pragma once

#include "plugin/core/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The eleven parameters in host order, made from the table (core::parameterTable). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
