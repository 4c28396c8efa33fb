// SPDX-License-Identifier: MIT
#include "plugin/ThemeState.h"

#include "family/Preferences.h"

namespace
{
const juce::Identifier darkModeKey { "darkMode" };
}

// Only a reference to the tree is kept, so the caller's tree must outlive this object.
ThemeState::ThemeState (juce::ValueTree& stateTree, bool defaultIsDark) : tree (stateTree), defaultDark (defaultIsDark) {}

bool ThemeState::isDark() const { return tree.hasProperty (darkModeKey) ? (bool) tree.getProperty (darkModeKey) : defaultDark; }

void ThemeState::toggle()
{
    const bool dark = ! isDark();
    // The null undo manager keeps the switch out of any undo history.
    tree.setProperty (darkModeKey, dark, nullptr);
    // isDark falls back to this value, so the choice holds even if the tree later loses the
    // property.
    defaultDark = dark;
    family::writePreference (options (family::sharedFolder, family::sharedApplication), darkModeKey.toString(), dark);
}

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    return family::preferencesOptions (folderName, applicationName);
}
