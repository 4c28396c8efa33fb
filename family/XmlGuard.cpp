// SPDX-License-Identifier: MIT
#include "XmlGuard.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace family
{
namespace
{
/** Every multi-byte sequence complete, with continuation bytes where they belong. */
bool isUtf8 (const std::uint8_t* text, int length) noexcept
{
    for (int i = 0; i < length;)
    {
        const auto lead = text[i];
        const int extra = lead < 0x80      ? 0
            : lead >= 0xC2 && lead <= 0xDF ? 1
            : lead >= 0xE0 && lead <= 0xEF ? 2
            : lead >= 0xF0 && lead <= 0xF4 ? 3
                                           : -1;
        if (extra < 0 || length - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
        // Each character in its shortest form, no surrogate, nothing past U+10FFFF: the
        // framework's decoder takes an overlong form such as E0 80 80 as a character of its own
        // (here a NUL inside the string), and a copy of the string then runs past its buffer.
        if (extra >= 2)
        {
            const auto second = text[i + 1];
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
                || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

/** A small well-formedness check: an optional prolog, one root element with quoted attributes
    and balanced tags, comments and CDATA; nesting deeper than 64 is refused. */
class XmlShape
{
public:
    /** `repeats`, where given, receives the byte ranges of attributes an element names again
        (each with the white space before it). */
    XmlShape (const std::uint8_t* text, int length, std::vector<std::pair<size_t, size_t>>* repeats = nullptr)
        : p (text), begin (text), end (text + length), repeated (repeats)
    {
    }

    bool check()
    {
        skipMisc (true);
        if (! element (0))
            return false;
        skipMisc (false);
        // Anything left after the root is refused, such as a second element, loose text or a zero
        // byte.
        return p == end;
    }

private:
    static bool isNameStart (std::uint8_t c) { return std::isalpha (c) || c == '_' || c == ':' || c >= 0x80; }
    static bool isNameChar (std::uint8_t c) { return isNameStart (c) || std::isdigit (c) || c == '-' || c == '.'; }
    bool at (const char* s) const
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }
    void spaces()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    bool skipPast (const char* terminator)
    {
        for (; p < end; ++p)
            if (at (terminator))
            {
                p += std::strlen (terminator);
                return true;
            }
        return false;
    }
    void skipMisc (bool prolog)
    {
        for (;;)
        {
            spaces();
            if (at ("<!--"))
            {
                if (! skipPast ("-->"))
                    return;
            }
            else if (prolog && at ("<?"))
            {
                if (! skipPast ("?>"))
                    return;
            }
            else
                return;
        }
    }
    /** At '&': a reference as XML has it, `&name;`, `&#digits;` or `&#xhex;`. The framework's
        reader takes everything up to the next ';' as the name, wherever it lies (past a CDATA
        section's start, out of a quoted value), and then loops for ever on some documents. */
    bool reference()
    {
        const auto* q = p + 1;
        const auto limit = std::min (end, p + 40);
        if (q < limit && *q == '#')
        {
            ++q;
            const bool hex = q < limit && *q == 'x';
            q += hex ? 1 : 0;
            const auto* digits = q;
            while (q < limit && (hex ? std::isxdigit (*q) != 0 : std::isdigit (*q) != 0))
                ++q;
            if (q == digits)
                return false;
        }
        else
        {
            if (q >= limit || ! isNameStart (*q))
                return false;
            while (q < limit && isNameChar (*q))
                ++q;
        }
        if (q >= limit || *q != ';')
            return false;
        p = q + 1;
        return true;
    }
    bool name (const std::uint8_t*& start, size_t& length)
    {
        start = p;
        if (p >= end || ! isNameStart (*p))
            return false;
        while (p < end && isNameChar (*p))
            ++p;
        length = (size_t) (p - start);
        return true;
    }
    bool element (int depth)
    {
        const std::uint8_t* tag = nullptr;
        size_t tagLength = 0;
        if (depth > 64 || ! at ("<") || (++p, ! name (tag, tagLength)))
            return false;
        std::set<std::string_view> names;
        for (;;)
        {
            const auto before = p;
            spaces();
            if (at ("/>"))
            {
                p += 2;
                return true;
            }
            if (at (">"))
            {
                ++p;
                break;
            }
            const std::uint8_t* attribute = nullptr;
            size_t attributeLength = 0;
            if (p == before || ! name (attribute, attributeLength))
                return false;
            spaces();
            if (! at ("="))
                return false;
            ++p;
            spaces();
            if (p >= end || (*p != '"' && *p != '\''))
                return false;
            const auto quote = *p++;
            const auto* value = p;
            while (p < end && *p != quote && *p != '<' && *p != 0)
                if (*p != '&')
                    ++p;
                else if (! reference())
                    return false;
            if (attributeLength > 7 && std::memcmp (attribute, "base64:", 7) == 0
                && ! isFrameworkBase64 (reinterpret_cast<const char*> (value), (size_t) (p - value)))
                return false;
            if (p >= end || *p != quote)
                return false;
            ++p;
            if (! names.insert (std::string_view (reinterpret_cast<const char*> (attribute), attributeLength)).second
                && repeated != nullptr)
                repeated->emplace_back ((size_t) (before - begin), (size_t) (p - begin));
        }
        for (;;) // content
        {
            if (p >= end || *p == 0)
                return false;
            if (at ("</"))
            {
                p += 2;
                const std::uint8_t* closing = nullptr;
                size_t closingLength = 0;
                if (! name (closing, closingLength) || closingLength != tagLength || std::memcmp (closing, tag, tagLength) != 0)
                    return false;
                spaces();
                if (! at (">"))
                    return false;
                ++p;
                return true;
            }
            if (at ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (at ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (at ("<"))
            {
                if (! element (depth + 1))
                    return false;
            }
            else if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p;
        }
    }

    const std::uint8_t* p;
    const std::uint8_t* const begin;
    const std::uint8_t* const end;
    std::vector<std::pair<size_t, size_t>>* repeated;
};

} // namespace

bool isFrameworkBase64 (const char* text, size_t size)
{
    if (text == nullptr)
        return false;
    size_t digits = 0;
    std::uint64_t length = 0;
    while (digits < size && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        length = length * 10 + (std::uint64_t) (text[digits++] - '0');
    if (digits == 0 || digits > 9 || digits >= size || text[digits] != '.')
        return false;
    const auto inAlphabet = [] (char c)
    { return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (size_t i = digits + 1; i < size; ++i)
        if (! inAlphabet (text[i]))
            return false;
    return length * 8 <= (std::uint64_t) (size - digits - 1) * 6 + 6; // the characters hold the bytes claimed
}

bool isUtf8Text (const void* text, int length)
{
    return text != nullptr && length >= 0 && isUtf8 (static_cast<const std::uint8_t*> (text), length);
}

bool isSafeXmlText (const void* text, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*> (text);
    return text != nullptr && length > 0 && isUtf8 (bytes, length) && XmlShape (bytes, length).check();
}

std::optional<std::string> withoutRepeatedAttributes (const void* text, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*> (text);
    std::vector<std::pair<size_t, size_t>> repeats;
    if (text == nullptr || length <= 0 || ! isUtf8 (bytes, length) || ! XmlShape (bytes, length, &repeats).check() || repeats.empty())
        return std::nullopt;
    std::string kept;
    size_t at = 0;
    for (const auto& [from, to] : repeats)
    {
        kept.append (reinterpret_cast<const char*> (bytes) + at, from - at);
        at = to;
    }
    kept.append (reinterpret_cast<const char*> (bytes) + at, (size_t) length - at);
    return kept;
}

} // namespace family
