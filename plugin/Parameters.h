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

/** Every ID in the host's parameter order. */
inline constexpr const char* all[] = { amount, room, start, trim, listen, inGain, gainMatch, bypass };

/** Version hint of every parameter. */
inline constexpr int version = 1;
} // namespace ID

/** The eight parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
