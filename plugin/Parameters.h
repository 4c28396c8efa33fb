// SPDX-License-Identifier: MIT
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Parameter IDs. Hosts store parameters by a hash of these strings, so they never change. */
namespace ID
{
inline constexpr const char* amount = "amount";
inline constexpr const char* room = "room";
inline constexpr const char* start = "start";
inline constexpr const char* trim = "trim";
inline constexpr const char* listen = "listen";
inline constexpr const char* inGain = "inGain";
inline constexpr const char* gainMatch = "gainMatch";
inline constexpr const char* bypass = "bypass";
/** Which engine takes the room out: 0 the classic one (the default), 1 the prediction engine. */
inline constexpr const char* engine = "engine";
/** Stereo, with the prediction engine: each channel predicted from both channels' past (on, the
    default) or each from its own (off). A state block from before it had any plays apart. */
inline constexpr const char* link = "link";

/** The first eight IDs in the host's parameter order. A state block that lacks one of them keeps
    its current value; the engine, which came later, comes last, and a block from before it had
    any says the classic engine; Link, later still, comes after it. */
inline constexpr const char* all[] = { amount, room, start, trim, listen, inGain, gainMatch, bypass };

/** Version hint of every parameter but the engine and Link, of the engine, and of Link. */
inline constexpr int version = 1, engineVersion = 2, linkVersion = 3;

/** The engine choice's names, in the order of its values, as the editor and the host show them. */
inline constexpr const char* engineNames[] = { "Classic", "Predict" };
} // namespace ID

/** The ten parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
