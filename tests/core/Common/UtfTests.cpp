/*
 * Checks conversion between UTF-8 and UTF-16 in both directions. Broken input never fails the
 * conversion here: it turns into U+FFFD, and IsValidUtf8 is how a caller learns that the bytes
 * were bad.
 */
#include <gtest/gtest.h>

#include "core/Common/Utf.h"

using namespace Veltrane::Core;

TEST(UtfTests, RoundTripsTurkishAndAstralText) {
    const std::wstring text = L"Kurulum tamamland\u0131 \u015f\u011f\u0130 \U0001F600";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(WideToUtf8(L"\u0131"), "\xC4\xB1");
    EXPECT_EQ(WideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(UtfTests, InvalidInputBecomesReplacementCharacter) {
    // The number of replacements matters too: C0 AF gives two, since neither byte can belong to a
    // valid sequence, while the encoded surrogate and the value past the range give one for the
    // whole sequence.
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"truncated sequence at end", "a\xC4", L"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.name;
        EXPECT_FALSE(IsValidUtf8(c.bytes)) << c.name;
    }
    // These bytes are a properly encoded U+FFFD, so finding that character in converted text does
    // not prove that the input was invalid.
    EXPECT_TRUE(IsValidUtf8("plain \xEF\xBF\xBD text"));
    // A lone surrogate in UTF-16 is written as U+FFFD, never as CESU bytes.
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800)) + L"x"), "\xEF\xBF\xBDx");
}
