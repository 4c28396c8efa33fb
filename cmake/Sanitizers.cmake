# SPDX-License-Identifier: MIT
# Applies QUELM_SANITIZE to everything compiled from here on, JUCE included, so that
# instrumented and uninstrumented code never mix in one binary.
#   address: AddressSanitizer and UndefinedBehaviorSanitizer; with clang also libFuzzer's
#            coverage instrumentation, so the same build runs the test suite and the fuzzers.
#   thread:  ThreadSanitizer.
if(QUELM_SANITIZE STREQUAL "address")
    # Shifting a negative value left is defined since C++20 and done on purpose by JUCE's codecs;
    # that one check is left out.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=shift-base -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-fsanitize=fuzzer-no-link)
        set(QUELM_FUZZERS ON)
    endif()
elseif(QUELM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QUELM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUELM_SANITIZE must be address, thread or empty")
endif()
