/*
 * Checks how the interface language is settled at program start. A supported saved choice wins;
 * otherwise the first usable entry of a preferred-language list decides, with English when there
 * is none, and an environment variable can stand in for the Windows list. The tests set the
 * variable, and the data folder where settings are read, before calling Apply or
 * ApplyFromSettings, because those calls read them. The result is then compared both as the
 * returned code and as the language Tx now uses.
 */
#include <gtest/gtest.h>

#include "core/Common/Files.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/Tx.h"
#include "core/Text/UiLanguageStartup.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core::Text;
using Veltrane::Core::Diagnostics::AppPaths;
using namespace Veltrane::Core;
using Veltrane::Tests::ScopedEnvironment;
using Veltrane::Tests::TestFolder;
using Veltrane::Tests::WriteFileBytes;
using Veltrane::Tests::UiLanguageScope;

TEST(UiLanguageStartupTests, SplitsTheVariableAndThePlatformsList) {
    EXPECT_EQ(UiLanguageStartup::SplitList(L"de-DE;tr-TR"), (std::vector<std::wstring>{L"de-DE", L"tr-TR"}));
    // Blanks around an entry are cut and empty entries dropped, so stray separators never yield an
    // empty language name.
    EXPECT_EQ(UiLanguageStartup::SplitList(L" de-DE ;; tr ;"), (std::vector<std::wstring>{L"de-DE", L"tr"}));
    EXPECT_TRUE(UiLanguageStartup::SplitList(L";").empty());
    EXPECT_TRUE(UiLanguageStartup::SplitList(L"   ").empty());
    // The length is given because a string built from the pointer alone would end at the first
    // NUL. It counts 13 written characters plus the literal's own terminator.
    EXPECT_EQ(UiLanguageStartup::SplitNulList(std::wstring(L"tr-TR\0en-US\0\0", 14)),
              (std::vector<std::wstring>{L"tr-TR", L"en-US"}));
    EXPECT_TRUE(UiLanguageStartup::SplitNulList(std::wstring(L"\0\0", 2)).empty());
}

TEST(UiLanguageStartupTests, TheVariableReplacesWindowsList) {
    // A null choice means nothing was saved. The variable is matched ignoring case and outer
    // blanks and with "_" for "-", so "  TR_tr  " is Turkish. A value of ";" or blanks counts as a
    // list without languages and gives English, not the Windows list.
    struct Case {
        std::optional<std::wstring> variable;
        std::optional<std::wstring> choice;
        const wchar_t* language;
    } cases[] = {
        {L"de-DE;tr-TR", std::nullopt, L"tr"},
        {L"fr", std::nullopt, L"en"},
        {L"  TR_tr  ", std::nullopt, L"tr"},
        {L";", std::nullopt, L"en"},
        {L"   ", std::nullopt, L"en"},
        {L"tr", L"EN ", L"en"},  // a saved choice is not overruled
        {L"tr", L"de", L"tr"},   // an unknown choice is the automatic one
        {L"tr", L"", L"tr"},
        {L"en", L"auto", L"en"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the language one case applies does not carry over into the
        // next.
        UiLanguageScope scope;
        ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, c.variable);
        const std::wstring label = L"[" + c.variable.value_or(L"-") + L"] choice [" + c.choice.value_or(L"-") + L"]";
        EXPECT_EQ(UiLanguageStartup::Apply(c.choice), c.language) << label;
        EXPECT_EQ(Tx::Language(), c.language) << label;
    }
}

TEST(UiLanguageStartupTests, AnEmptyVariableCountsAsUnset) {
    std::vector<std::wstring> unset;
    {
        // The inner block ends this setting before the variable is set to an empty text, so the
        // two lists are read under separate conditions.
        ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, std::nullopt);
        unset = UiLanguageStartup::WindowsPreferred();
    }
    ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, L"");
    // Only a truly empty value falls back to the Windows list; blanks or a lone ";" still replace
    // it, as the cases above show.
    EXPECT_EQ(UiLanguageStartup::WindowsPreferred(), unset);
    EXPECT_FALSE(unset.empty());  // Wine reports its locale's language
}

TEST(UiLanguageStartupTests, AppliesTheRegionalFormatsCapturedAtStart) {
    UiLanguageScope scope;
    ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, L"en");
    UiLanguageStartup::Apply(std::nullopt);
    const std::optional<Culture>& regional = Tx::CaptureRegional();
    // A system that yields no regional formats has nothing to compare, so the test is skipped
    // rather than failed.
    if (!regional) GTEST_SKIP() << "no regional formats";
    EXPECT_EQ(*Tx::CurrentCulture(), LanguageChoice::CultureFor(L"en", regional));
}

TEST(UiLanguageStartupTests, TheSavedChoiceReplacesTheFirstOne) {
    // "saved" is the text exactly as stored, so "EN " keeps its blank and an unsupported "de" is
    // still returned; trimming and judging it come later. A missing member, malformed JSON and a
    // missing file all give no choice, and the variable then decides.
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no settings file
        const wchar_t* variable;
        std::optional<std::wstring> saved;
        const wchar_t* language;
    } cases[] = {
        {"english with a blank", R"({"language":"EN "})", L"tr", L"EN ", L"en"},
        {"turkish", R"({"language":"tr"})", L"en", L"tr", L"tr"},
        {"with a byte-order mark", "\xEF\xBB\xBF" R"({"language":"tr"})", L"en", L"tr", L"tr"},
        {"unsupported", R"({"language":"de"})", L"tr", L"de", L"tr"},
        {"empty", R"({"language":""})", L"tr", L"", L"tr"},
        {"auto", R"({"language":"auto","palette":"x"})", L"en", L"auto", L"en"},
        {"no member", R"({"oledMode":true})", L"tr", std::nullopt, L"tr"},
        {"malformed", R"({"language":"en",})", L"tr", std::nullopt, L"tr"},
        {"no file", std::nullopt, L"tr", std::nullopt, L"tr"},
    };
    for (const auto& c : cases) {
        UiLanguageScope scope;
        TestFolder data(L"texts");
        // ApplyFromSettings takes no path and finds settings.json through this variable, while
        // SavedChoice is handed the path directly.
        ScopedEnvironment dataDir(AppPaths::DataDirVariable, data.Path());
        ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, std::wstring(c.variable));
        if (c.file) WriteFileBytes(data / L"settings.json", *c.file);
        EXPECT_EQ(UiLanguageStartup::SavedChoice(data / L"settings.json"), c.saved) << c.name;
        // Starts from the opposite language, so a call that changed nothing would fail the checks
        // below. One side is made a std::wstring because comparing two character pointers would
        // compare addresses.
        Tx::Use(c.language == std::wstring(L"en") ? L"tr" : L"en", std::nullopt);  // the first choice, overruled
        EXPECT_EQ(UiLanguageStartup::ApplyFromSettings(), c.language) << c.name;
        EXPECT_EQ(Tx::Language(), c.language) << c.name;
        // The data folder is only looked at, never made.
        EXPECT_FALSE(Files::DirectoryExists(data / L"Kestrin")) << c.name;
    }
}

TEST(UiLanguageStartupTests, ASettingsFileThatCannotBeReadGivesNoChoice) {
    TestFolder data(L"texts");
    const std::wstring path = data / L"settings.json";
    WriteFileBytes(path, R"({"language":"en"})");
    // The file holds a valid "en", so an empty result can only come from failing to read it. The
    // holder has to live past the SavedChoice call.
    const auto holder = Veltrane::Tests::HoldFile(path, L"none");
    EXPECT_EQ(UiLanguageStartup::SavedChoice(path), std::nullopt);
    // A folder that does not exist is treated like a missing file: no choice and no error.
    EXPECT_EQ(UiLanguageStartup::SavedChoice(data / L"missing\\settings.json"), std::nullopt);
}
