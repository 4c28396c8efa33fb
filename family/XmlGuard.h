// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace family
{
/** Whether `length` bytes of text are valid UTF-8 holding one well-formed XML element (an
    optional prolog, quoted attributes, balanced tags, comments, CDATA). The framework's XML
    reader runs past the end of invalid UTF-8 and loops for ever on some malformed documents, so
    text from outside (host state blocks, preference files) is checked with this first. An
    attribute whose name starts "base64:", which the framework's value trees decode as a block,
    must hold one (isFrameworkBase64). */
bool isSafeXmlText (const void* text, int length);

/** Whether `size` bytes are a block in the framework's base64 form (MemoryBlock::toBase64Encoding):
    its length in decimal, a dot, then six bits a character in the framework's alphabet, no more
    bytes claimed than the characters hold, nothing else. The framework's decoder takes the length
    as it stands: "-1." asks it for all the memory there is. */
bool isFrameworkBase64 (const char* text, size_t size);

/** Text that isSafeXmlText takes but in which an element names an attribute twice or more (an
    ill-formed document; the framework's reader keeps every copy): the same text with only the
    first of each. Empty where there is no such attribute, or the text is not safe. Linear in
    the text. */
std::optional<std::string> withoutRepeatedAttributes (const void* text, int length);

/** Whether `length` bytes are complete, well-formed UTF-8 sequences: every character in its
    shortest form, no surrogates, nothing past U+10FFFF. */
bool isUtf8Text (const void* text, int length);
} // namespace family
