# SPDX-License-Identifier: MIT
# How our own libraries are compiled: as JUCE compiles a plug-in's shared code (position
# independent, symbols hidden, the framework's settings), with our warning set, their files as
# one translation unit (cmake/Together.cmake), and the repository's root on the include path, so
# that every header is named by its folder ("dsp/PredictionEngine.h").

# A static library of ours from `sources` (relative to the calling directory).
function(quelm_library name)
    add_library(${name} STATIC)
    quelm_sources_together(${name} ${ARGN})
    quelm_our_code(${name})
endfunction()

# Our settings on a target of ours.
function(quelm_our_code target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    # No code of ours traps on floating-point exceptions: saying so lets the compiler turn the
    # selects in the per-bin loops into vector code (the results are the same to the bit).
    target_compile_options(${target} PRIVATE ${QUELM_WARNING_FLAGS} -fno-trapping-math)
    target_link_libraries(${target} PUBLIC juce::juce_recommended_config_flags)
endfunction()
