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

/** Whether `length` bytes are complete, well-formed UTF-8 sequences (overlong leads refused). */
bool isUtf8Text (const void* text, int length);

/** `text` with every run of exponent digits after a number ("1.5e...", "2E+...") held to six
    significant digits. The framework's number reader (a var or a string read as a number) gathers
    those digits in an int, which a long run overflows; a number that needs more than six is
    infinite or zero anyway, as it reads with them held. Anything else comes back as it is. */
std::string withBoundedExponents (const std::string& text);
} // namespace family
