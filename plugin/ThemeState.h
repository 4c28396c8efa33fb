// SPDX-License-Identifier: MIT
#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The instance's light or dark look: the "darkMode" property of the processor's state tree
    (saved with the host project) once the user has switched, else a default taken from the shared
    preferences when the processor was created. Message thread, apart from construction. */
class ThemeState
{
public:
    ThemeState (juce::ValueTree& stateTree, bool defaultIsDark);

    bool isDark() const;

    /** The theme switch: flips the look in the state tree, makes it this instance's default and
        the default of instances created from now on. */
    void toggle();

    /** The options every preferences file of the family is opened with. */
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

    juce::ValueTree& tree;
    bool defaultDark;
};
