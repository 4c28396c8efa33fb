# SPDX-License-Identifier: MIT
# Applies QUELM_SANITIZE to everything compiled from here on, JUCE included, so that
# instrumented and uninstrumented code never mix in one binary.
if(QUELM_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QUELM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(QUELM_SANITIZE STREQUAL "fuzzer")
    # libFuzzer instrumentation everywhere (clang only); the harnesses link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT QUELM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUELM_SANITIZE must be address, thread, fuzzer or empty")
endif()
