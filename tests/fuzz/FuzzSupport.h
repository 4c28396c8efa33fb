// SPDX-License-Identifier: MIT
#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fuzz
{
/** A private HOME (so no run touches a real user's preferences) and JUCE initialised for the
    whole run, kept reachable so the leak checker does not report it. */
inline void initialise()
{
    const auto home = std::filesystem::temp_directory_path() / ("quelm-fuzz-home-" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);
    static auto* juceLifetime = new juce::ScopedJuceInitialiser_GUI();
    (void) juceLifetime;
}
} // namespace fuzz
