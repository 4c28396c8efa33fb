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
/** With the prediction engine: each frame weighted by the power heard (0, "Observed") or by the
    voice's power as a small network trained on voices in rooms estimates it (1, "Learnt", the
    default). A state block from before it had any weights by the power heard. */
inline constexpr const char* voicePower = "voicePower";

/** The first eight IDs in the host's parameter order. A state block that lacks one of them keeps
    its current value; the engine, which came later, comes last, and a block from before it had
    any says the classic engine; Link, later still, comes after it, and the voice power last. */
inline constexpr const char* all[] = { amount, room, start, trim, listen, inGain, gainMatch, bypass };

/** Version hint of every parameter but the later three, of the engine, of Link and of the voice power. */
inline constexpr int version = 1, engineVersion = 2, linkVersion = 3, voicePowerVersion = 4;

/** The engine choice's names, in the order of its values, as the editor and the host show them. */
inline constexpr const char* engineNames[] = { "Classic", "Predict" };
/** The voice power's names, in the order of its values. */
inline constexpr const char* voicePowerNames[] = { "Observed", "Learnt" };
/** A new instance's voice power: on the voices no setting was tuned on, the learnt power does
    better than the power heard on every measure in every room measured (docs/engines.md). */
inline constexpr int voicePowerDefault = 1;
} // namespace ID

/** The eleven parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
