// The result page's content after a success and after a failure, in both
// UI languages.
#include <gtest/gtest.h>

#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using Veltrane::Core::Text::Tx;

TEST(SetupTextsTests, SuccessContentIsTheGuideThenTheNotesThenTheMissingIdentity) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    const std::wstring guide = SetupTexts::SuccessGuide();
    EXPECT_EQ(guide, Tx::Get(L"setup.text.successGuide") +
                         L"\n\u2022 To remove it later: type \"Uninstall Kestrin\" in Start, or use Settings > Apps.");
    EXPECT_EQ(SetupTexts::SuccessContent({}, false), guide);
    EXPECT_EQ(SetupTexts::SuccessContent({L"StartShell: no", L"second"}, true),
              guide + L"\nStartShell: no\nsecond\n" + Tx::Get(L"setup.text.identityMissing"));
}

TEST(SetupTextsTests, FailureContentEndsWithWhetherTheUndoWasComplete) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    EXPECT_EQ(SetupTexts::FailureContent(L"CreateShortcut", L"boom", true),
              L"CreateShortcut: boom\nEverything it did was undone.");
    EXPECT_EQ(SetupTexts::FailureContent(L"?", L"?", false),
              L"?: ?\nSome of it could not be undone; try uninstalling Kestrin from Settings > Apps.");
    Tx::Use(false);
    EXPECT_EQ(SetupTexts::FailureContent(L"WriteAutostart", L"x", true), L"WriteAutostart: x\nYapılanlar geri alındı.");
}
