# SPDX-License-Identifier: MIT
# Finds JUCE 8 as unpacked by scripts/setup.sh (or at QUELM_JUCE_ROOT) and declares its modules.
# The package's own JUCEConfig.cmake hard-codes /usr, so its helper scripts are included directly.
set(QUELM_JUCE_ROOT "${CMAKE_SOURCE_DIR}/.deps/juce/usr" CACHE PATH "Root of the unpacked JUCE 8 package")

set(_juce_cmake_dir "${QUELM_JUCE_ROOT}/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6")
if(NOT EXISTS "${_juce_cmake_dir}/JUCEUtils.cmake")
    file(GLOB _juce_candidates "${QUELM_JUCE_ROOT}/lib/*/cmake/JUCE-8*")
    list(GET _juce_candidates 0 _juce_cmake_dir)
endif()
if(NOT EXISTS "${_juce_cmake_dir}/JUCEUtils.cmake")
    message(FATAL_ERROR "JUCE 8 not found under ${QUELM_JUCE_ROOT}: run scripts/setup.sh first")
endif()

set(JUCE_MODULES_DIR "${QUELM_JUCE_ROOT}/share/juce/modules" CACHE INTERNAL "JUCE modules")

# The packaged juceaide needs a newer C library than Debian 12 has. On Linux JUCE only runs it for
# generated JuceHeader.h and binary data, which this project does not use; the target exists so
# that configuration succeeds, and running it would fail loudly.
if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION /bin/false)
endif()

include("${_juce_cmake_dir}/JUCEModuleSupport.cmake")
include("${_juce_cmake_dir}/JUCEUtils.cmake")

file(GLOB _juce_module_dirs LIST_DIRECTORIES true "${JUCE_MODULES_DIR}/juce_*")
foreach(_module_dir IN LISTS _juce_module_dirs)
    if(IS_DIRECTORY "${_module_dir}")
        juce_add_module("${_module_dir}" ALIAS_NAMESPACE juce)
    endif()
endforeach()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT QUELM_NO_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Debian's JUCE is unbundled: the FLAC and Ogg Vorbis codecs come from the system.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUELM_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
target_link_libraries(juce_audio_formats INTERFACE PkgConfig::QUELM_CODECS)
