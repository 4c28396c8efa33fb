// SPDX-License-Identifier: MIT
// libFuzzer: arbitrary contents of the shared and legacy preferences files. Reading must give
// values, writing must leave a well-formed file behind.

#include "FuzzSupport.h"
#include "family/Preferences.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
juce::File shared, legacy;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    shared = family::preferencesFile (family::helpSettingsOptions());
    legacy = family::preferencesFile (family::preferencesOptions ("Tolva", "Tolva"));
    shared.getParentDirectory().createDirectory();
    legacy.getParentDirectory().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    shared.replaceWithData (data, size);
    legacy.replaceWithData (data, size / 2);

    family::resetHelpCache();
    (void) family::helpOn();
    (void) family::truePeakPreferred();
    (void) family::darkModeDefault();
    if (const auto s = family::windowScale(); ! (s >= 0.7 && s <= 2.5))
        std::abort();

    family::writePreference (family::meterSettingsOptions(), "truePeak", true);
    if (! family::truePeakPreferred())
        std::abort(); // the write must have produced a file that reads back
    if (juce::parseXML (shared) == nullptr)
        std::abort();
    return 0;
}
