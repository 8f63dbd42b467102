/*
 * Feeds byte strings to DecodeWithByteOrderMark and compares the wide text, covering marked,
 * unmarked and malformed input. Malformed units are expected to become U+FFFD rather than fail the
 * decoding.
 */
#include <gtest/gtest.h>

#include "core/Common/Utf.h"

using namespace Veltrane::Core;
using namespace std::string_literals;

TEST(ByteOrderMarkTests, TheMarkNamesTheEncodingAndIsNotPartOfTheText) {
    struct Case {
        const char* name;
        // Rows with zero bytes need the s suffix: a plain literal would end at the first zero,
        // cutting the UTF-32 LE mark FF FE 00 00 down to the UTF-16 one. Literals are split before
        // "a" because it would extend the hex escape.
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"none", "a\xC5\x9F", L"a\u015F"},
        {"UTF-8",
         "\xEF\xBB\xBF"
         "a\xC5\x9F",
         L"a\u015F"},
        {"UTF-8 mark twice keeps the second",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a",
         L"\uFEFFa"},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\x00\x5F\x01\x3D\xD8\x00\xDE"s,
         L"a\u015F\U0001F600"},
        {"UTF-16 BE",
         "\xFE\xFF\x00"
         "a\x01\x5F"s,
         L"a\u015F"},
        {"UTF-32 LE",
         "\xFF\xFE\x00\x00"
         "a\x00\x00\x00\x00\xF6\x01\x00"s,
         L"a\U0001F600"},
        {"UTF-32 BE",
         "\x00\x00\xFE\xFF\x00\x00\x00"
         "a"s,
         L"a"},
        {"invalid UTF-8", "a\xC3(\xFF", L"a\uFFFD(\uFFFD"},
        {"UTF-16 lone surrogate and odd byte",
         "\xFF\xFE\x00\xD8"
         "a\x00"
         "b"s,
         L"\uFFFDa\uFFFD"},
        {"UTF-32 beyond the last code point", "\xFF\xFE\x00\x00\x00\x00\x11\x00"s, L"\uFFFD"},
        {"empty", "", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeWithByteOrderMark(c.bytes), c.text) << c.name;
}
