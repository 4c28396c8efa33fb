# SPDX-License-Identifier: MIT
# The framework's headers parsed once per build, not once per file of ours: they are three
# quarters of each file's compile time (7.7 s of a 10.8 s test file here).
set(QUELM_PRECOMPILED_HEADERS
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_dsp/juce_dsp.h>
    <algorithm> <array> <atomic> <cmath> <complex> <cstdint> <cstring> <map> <memory> <random>
    <vector>)

# The compiler cache cannot reuse files compiled against a header built in another clone (the
# header's path is part of what it hashes): a second clone compiles our files again, quickly. The
# sanitizer builds, whose instrumented files take longest, therefore parse the headers per file and
# come from the cache whole in a second clone; the release build, which the README's first
# command makes, uses the header.
if(QUELM_SANITIZE STREQUAL "")
    set(_pch_default ON)
else()
    set(_pch_default OFF)
endif()
option(QUELM_PCH "Precompile the framework's headers" ${_pch_default})

# The cache must be told that the header's definitions and time stamps are part of what it
# hashes.
if(QUELM_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()

function(quelm_build_precompiled_headers target)
    if(QUELM_PCH)
        target_precompile_headers(${target} PRIVATE ${QUELM_PRECOMPILED_HEADERS})
    endif()
endfunction()

# The product's code is compiled for a shared object with hidden symbols, and a header serves
# only code compiled alike: the code that takes the product's code (the tests, tools, benchmarks
# and fuzzers) starts from a header of its own, built by a library that compiles nothing else,
# position-independent as a library is (programs' files are too; they link as
# position-independent executables all the same) and with the symbols visible as programs have
# them.
function(quelm_program_precompiled_headers)
    if(NOT QUELM_PCH)
        return()
    endif()
    set(_anchor "${CMAKE_BINARY_DIR}/quelm_program_headers.cpp")
    file(WRITE "${_anchor}" "// the programs' precompiled header is built with this file\n")
    add_library(quelm_program_headers OBJECT "${_anchor}")
    set_target_properties(quelm_program_headers PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(quelm_program_headers PRIVATE $<TARGET_PROPERTY:ZAQuelm,INCLUDE_DIRECTORIES>)
    target_compile_definitions(quelm_program_headers PRIVATE $<TARGET_PROPERTY:ZAQuelm,COMPILE_DEFINITIONS>)
    target_link_libraries(quelm_program_headers PRIVATE juce::juce_recommended_config_flags)
    quelm_build_precompiled_headers(quelm_program_headers)
endfunction()

# `target` takes the product's code (quelm_use_shared_code).
function(quelm_reuse_precompiled_headers target)
    if(NOT QUELM_PCH)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM quelm_program_headers)
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
        target_compile_options(${target} PRIVATE -fPIC)
    endif()
endfunction()
