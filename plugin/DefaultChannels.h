// SPDX-License-Identifier: MIT
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The buses' default layout: mono, but stereo in the stereo LV2 plug-in, since LV2 hosts see the
    default layout's ports only. The one part of the product compiled per plug-in. */
juce::AudioChannelSet defaultChannels();
