# SPDX-License-Identifier: MIT
# The framework's modules compiled once per build configuration, not once per target that links
# them. JUCE's module targets are interface libraries that hand their sources to every target
# linking them (the mono and the stereo plug-in, the host-level tests, each again under the
# sanitizers); here they keep their headers, definitions and link libraries, and their sources go
# to three static libraries with the settings every target of ours shares:
#   quelm_juce_core     core, audio basics, formats, DSP: all that the engines, the file layers
#                       and the headless programs need, and no window code;
#   quelm_juce_data     events and data structures on top of it: the family's preferences and
#                       the gain stage, still no window code;
#   quelm_juce_base     graphics, GUI, devices, on top of those: the same for the plug-ins and for
#                       the hosting tests;
#   quelm_juce_plugin   the plug-in side of audio processors and audio utilities (no hosting).
# Only what must differ per plug-in, the format clients, is still compiled per plug-in; the
# host-level tests compile audio processors themselves, with VST3 and LV2 hosting switched on.
# None of these modules reads a plug-in's own definitions on Linux (JucePlugin_*, the shared-code
# and stand-alone switches), so one build of them serves every plug-in and program.

set(QUELM_CORE_MODULES juce_core juce_audio_basics juce_audio_formats juce_dsp)
set(QUELM_DATA_MODULES juce_events juce_data_structures)
set(QUELM_BASE_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices)
set(QUELM_PLUGIN_MODULES juce_audio_processors juce_audio_utils)

foreach(_module IN LISTS QUELM_CORE_MODULES QUELM_DATA_MODULES QUELM_BASE_MODULES QUELM_PLUGIN_MODULES)
    get_target_property(_sources ${_module} INTERFACE_SOURCES)
    set_property(GLOBAL PROPERTY QUELM_SOURCES_${_module} "${_sources}")
    set_property(TARGET ${_module} PROPERTY INTERFACE_SOURCES "")
endforeach()

# The settings every module build of ours has; targets that link these libraries see the same.
set(QUELM_JUCE_SETTINGS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # FFTW, where its run-time library is installed, else JUCE's own FFT: chosen at run time by
    # RealTransform, which loads FFTW itself (JUCE's own loader wants the development package).
    JUCE_DSP_USE_SHARED_FFTW=0)

# Adds the saved sources of `modules` to `target`.
function(quelm_module_sources target)
    foreach(_module IN LISTS ARGN)
        get_property(_sources GLOBAL PROPERTY QUELM_SOURCES_${_module})
        target_sources(${target} PRIVATE ${_sources})
    endforeach()
endfunction()

function(quelm_framework_library name)
    add_library(${name} STATIC)
    # Linked into the plug-ins, which are shared objects exporting only their entry points, as
    # JUCE builds its modules for a plug-in.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    quelm_module_sources(${name} ${ARGN})
    list(TRANSFORM ARGN PREPEND "juce::" OUTPUT_VARIABLE _targets)
    target_link_libraries(${name} PUBLIC ${_targets} juce::juce_recommended_config_flags)
    target_compile_definitions(${name} PUBLIC ${QUELM_JUCE_SETTINGS})
endfunction()

quelm_framework_library(quelm_juce_core ${QUELM_CORE_MODULES})
quelm_framework_library(quelm_juce_data ${QUELM_DATA_MODULES})
target_link_libraries(quelm_juce_data PUBLIC quelm_juce_core)
quelm_framework_library(quelm_juce_base ${QUELM_BASE_MODULES})
# Debian's JUCE reads images through the system's libpng and libjpeg.
target_link_libraries(quelm_juce_base PUBLIC quelm_juce_data juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
quelm_framework_library(quelm_juce_plugin ${QUELM_PLUGIN_MODULES})
target_link_libraries(quelm_juce_plugin PUBLIC quelm_juce_base)

# Under the sanitizers the framework's window, drawing and device code is compiled unoptimised:
# instrumented and optimised, clang spends two and a half times as long on it (juce_gui_basics
# alone: 159 s against 62), and -O0 hides no finding that -O1 would report. The modules the
# suite's long renders and the fuzzers run hot (core, audio basics and formats, DSP, data
# structures, audio processors) and our own code keep the build's -O1.
set(QUELM_SANITIZER_UNOPTIMISED juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices juce_audio_utils)
# Marks the saved sources of `modules` -O0 for the targets of the calling directory.
function(quelm_unoptimised_under_sanitizers)
    if(NOT QUELM_SANITIZE STREQUAL "")
        foreach(_module IN LISTS ARGN)
            get_property(_sources GLOBAL PROPERTY QUELM_SOURCES_${_module})
            set_source_files_properties(${_sources} PROPERTIES COMPILE_OPTIONS -O0)
        endforeach()
    endif()
endfunction()
quelm_unoptimised_under_sanitizers(${QUELM_SANITIZER_UNOPTIMISED})
