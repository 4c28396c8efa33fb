# SPDX-License-Identifier: MIT
# Our own warning set, applied to our own files only (JUCE's sources keep their own flags).
set(QUELM_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter -Wconversion -Wsign-conversion)
if(QUELM_WERROR)
    list(APPEND QUELM_WARNING_FLAGS -Werror)
endif()
add_library(quelm_warnings INTERFACE)
target_compile_options(quelm_warnings INTERFACE ${QUELM_WARNING_FLAGS})
