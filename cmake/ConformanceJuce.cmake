# SPDX-License-Identifier: MIT
# Injected into pluginval's own CMake project by scripts/conformance.sh (as
# CMAKE_PROJECT_pluginval_INCLUDE, with QUELM_JUCE_ROOT set): the project's JUCE 8 in place of the
# one pluginval would fetch, with JUCE's LV2 hosting switched on so that it validates the LV2
# bundle too. Its generated JuceHeader.h needs juceaide, which cannot run here, and no pluginval
# source includes it, so that step is left out.
include("${CMAKE_CURRENT_LIST_DIR}/Juce.cmake")
add_compile_definitions(JUCE_PLUGINHOST_LV2=1)

function(juce_generate_juce_header)
endfunction()
