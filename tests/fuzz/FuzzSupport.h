// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fuzz
{
/** The process's own folder in the temporary directory: its HOME, and room for scratch files. */
inline const std::filesystem::path& privateFolder()
{
    static const auto folder = std::filesystem::temp_directory_path() / ("quelm-fuzz-home-" + std::to_string (::getpid()));
    return folder;
}

/** A private HOME (so no run touches a real user's preferences), removed again when the process
    ends (libFuzzer ends its processes with exit, merge and fork children included). The harnesses
    start none of the framework's GUI machinery, as the renderer does not. */
inline void initialise()
{
    std::filesystem::create_directories (privateFolder());
    ::setenv ("HOME", privateFolder().c_str(), 1);
    std::atexit (
        []
        {
            std::error_code ignored;
            std::filesystem::remove_all (privateFolder(), ignored);
        });
}
} // namespace fuzz
