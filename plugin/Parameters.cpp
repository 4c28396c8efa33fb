// SPDX-License-Identifier: MIT
#include "plugin/Parameters.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> parameterFor (const core::ParameterEntry& p)
{
    const juce::ParameterID id { p.id, p.versionHint };
    switch (p.kind)
    {
        // A toggle starts on only when its default is above 0.5, so 1 gives true and 0.5 itself
        // gives false.
        case core::ParameterEntry::Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f);
        // The default is an index into the choices, counted from 0 and cut to a whole number: 2.0
        // picks the third.
        case core::ParameterEntry::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (id, p.name, juce::StringArray (p.choices, p.numChoices),
                                                                 (int) p.defaultValue);
        case core::ParameterEntry::Kind::number:
            // Leaves the switch for the float parameter below, the function's last return.
            break;
    }
    return std::make_unique<juce::AudioParameterFloat> (id, p.name, p.range(), p.defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (p.unit));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Ownership of each new parameter passes straight to the layout.
    for (const auto& p : core::parameterTable)
        layout.add (parameterFor (p));
    return layout;
}
