// SPDX-License-Identifier: MIT
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

/** The per-user preferences every plug-in of the family shares ("Zarnet Works/Plugins.settings"):
    light or dark look, pop-up help, true-peak metering, window scale.

    Nothing holds the file open: every access opens it, reads or sets one key, saves at once and
    closes it, so a choice made in one instance is seen by the others at their next read. Reading
    never creates the file. Message thread, apart from the reads named below. */
namespace family
{
inline constexpr const char* sharedFolder = "Zarnet Works";
inline constexpr const char* sharedApplication = "Plugins";

/** The options every preferences file of the family is opened with. */
juce::PropertiesFile::Options preferencesOptions (const juce::String& folderName, const juce::String& applicationName);

/** Where a preferences file lives. On Linux that is the user's settings folder (~/.config), where
    Linux users look for settings; elsewhere the framework's own placement for the options. */
juce::File preferencesFile (const juce::PropertiesFile::Options& options);

/** Opens a preferences file read-write (it is written only if something is set). */
std::unique_ptr<juce::PropertiesFile> openPreferences (const juce::PropertiesFile::Options& options);

/** Sets one key and saves at once; a failed save is ignored. */
void writePreference (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value);

juce::PropertiesFile::Options helpSettingsOptions();
juce::PropertiesFile::Options meterSettingsOptions();

/** The shared "truePeak" key, false when absent. Reads the file at every call (any thread: also
    called from prepareToPlay). */
bool truePeakPreferred();

/** The shared "scale" key: the window's size against its design size, 0.7 to 2.5 (1 when
    absent). Text that is no finite number reads as 0, and so as 0.7. */
double windowScale();

/** The shared "help" key, true when absent; the file is read at most once per 500 ms. */
bool helpOn();

/** The clock helpOn caches against; tests replace it. Returns the previous clock. */
std::function<std::uint32_t()> setHelpClock (std::function<std::uint32_t()> clock);

/** Forgets helpOn's cached value (for tests and after this process writes "help"). */
void resetHelpCache();

/** The dark-mode default of a new instance: the shared "darkMode", else the legacy file's, else false. */
bool darkModeDefault();
} // namespace family
