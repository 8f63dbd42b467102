/*
 * Checks how a stored language choice and the system's language tags lead to one interface
 * language, and how that language is combined with regional formats. Normalize reduces the choice
 * to a supported code or "auto", Resolve turns to the tags when it is "auto", and CultureFor
 * builds the culture for a code. The culture tests compare with cultures taken from the platform,
 * so they need en-US, en-GB and tr-TR to be known there.
 */
#include <gtest/gtest.h>

#include "core/Text/Culture.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/UiLanguages.h"

using namespace Veltrane::Core::Text;

namespace {

// Throws because GoogleTest's fatal assertions work only in functions that return void. The
// exception ends the calling test before it can use an empty culture.
Culture NamedOrFail(const wchar_t* name) {
    std::optional<Culture> culture = Culture::Named(name);
    if (!culture) throw std::runtime_error("culture unknown to the platform");
    return *culture;
}

}  // namespace

TEST(LanguageChoiceTests, NormalizeAndResolve) {
    // Blanks and case are ignored in a choice, so "EN " becomes "en" and outranks the Turkish tag.
    // "de" is not supported: it becomes "auto", and the tag tr-TR then gives "tr". With neither a
    // usable choice nor a usable tag the result is "en".
    struct Case {
        std::optional<std::wstring> choice;
        std::vector<std::wstring> tags;
        const wchar_t* normalized;
        const wchar_t* resolved;
    } cases[] = {
        {L"EN ", {L"tr-TR"}, L"en", L"en"},
        {L"\ttr\n", {}, L"tr", L"tr"},
        {L"de", {L"tr-TR"}, L"auto", L"tr"},
        {L"", {L"fr-FR", L"en-GB"}, L"auto", L"en"},
        {std::nullopt, {}, L"auto", L"en"},
        {L"Auto", {L"TR_tr"}, L"auto", L"tr"},
        {L"en-US", {L"tr"}, L"auto", L"tr"},  // a choice is a bare code
    };
    for (const auto& c : cases) {
        const std::wstring label = c.choice.value_or(L"<none>");
        EXPECT_EQ(LanguageChoice::Normalize(c.choice), c.normalized) << label;
        EXPECT_EQ(LanguageChoice::Resolve(c.choice, c.tags), c.resolved) << label;
    }
}

TEST(LanguageChoiceTests, PickTakesTheFirstSupportedPrimarySubtag) {
    // The order of the tags decides, and unsupported ones are passed over: de-DE, tr-TR gives
    // "tr". The whole part before the first separator must match, so "trk" is not Turkish and
    // "-tr" has an empty first part.
    struct Case {
        std::vector<std::wstring> tags;
        const wchar_t* expected;
    } cases[] = {
        {{L"de-DE", L"tr-TR"}, L"tr"},
        {{L"fr"}, L"en"},
        {{L"  TR_tr  "}, L"tr"},
        {{}, L"en"},
        {{L"en-GB", L"tr-TR"}, L"en"},
        {{L"tr-TR", L"en-US"}, L"tr"},
        {{L"", L"-tr"}, L"en"},
        {{L"trk"}, L"en"},
    };
    for (const auto& c : cases) {
        std::wstring label;
        for (const auto& t : c.tags) label += L"[" + t + L"]";
        EXPECT_EQ(UiLanguages::Pick(c.tags), c.expected) << label;
    }
    EXPECT_EQ(UiLanguages::PrimarySubtag(L" EN_gb "), L"en");
    EXPECT_EQ(UiLanguages::PrimarySubtag(L"zh-Hant-TW"), L"zh");
}

TEST(LanguageChoiceTests, SupportedLanguagesAndTheirNames) {
    EXPECT_TRUE(UiLanguages::IsSupported(L"tr"));
    EXPECT_TRUE(UiLanguages::IsSupported(L"en"));
    // The check is exact and does no trimming or lowering, so a raw choice has to be normalized
    // first.
    EXPECT_FALSE(UiLanguages::IsSupported(L"EN"));
    EXPECT_FALSE(UiLanguages::IsSupported(L"auto"));
    EXPECT_FALSE(UiLanguages::IsSupported(L""));
    EXPECT_EQ(UiLanguages::DisplayName(L"tr"), L"T\u00fcrk\u00e7e");
    EXPECT_EQ(UiLanguages::DisplayName(L"en"), L"English");
    // A code without a known name is shown as it is.
    EXPECT_EQ(UiLanguages::DisplayName(L"de"), L"de");
    // Name, unlike DisplayName, is given an untidy choice here and cleans it before the lookup.
    EXPECT_EQ(LanguageChoice::Name(L" TR"), L"T\u00fcrk\u00e7e");
}

TEST(CultureTests, PlatformCulturesHaveTheirOwnFormats) {
    const Culture tr = NamedOrFail(L"tr-TR");
    EXPECT_EQ(tr.Name, L"tr-TR");
    EXPECT_EQ(tr.Number.DecimalSeparator, L",");
    EXPECT_EQ(tr.Number.GroupSeparator, L".");
    EXPECT_EQ(tr.Number.GroupSizes, std::vector<int>{3});
    EXPECT_EQ(tr.DateTime.FirstDayOfWeek, 1);  // Monday
    const Culture en = NamedOrFail(L"en-US");
    EXPECT_EQ(en.Number.DecimalSeparator, L".");
    EXPECT_EQ(en.DateTime.FirstDayOfWeek, 0);  // Sunday
    EXPECT_NE(en.DateTime.ShortDatePattern, tr.DateTime.ShortDatePattern);
    // An unknown name gives no culture, whereas the empty name is valid and means the invariant
    // culture.
    EXPECT_FALSE(Culture::Named(L"xx-YY"));
    EXPECT_EQ(Culture::Named(L""), Culture::Invariant());
}

TEST(CultureTests, GroupSizesFollowThePlatformsGroupingText) {
    // In the platform's text a final 0 means that the last size repeats; in the vector repeating
    // is the default and a final 0 stops it. So "3;0" becomes {3}, as in 1,234,567, while "3"
    // becomes {3, 0}, as in 1234,567.
    EXPECT_EQ(Culture::GroupSizesOf(L"3;0"), (std::vector<int>{3}));
    EXPECT_EQ(Culture::GroupSizesOf(L"3;2;0"), (std::vector<int>{3, 2}));
    EXPECT_EQ(Culture::GroupSizesOf(L"3"), (std::vector<int>{3, 0}));
    EXPECT_EQ(Culture::GroupSizesOf(L"0"), (std::vector<int>{0}));
}

TEST(CultureTests, CultureForMixesTheLanguageWithRegionalFormats) {
    const Culture enUs = NamedOrFail(L"en-US");
    const Culture trTr = NamedOrFail(L"tr-TR");
    Culture british = NamedOrFail(L"en-GB");
    // The changed separator makes this culture differ from the platform's en-GB, so the next check
    // would notice if the culture were looked up again by name.
    british.Number.GroupSeparator = L"'";  // a user's own change stays

    // Regional formats of the same language are used whole.
    EXPECT_EQ(LanguageChoice::CultureFor(L"en", british), british);
    // Another language's formats: an en-US copy with the Turkish dates and numbers.
    const Culture mixed = LanguageChoice::CultureFor(L"en", trTr);
    // The name comes from the language and the formats from the region, so English text can show
    // Turkish numbers and dates.
    EXPECT_EQ(mixed.Name, L"en-US");
    EXPECT_EQ(mixed.Number, trTr.Number);
    EXPECT_EQ(mixed.DateTime, trTr.DateTime);
    // No regional formats (or the invariant culture): the plain culture.
    EXPECT_EQ(LanguageChoice::CultureFor(L"en", std::nullopt), enUs);
    EXPECT_EQ(LanguageChoice::CultureFor(L"en", Culture::Invariant()), enUs);
    EXPECT_EQ(LanguageChoice::CultureFor(L"tr", std::nullopt), trTr);
    // The same mixing the other way round: Turkish text with the decimal point of en-US.
    EXPECT_EQ(LanguageChoice::CultureFor(L"tr", enUs).Number.DecimalSeparator, L".");
    // A code the platform knows no culture for gives the invariant culture.
    EXPECT_EQ(LanguageChoice::CultureFor(L"xx", trTr), Culture::Invariant());
}
