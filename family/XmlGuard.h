// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace family
{
/** Whether `length` bytes of text are valid UTF-8 holding one well-formed XML element (an
    optional prolog, quoted attributes, balanced tags, comments, CDATA). The framework's XML
    reader runs past the end of invalid UTF-8 and loops for ever on some malformed documents, so
    text from outside (host state blocks, preference files) is checked with this first. */
bool isSafeXmlText (const void* text, int length);

/** Whether `length` bytes are complete, well-formed UTF-8 sequences: every character in its
    shortest form, no surrogates, nothing past U+10FFFF. */
bool isUtf8Text (const void* text, int length);
} // namespace family
