#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/QuickLook/FileFacts.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using Veltrane::Core::QuickLook::FileFacts;
using Veltrane::Core::Text::Culture;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

TEST(FileFactsTests, SizesUnderEnglishTextsWithAPoint) {
    UiLanguageScope scope;
    Tx::Use(true);  // en-US: a decimal point
    constexpr std::int64_t KB = 1024, MB = KB * KB, PB = MB * MB * MB / KB;
    struct Case {
        std::int64_t bytes;
        const wchar_t* expected;
    } cases[] = {
        {-1, L""},
        {std::numeric_limits<std::int64_t>::min(), L""},
        {0, L"0 bytes"},
        {1023, L"1023 bytes"},
        {1024, L"1 KB"},
        {1536, L"1.5 KB"},
        {1075, L"1 KB"},              // 1.0498 KB
        {1076, L"1.1 KB"},            // 1.0508 KB
        {1048575, L"1024 KB"},        // 1,023.999 rounds up; the unit is not raised again
        {MB, L"1 MB"},
        {5 * MB / 2, L"2.5 MB"},
        {10 * MB, L"10 MB"},
        {PB, L"1 PB"},
        {PB * KB, L"1024 PB"},
        {std::numeric_limits<std::int64_t>::max(), L"8192 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileFacts::Size(c.bytes), c.expected) << c.bytes;
}

TEST(FileFactsTests, ExactHalvesRoundAwayFromZero) {
    UiLanguageScope scope;
    Tx::Use(true);
    // Quarters of a unit are the only exact ties of a tenth; glibc's "%.1f"
    // would turn 1.25 into 1.2.
    struct Case {
        std::int64_t bytes;
        const wchar_t* expected;
    } cases[] = {
        {1280, L"1.3 KB"},            // 1.25
        {1279, L"1.2 KB"},            // just below the tie
        {2304, L"2.3 KB"},            // 2.25
        {1792, L"1.8 KB"},            // 1.75
        {1835008, L"1.8 MB"},         // 1.75 MB
        {1023 * 1024 + 972, L"1023.9 KB"},  // 1,023.949
        {1023 * 1024 + 973, L"1024 KB"},    // 1,023.950: rounds up into 1024.0
    };
    for (const auto& c : cases) EXPECT_EQ(FileFacts::Size(c.bytes), c.expected) << c.bytes;
}

TEST(FileFactsTests, TheDecimalSeparatorIsTheCulturesAndTextsFollowTheLanguage) {
    UiLanguageScope scope;
    Tx::Use(L"en", Culture::Named(L"de-DE"));  // English texts, German numbers
    EXPECT_EQ(FileFacts::Size(1536), L"1,5 KB");
    EXPECT_EQ(FileFacts::Size(1023), L"1023 bytes");
    Tx::Use(false);
    EXPECT_EQ(FileFacts::Size(1536), L"1,5 KB");
    EXPECT_EQ(FileFacts::Size(1023), L"1023 bayt");
    Tx::Use(L"tr", Culture::Named(L"en-US"));  // Turkish texts, the user's point
    EXPECT_EQ(FileFacts::Size(1536), L"1.5 KB");
}
