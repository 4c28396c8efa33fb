// SPDX-License-Identifier: MIT
// The stereo LV2 plug-in's default layout.
#define QUELM_STEREO_DEFAULT 1
#include "plugin/formats/DefaultChannels.cpp"
