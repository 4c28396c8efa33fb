// SPDX-License-Identifier: MIT
#include "plugin/DefaultChannels.h"

#ifndef QUELM_STEREO_DEFAULT
 // Fallback for a build that has not defined it: defaultChannels() then returns mono.
 #define QUELM_STEREO_DEFAULT 0
#endif

juce::AudioChannelSet defaultChannels() { return QUELM_STEREO_DEFAULT ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono(); }
