// The setup's composed texts in both UI languages.
#include <gtest/gtest.h>

#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using Veltrane::Core::Install::SetupMode;
using Veltrane::Core::Notifications::IdentityRoute;
using Veltrane::Core::Text::Tx;

// Feeds fixed inputs to the static SetupTexts functions and compares the composed strings; no
// setup runs and no window opens. The UI language is state shared by the texts, so each test opens
// a UiLanguageScope first and picks the language with Tx::Use before composing. Most expected
// texts are spelled out in full, so a changed wording fails here. Where only the joining matters,
// the parts are read through Tx::Get in the same language.
TEST(SetupTextsTests, MainLineAndButtonByModeInBothLanguages) {
    Veltrane::Tests::UiLanguageScope scope;
    struct Case {
        const char* name;
        bool english;
        SetupMode mode;
        // A version of nothing but blanks counts as unknown: two spaces here give "Update Kestrin
        // (? → 2.0.0)".
        const wchar_t* installed;
        const wchar_t* line;
        const wchar_t* button;
    } cases[] = {
        {"fresh en", true, SetupMode::Fresh, L"", L"Install Kestrin", L"Install"},
        {"upgrade en", true, SetupMode::Upgrade, L"1.2.0", L"Update Kestrin (1.2.0 \u2192 2.0.0)", L"Install"},
        {"upgrade of an unknown version", true, SetupMode::Upgrade, L"  ", L"Update Kestrin (? \u2192 2.0.0)",
         L"Install"},
        {"reinstall en", true, SetupMode::Reinstall, L"2.0.0", L"Reinstall Kestrin (2.0.0)", L"Install"},
        {"downgrade en", true, SetupMode::Downgrade, L"3.1.0", L"A newer version is installed (3.1.0)",
         L"Install anyway"},
        {"fresh tr", false, SetupMode::Fresh, L"", L"Kestrin'u kur", L"Kur"},
        {"downgrade tr", false, SetupMode::Downgrade, L"", L"Daha yeni bir s\u00fcr\u00fcm kurulu (?)", L"Yine de kur"},
    };
    for (const auto& c : cases) {
        // The table mixes English and Turkish rows, so the language is set again for each row
        // before either text is composed.
        Tx::Use(c.english);
        // The version being installed is passed in as a fixed 2.0.0, so the rows do not depend on
        // the built version. Only the upgrade line shows it; the reinstall and downgrade lines
        // show the installed one.
        EXPECT_EQ(SetupTexts::MainLine(c.mode, c.installed, L"2.0.0"), c.line) << c.name;
        EXPECT_EQ(SetupTexts::InstallButton(c.mode), c.button) << c.name;
    }
    // A value outside the handled modes must throw instead of giving an empty or wrong line.
    EXPECT_THROW(SetupTexts::MainLine(static_cast<SetupMode>(9), L"", L"2.0.0"), ArgumentError);
}

TEST(SetupTextsTests, ResultTextsJoinTheirPartsWithLineFeeds) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    const std::wstring guide = SetupTexts::SuccessGuide();
    EXPECT_EQ(guide, Tx::Get(L"setup.text.successGuide") +
                         L"\n\u2022 To remove it later: type \"Uninstall Kestrin\" in Start, or use Settings > Apps.");
    // With no notes and the flag off the guide comes back unchanged, without a trailing line feed.
    EXPECT_EQ(SetupTexts::SuccessContent({}, false), guide);
    // The order is guide, notes as given, then the identity sentence that the flag adds, each on
    // its own line.
    EXPECT_EQ(SetupTexts::SuccessContent({L"StartShell: no", L"second"}, true),
              guide + L"\nStartShell: no\nsecond\nThe identity for notifications was not added; you can turn it on "
                      L"later from the panel.");
    // The last argument picks the closing sentence: true says everything was undone, false says
    // some of it was not.
    EXPECT_EQ(SetupTexts::FailureContent(L"CreateShortcut", L"boom", true),
              L"CreateShortcut: boom\nEverything it did was undone.");
    EXPECT_EQ(SetupTexts::FailureContent(L"?", L"?", false),
              L"?: ?\nSome of it could not be undone; try uninstalling Kestrin from Settings > Apps.");
    EXPECT_EQ(SetupTexts::Unexpected(L"IOException", L"disk gone"), L"IOException: disk gone");
    Tx::Use(false);
    EXPECT_EQ(SetupTexts::FailureContent(L"WriteAutostart", L"x", true),
              L"WriteAutostart: x\nYap\u0131lanlar geri al\u0131nd\u0131.");
}

TEST(SetupTextsTests, StopsFirstPageAndRoomsTextsFillTheirPlaceholders) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    EXPECT_EQ(SetupTexts::QuietDowngrade(L"3.1.0"),
              L"A newer version is installed (3.1.0). Silent setup does not install an older version; open setup "
              L"with its window and choose \"Install anyway\".");
    // Several names share one pair of parentheses, separated by a comma and a space; a single
    // name, as in the Turkish case below, gets no separator.
    EXPECT_EQ(SetupTexts::ProcessesStillRunning({L"KestrinHub.exe", L"KestrinTray.exe"}),
              L"A program running from the install folder did not close (KestrinHub.exe, KestrinTray.exe). Close it "
              L"and try again.");
    EXPECT_EQ(SetupTexts::Expanded(L"C:\\K"),
              L"Folder: C:\\K\nStarts when you sign in; you can turn it off in Task Manager > Startup apps.\nA "
              L"shortcut is added to the Start menu.");
    EXPECT_EQ(SetupTexts::RoomsWith(L"12 MB"), L"With voice rooms (12 MB download)");
    EXPECT_EQ(SetupTexts::RoomsDownloading(L"1 MB / 2 MB"), L"Downloading the voice rooms pack \u00b7 1 MB / 2 MB");
    EXPECT_EQ(SetupTexts::Checkbox(IdentityRoute::Register), L"Show Windows notifications in the panel");
    EXPECT_EQ(SetupTexts::Checkbox(IdentityRoute::TrustThenRegister),
              L"Show Windows notifications in the panel (asks for administrator permission once)");
    const std::wstring identity = Tx::Get(L"setup.text.footerIdentity");
    const std::wstring later = L"You can also turn this on later from the panel.";
    EXPECT_EQ(SetupTexts::Footer(IdentityRoute::Register), identity + L" " + later);
    // The administrator sentence goes between the two that both routes share, so the order of the
    // parts matters here.
    EXPECT_EQ(SetupTexts::Footer(IdentityRoute::TrustThenRegister),
              identity + L" " + Tx::Get(L"setup.text.footerAdmin") + L" " + later);
    Tx::Use(false);
    EXPECT_EQ(SetupTexts::ProcessesStillRunning({L"a.exe"}),
              L"Kurulum klas\u00f6r\u00fcnden \u00e7al\u0131\u015fan bir program kapanmad\u0131 (a.exe). "
              L"Kapat\u0131p tekrar dene.");
}
