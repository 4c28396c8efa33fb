// SPDX-License-Identifier: MIT
// The reader every number from outside goes through, and the UTF-8 check in front of the
// framework's text decoder.

#include "family/Numbers.h"
#include "family/XmlGuard.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <optional>

TEST (Numbers, ReadOnlyWhatTheySayAndNeverAnythingNonFinite)
{
    const struct
    {
        const char* text;
        std::optional<double> whole, leading; // readNumber, readLeadingNumber
    } cases[] = {
        { "0.7", 0.7, 0.7 },
        { " +50 ", 50.0, 50.0 },
        { "-1.5e2", -150.0, -150.0 },
        { ".5", 0.5, 0.5 },
        { "5.", 5.0, 5.0 },
        { "1e-05", 1e-5, 1e-5 },
        { " 1.5 s", std::nullopt, 1.5 },
        { "2.5e", std::nullopt, 2.5 }, // an exponent with no digits is not one
        { "8E1222222222222222222222", DBL_MAX, DBL_MAX },
        { "8E1222222222222222222222/2ss", std::nullopt, DBL_MAX },
        { "-3e99999999999999999", -DBL_MAX, -DBL_MAX },
        { "1.5e-99999999999999999", 0.0, 0.0 },
        { "0.000000000000000000000000000001e-400", 0.0, 0.0 },
        { "15e-0000000000000000000000000000000000001", 1.5, 1.5 },
        { "0e999999999999", 0.0, 0.0 },
        { "nan", std::nullopt, std::nullopt },
        { "nancMit1a", std::nullopt, std::nullopt },
        { "-inf", std::nullopt, std::nullopt },
        { "infinity", std::nullopt, std::nullopt },
        { "0x10", std::nullopt, 0.0 }, // no hexadecimal: the 0 before the x
        { "e5", std::nullopt, std::nullopt },
        { ".", std::nullopt, std::nullopt },
        { "+-1", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        { "1,5", std::nullopt, 1.0 }, // never the user's locale
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (family::readNumber (c.text), c.whole) << '"' << c.text << '"';
        EXPECT_EQ (family::readLeadingNumber (c.text), c.leading) << '"' << c.text << '"';
    }
    EXPECT_TRUE (family::frameworkReadsSafely ("0.7"));
    EXPECT_TRUE (family::frameworkReadsSafely ("1.5e-0300"));
    EXPECT_FALSE (family::frameworkReadsSafely ("8E12222"));
    EXPECT_FALSE (family::frameworkReadsSafely ("nan"));
}

TEST (Numbers, Utf8IsTakenOnlyInItsShortestForm)
{
    const struct
    {
        const char* bytes;
        bool utf8;
    } cases[] = {
        { "caf\xC3\xA9", true },       { "\xE2\x82\xAC", true }, // U+20AC
        { "\xED\x9F\xBF", true },                                // U+D7FF, the last before the surrogates
        { "\xEF\xBF\xBD", true },                                // U+FFFD
        { "\xF0\x9D\x84\x9E", true },                            // U+1D11E
        { "\xF4\x8F\xBF\xBF", true },                            // U+10FFFF
        { "\xC0\xAF", false },                                   // overlong '/'
        { "\xE0\x80\x80", false },                               // overlong NUL
        { "\xE0\x89\x83", false },                               // overlong U+0243 (the preferences finding)
        { "\xED\xA0\x80", false },                               // a surrogate
        { "\xF0\x80\x80\x80", false },                           // overlong NUL in four bytes
        { "\xF4\x90\x80\x80", false },                           // past U+10FFFF
        { "\xE2\x82", false },                                   // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ (family::isUtf8Text (c.bytes, (int) std::strlen (c.bytes)), c.utf8) << testing::PrintToString (c.bytes);
}
