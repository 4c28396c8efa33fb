# SPDX-License-Identifier: MIT
# Writes a file's bytes into a C++ source as an array, for the build to carry data files:
# cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=symbol -P EmbedFile.cmake
# defines `extern const unsigned char NAME[]` and `extern const std::size_t NAMESize`.
cmake_minimum_required(VERSION 3.22)
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by cmake/EmbedFile.cmake.\n#include <cstddef>\n"
    "extern const unsigned char ${NAME}[] = { ${bytes} 0 };\nextern const std::size_t ${NAME}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
