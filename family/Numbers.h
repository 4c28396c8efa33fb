// SPDX-License-Identifier: MIT
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace family
{
/** Reads a number that comes from outside (a saved state, a file, an argument) as what it says,
    by rules of our own rather than the framework's reader (whose exponent overflows on a long run
    of digits, and which takes "nan" or "inf" at their word): an optional sign, digits with an
    optional decimal point, an optional exponent (e or E, an optional sign, digits), surrounded by
    nothing but ASCII white space. Anything else is refused (empty). The result is always finite
    and correctly rounded: a number beyond what a double holds reads as the largest double of its
    sign, one too small as zero. Any thread; never allocates. */
inline std::optional<double> readNumber (std::string_view text) noexcept;

/** The number `text` starts with (after white space), by the same rules, the rest of the text
    ignored, as the framework reads a number stored as text: " 1.5 s" reads as 1.5. Empty where it
    starts with none ("nan", "inf" and "e5" start with none). */
inline std::optional<double> readLeadingNumber (std::string_view text) noexcept;

/** Whether the framework's own number reader takes the number `text` starts with as
    readLeadingNumber does and without overflow: there is one, and its exponent has at most four
    significant digits. */
inline bool frameworkReadsSafely (std::string_view text) noexcept;

// Header only: the tools that link no family code read their arguments with it too.

namespace numbers_detail
{
inline bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

inline std::string_view trimmed (std::string_view t) noexcept
{
    while (! t.empty() && isSpace (t.front()))
        t.remove_prefix (1);
    while (! t.empty() && isSpace (t.back()))
        t.remove_suffix (1);
    return t;
}

/** The shape of a decimal number, as readNumber accepts it. */
struct Shape
{
    size_t length = 0; // of the number at the start of the text (0: there is none)
    bool negative = false, anyNonZero = false;
    size_t body = 0;             // where the digits start (after the sign)
    long long integerDigits = 0; // significant digits before the point
    long long leadingZeros = 0;  // zeros after the point before the first significant digit (none before it)
    long long exponent = 0;      // the exponent's value, saturated
    int exponentDigits = 0;      // its significant digits
};

inline Shape shapeOf (std::string_view t) noexcept
{
    Shape s;
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        s.negative = t[i++] == '-';
    s.body = i;
    size_t digits = 0;
    bool significant = false;
    for (; i < t.size() && isDigit (t[i]); ++i, ++digits)
        if (significant || t[i] != '0')
        {
            significant = s.anyNonZero = true;
            ++s.integerDigits;
        }
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && isDigit (t[i]); ++i, ++digits)
        {
            if (t[i] != '0')
                s.anyNonZero = true;
            else if (! s.anyNonZero)
                ++s.leadingZeros;
        }
    if (digits == 0)
        return s;
    s.length = i;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
    {
        ++i;
        bool negativeExponent = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            negativeExponent = t[i++] == '-';
        const size_t first = i;
        long long exponent = 0;
        int exponentDigits = 0;
        for (; i < t.size() && isDigit (t[i]); ++i)
            if (exponentDigits > 0 || t[i] != '0')
            {
                ++exponentDigits;
                if (exponent < 1'000'000'000'000LL)
                    exponent = exponent * 10 + (t[i] - '0');
            }
        if (i > first) // else the number ends before the 'e'
        {
            s.length = i;
            s.exponent = negativeExponent ? -exponent : exponent;
            s.exponentDigits = exponentDigits;
        }
    }
    return s;
}

/** The number that is the whole of `t`, or its first `s.length` characters. */
inline std::optional<double> valueOf (std::string_view t, const Shape& s) noexcept
{
    if (s.length == 0)
        return std::nullopt;
    t = t.substr (0, s.length);
    double value = 0.0;
    const auto* first = t.data() + s.body; // from_chars takes no '+'; the sign is applied below
    const auto result = std::from_chars (first, t.data() + t.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Beyond a double, one way or the other: the decimal exponent of the first significant digit.
        const long long magnitude = s.integerDigits > 0 ? s.exponent + s.integerDigits - 1 : s.exponent - s.leadingZeros - 1;
        value = s.anyNonZero && magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
    }
    else if (result.ec != std::errc() || result.ptr != t.data() + t.size() || ! std::isfinite (value))
        return std::nullopt;
    return s.negative ? -value : value;
}
} // namespace numbers_detail

inline std::optional<double> readNumber (std::string_view text) noexcept
{
    const auto t = numbers_detail::trimmed (text);
    const auto s = numbers_detail::shapeOf (t);
    return s.length == t.size() ? numbers_detail::valueOf (t, s) : std::nullopt;
}

inline std::optional<double> readLeadingNumber (std::string_view text) noexcept
{
    auto t = text;
    while (! t.empty() && numbers_detail::isSpace (t.front()))
        t.remove_prefix (1);
    return numbers_detail::valueOf (t, numbers_detail::shapeOf (t));
}

inline bool frameworkReadsSafely (std::string_view text) noexcept
{
    auto t = text;
    while (! t.empty() && numbers_detail::isSpace (t.front()))
        t.remove_prefix (1);
    const auto s = numbers_detail::shapeOf (t);
    return s.length > 0 && s.exponentDigits <= 4;
}
} // namespace family
