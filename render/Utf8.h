// SPDX-License-Identifier: MIT
#pragma once

// The tools read names and arguments into the framework's strings, which take their bytes as
// UTF-8 without checking: bytes that are not (a name in Latin-1, say) can make a string read past
// its end. Whatever comes from outside as text is checked here first.

#include <cstddef>
#include <cstring>

namespace render
{

/** Strict UTF-8: every sequence whole, no overlong forms, surrogates or code points past
    U+10FFFF (the framework's own check lets a lead byte take ASCII as its continuation). */
inline bool isUtf8 (const char* text, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < size;)
    {
        const auto b = p[i];
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte
        if (b < 0x80)
            extra = 0;
        else if (b >= 0xc2 && b <= 0xdf)
            extra = 1;
        else if (b >= 0xe0 && b <= 0xef)
        {
            extra = 2;
            low = b == 0xe0 ? 0xa0 : 0x80;
            high = b == 0xed ? 0x9f : 0xbf;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            extra = 3;
            low = b == 0xf0 ? 0x90 : 0x80;
            high = b == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (size - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c & 0xc0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

/** The first of `count` arguments that is not UTF-8 text, or -1. */
inline int firstArgumentNotUtf8 (int count, const char* const* arguments)
{
    for (int i = 0; i < count; ++i)
        if (! isUtf8 (arguments[i], std::strlen (arguments[i])))
            return i;
    return -1;
}
} // namespace render
