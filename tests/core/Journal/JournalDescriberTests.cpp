/*
 * Checks the sentences that JournalDescriber makes from journal entries, in English and Turkish,
 * and the two helpers behind names in them, CleanupTitle and TrayName. Describe takes an entry and
 * no language: the language is shared state set through Tx::Use, so it has to be chosen before the
 * call. Tests that touch that state declare a UiLanguageScope first. One test compares fixed
 * sentences, another walks the alternatives of EntryVariant, and the rest cover absent, unknown
 * and oddly written members.
 */
#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "core/Health/PowerModes.h"
#include "core/Journal/JournalDescriber.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using Veltrane::Core::Health::PowerModes;
using Veltrane::Core::Text::Culture;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

namespace {

template <std::size_t... I>
std::vector<JournalEntry> OneOfEachKind(std::index_sequence<I...>) {
    return {JournalEntry(std::variant_alternative_t<I, EntryVariant>{})...};
}

}  // namespace

TEST(JournalDescriberTests, DescribesEveryKindInBothLanguages) {
    UiLanguageScope scope;
    struct Case {
        JournalEntry entry;
        const wchar_t* english;
        const wchar_t* turkish;
    } cases[] = {
        {TaskbarHidden{}, L"Windows taskbar hidden", L"Windows g\u00f6rev \u00e7ubu\u011fu gizlendi"},
        {TaskbarAutoHideSet{.PreviousState = 3}, L"Taskbar set to auto-hide",
         L"G\u00f6rev \u00e7ubu\u011fu otomatik gizlemeye al\u0131nd\u0131"},
        {TaskbandRedirected{}, L"Taskbar progress updates redirected to the strip",
         L"G\u00f6rev \u00e7ubu\u011fu ilerleme bildirimleri \u015feride y\u00f6nlendirildi"},
        {TrayIconDemoted{.SubKey = L"123", .ExecutablePath = L"C:\\Apps\\Chat\\app.exe"},
         L"Tray icon moved to the overflow: app", L"Tepsi simgesi ta\u015fma paneline al\u0131nd\u0131: app"},
        {PackageIdentityRegistered{.PackageName = L"Morvik.Kestrin"}, L"App identity registered for notifications",
         L"Bildirimler i\u00e7in uygulama kimli\u011fi kaydedildi"},
        {DisplayConfigChanged{.Change = L"2 displays"}, L"Display setting changed: 2 displays",
         L"Ekran ayar\u0131 de\u011fi\u015ftirildi: 2 displays"},
        {InstallFolderCreated{.Path = L"C:\\Users\\a\\Kestrin"}, L"Program folder created: C:\\Users\\a\\Kestrin",
         L"Program klas\u00f6r\u00fc olu\u015fturuldu: C:\\Users\\a\\Kestrin"},
        {InstallFolderCreated{.Path = L"C:\\K", .Adopted = true}, L"Program files written to an existing folder: C:\\K",
         L"Program dosyalar\u0131 var olan klas\u00f6re yaz\u0131ld\u0131: C:\\K"},
        {UninstallEntryRegistered{}, L"Added to the installed apps list", L"Uygulamalar listesine eklendi"},
        {ShortcutCreated{}, L"Start menu shortcut added", L"Ba\u015flat men\u00fcs\u00fc k\u0131sayolu eklendi"},
        {AutostartRegistered{}, L"Sign-in startup entry added", L"Oturum a\u00e7\u0131l\u0131nca ba\u015flama kayd\u0131 eklendi"},
        {CertificateTrusted{}, L"Local certificate trusted for the notification identity",
         L"Bildirim kimli\u011fi i\u00e7in yerel sertifikaya g\u00fcvenildi"},
        {TweakApplied{.Title = L"Menu delay"}, L"Setting changed: Menu delay", L"Ayar de\u011fi\u015ftirildi: Menu delay"},
        {Tweaks::SpiSet{.Title = L"Drop shadows"}, L"Setting changed: Drop shadows",
         L"Ayar de\u011fi\u015ftirildi: Drop shadows"},
        {IndexServiceInstalled{}, L"Fast file search service installed (KestrinIndex)",
         L"H\u0131zl\u0131 dosya arama servisi kuruldu (KestrinIndex)"},
        {ExplorerVerbsRegistered{}, L"File Explorer right-click items and Send to shortcuts added",
         L"Dosya Gezgini sa\u011f t\u0131k sat\u0131rlar\u0131 ve G\u00f6nder k\u0131sayollar\u0131 eklendi"},
        {PowerSchemeSwitched{}, L"Power plan switched to High performance (game mode)",
         L"G\u00fc\u00e7 plan\u0131 Y\u00fcksek performans yap\u0131ld\u0131 (oyun modu)"},
        {PowerModeSet{.PreviousAcMode = PowerModes::Balanced, .AppliedAcMode = PowerModes::BestPerformance},
         L"Power mode changed: Balanced \u2192 Best performance",
         L"G\u00fc\u00e7 modu de\u011fi\u015fti: Dengeli \u2192 En iyi performans"},
        {GpuPreferenceSet{.ExePath = L"D:\\Games\\Racer\\racer.bin.exe"}, L"Graphics preference changed for racer.bin.exe",
         L"racer.bin.exe i\u00e7in ekran kart\u0131 tercihi de\u011fi\u015ftirildi"},
        {HkcuValueSet{.Thing = L"Old game"}, L"Crash fix: Old game", L"\u00c7\u00f6kme \u00e7\u00f6z\u00fcm\u00fc: Old game"},
        {CleanupDone{.Item = L"RecycleBin", .Bytes = 2048}, L"Deleted: Recycle Bin \u00b7 2 KB",
         L"Silindi: Geri D\u00f6n\u00fc\u015f\u00fcm Kutusu \u00b7 2 KB"},
    };
    for (const auto& c : cases) {
        Tx::Use(true);
        EXPECT_EQ(JournalDescriber::Describe(c.entry), c.english) << std::wstring(c.entry.TypeName());
        Tx::Use(false);
        EXPECT_EQ(JournalDescriber::Describe(c.entry), c.turkish) << std::wstring(c.entry.TypeName());
    }
}

// Two marks give a broken text away: a leading question mark, and a brace such as an unfilled
// placeholder would leave. The kinds come from the variant and not from a table, so a new one is
// tested here without a new row above.
TEST(JournalDescriberTests, NoKindIsDescribedByAMissingKey) {
    UiLanguageScope scope;
    const std::vector<JournalEntry> entries = OneOfEachKind(std::make_index_sequence<std::variant_size_v<EntryVariant>>());
    // The number is written out so that adding or removing a kind fails here before the loop
    // starts.
    ASSERT_EQ(entries.size(), 20u);
    for (bool english : {true, false}) {
        Tx::Use(english);
        for (const JournalEntry& entry : entries) {
            const std::wstring text = JournalDescriber::Describe(entry);
            EXPECT_FALSE(text.empty()) << std::wstring(entry.TypeName());
            EXPECT_FALSE(text.starts_with(L"?")) << std::wstring(entry.TypeName()) << L": " << text;
            EXPECT_EQ(text.find(L"{"), std::wstring::npos) << std::wstring(entry.TypeName()) << L": " << text;
        }
    }
}

TEST(JournalDescriberTests, AbsentMembersAreWrittenAsNothing) {
    UiLanguageScope scope;
    Tx::Use(true);
    EXPECT_EQ(JournalDescriber::Describe(TweakApplied{}), L"Setting changed: ");
    EXPECT_EQ(JournalDescriber::Describe(GpuPreferenceSet{}), L"Graphics preference changed for ");
    // Both inserts are empty, the item because it is unset and the size because it is negative.
    // What remains is the fixed text: "Deleted: ", then the separator with a space on either side,
    // hence two spaces before the dot.
    EXPECT_EQ(JournalDescriber::Describe(CleanupDone{.Bytes = -1}), L"Deleted:  \u00b7 ");
    // A GUID that is no known mode is called the maker's mode; the applied mode left unset is
    // described as Balanced.
    EXPECT_EQ(JournalDescriber::Describe(PowerModeSet{.PreviousAcMode = *Guid::ParseHyphenated(
                                                          L"11111111-2222-3333-4444-555555555555")}),
              L"Power mode changed: The maker's mode \u2192 Balanced");
}

// Names match by exact case, and a number works as well: 4 gives the same title as RecycleBin, and
// the spaces around 1 are ignored. What matches neither, such as 9 or Downloads, comes back
// unchanged, and an absent item stays absent.
TEST(JournalDescriberTests, CleanupTitlesByNameOrNumber) {
    UiLanguageScope scope;
    Tx::Use(true);
    struct Case {
        std::optional<std::wstring> item;
        std::optional<std::wstring> title;
    } cases[] = {
        {L"RecycleBin", L"Recycle Bin"},
        {L"recyclebin", L"recyclebin"},  // another letter case stays as it is
        {L"4", L"Recycle Bin"},
        {L" 1 ", L"Windows Update downloads"},
        {L"9", L"9"},
        {L"Downloads", L"Downloads"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(JournalDescriber::CleanupTitle(c.item), c.title) << c.item.value_or(L"<none>");
    // The size follows the culture of the texts.
    Tx::Use(L"en", Culture::Named(L"de-DE"));
    // Words and number format are chosen apart: 1536 / 1024 = 1.5, written with the German comma
    // inside an English sentence.
    EXPECT_EQ(JournalDescriber::Describe(CleanupDone{.Item = L"Temp", .Bytes = 1536}), L"Deleted: Temporary files \u00b7 1,5 KB");
}

// The name is what follows the last separator, slash or backslash, without its last extension:
// sync.tray.exe gives sync.tray. When nothing remains, as with a trailing separator or a bare
// .exe, SubKey is used instead. No language scope is declared, as no sentence is built.
TEST(JournalDescriberTests, TrayIconsAreNamedByProgramElseBySubKey) {
    struct Case {
        std::optional<std::wstring> path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Program Files\\Chat\\app.exe", L"app"},
        {L"C:/tools/sync.tray.exe", L"sync.tray"},
        {L"C:\\Chat\\", L"sub"},  // ends in a separator
        {L"", L"sub"},
        {std::nullopt, L"sub"},
        {L"C:\\Chat\\.exe", L"sub"},
        {L"noext", L"noext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalDescriber::TrayName(TrayIconDemoted{.SubKey = L"sub", .ExecutablePath = c.path}), c.name)
            << c.path.value_or(L"<none>");
    // With neither path nor SubKey there is no name at all, which is not the same as an empty
    // text.
    EXPECT_EQ(JournalDescriber::TrayName(TrayIconDemoted{}), std::nullopt);
}
