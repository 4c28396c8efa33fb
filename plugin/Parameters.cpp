// SPDX-License-Identifier: MIT
#include "plugin/Parameters.h"

#include <iterator>

namespace
{
std::unique_ptr<juce::RangedAudioParameter> floatParam (const char* id, const char* name, juce::NormalisableRange<float> range,
                                                        float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, ID::version }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::RangedAudioParameter> boolParam (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, ID::version }, name, false);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParam (ID::amount, "Focus", { 0.0f, 100.0f, 0.1f, 1.0f }, 50.0f, "%"),
                // A skew below 1 gives short rooms, where voices usually sit, more travel.
                floatParam (ID::room, "Room", { 0.2f, 3.0f, 0.01f, 0.6f }, 0.7f, "s"),
                floatParam (ID::start, "Start", { 20.0f, 300.0f, 1.0f, 1.0f }, 130.0f, "ms"),
                floatParam (ID::trim, "Output", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB"), boolParam (ID::listen, "Listen"),
                floatParam (ID::inGain, "Input Gain", { -24.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB"), boolParam (ID::gainMatch, "Gain Match"),
                boolParam (ID::bypass, "Bypass"),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ID::engine, ID::engineVersion }, "Engine",
                                                              juce::StringArray (ID::engineNames, (int) std::size (ID::engineNames)), 0),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ID::link, ID::linkVersion }, "Link", true),
                std::make_unique<juce::AudioParameterChoice> (
                    juce::ParameterID { ID::voicePower, ID::voicePowerVersion }, "Voice Power",
                    juce::StringArray (ID::voicePowerNames, (int) std::size (ID::voicePowerNames)), ID::voicePowerDefault));
    return layout;
}
