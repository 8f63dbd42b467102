// The previous generation's pieces among the pending entries, their undo
// order, the stale service records and the migration's dry-run lines.
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Install/LegacyInstallCleanup.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// Only the last byte is set, so n must stay between 1 and 255: 0 would give the all-zero id and
// 256 would wrap round to it.
Guid IdOf(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return Guid(bytes);
}

const DateTimeOffset At = DateTimeOffset::FromCivil({2024, 5, 6, 7, 8, 9}, 0);
// Derived from the current install's targets for the same user, so old and new locations share
// their parent folders and the cases must tell them apart by the last part.
const InstallTargets Legacy = InstallTargets::LegacyOf(
    InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a\\AppData\\Roaming"));
const std::wstring LegacyDir = L"C:\\Users\\a\\AppData\\Local\\Programs\\veltrane";

// Reduces entries to their ids, which are unique within each list here, so one comparison checks
// both the selection and the order.
std::vector<Guid> IdsOf(const std::vector<JournalEntry>& entries) {
    std::vector<Guid> ids;
    for (const auto& e : entries) ids.push_back(e.Id());
    return ids;
}

}  // namespace

// Paths, value names, package names and certificate subjects match without regard to case, and
// keys also ignore backslashes around them. The store location is stricter: "currentuser" does not
// match. The Run key is shared with the current install, so the value name decides. Explorer verbs
// count only for a program directly in the old folder, not in a subfolder. An entry without its
// path or program is never a piece, and neither is the index service, which StaleServiceRecords
// picks out.
TEST(LegacyInstallCleanupTests, WhichEntriesArePieces) {
    const Guid id = IdOf(1);
    struct Case {
        const char* name;
        JournalEntry entry;
        bool piece;
    } cases[] = {
        {"install folder", InstallFolderCreated{.Path = LegacyDir, .Id = id, .At = At}, true},
        {"install folder in other case with a trailing separator",
         InstallFolderCreated{.Path = L"c:\\users\\A\\appdata\\local\\programs\\VELTRANE\\", .Id = id, .At = At}, true},
        {"the current install folder", InstallFolderCreated{.Path = L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin",
                                                            .Id = id, .At = At},
         false},
        {"install folder without a path", InstallFolderCreated{.Id = id, .At = At}, false},
        {"Apps entry", UninstallEntryRegistered{.KeyPath = Legacy.UninstallKey, .Id = id, .At = At}, true},
        {"Apps entry with backslashes around",
         UninstallEntryRegistered{.KeyPath = L"\\" + Legacy.UninstallKey + L"\\", .Id = id, .At = At}, true},
        {"the current Apps entry",
         UninstallEntryRegistered{.KeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin",
                                  .Id = id, .At = At},
         false},
        {"Start menu shortcut", ShortcutCreated{.Path = Legacy.ShortcutPath(), .Id = id, .At = At}, true},
        {"the current shortcut",
         ShortcutCreated{.Path = InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local",
                                                         L"C:\\Users\\a\\AppData\\Roaming")
                                     .ShortcutPath(),
                         .Id = id, .At = At},
         false},
        {"autostart with a leading backslash",
         AutostartRegistered{.RunKey = L"\\" + Legacy.RunKey, .ValueName = L"veltrane", .Id = id, .At = At}, true},
        {"autostart whose value name differs in case",
         AutostartRegistered{.RunKey = Legacy.RunKey, .ValueName = L"VELTRANE", .Id = id, .At = At}, true},
        {"the current autostart value",
         AutostartRegistered{.RunKey = Legacy.RunKey, .ValueName = L"Kestrin", .Id = id, .At = At}, false},
        {"Explorer verbs of a program in the install folder",
         ExplorerVerbsRegistered{.ExePath = LegacyDir + L"\\TarnelTools.exe", .Id = id, .At = At}, true},
        {"Explorer verbs of a program elsewhere",
         ExplorerVerbsRegistered{.ExePath = LegacyDir + L"\\sub\\TarnelTools.exe", .Id = id, .At = At}, false},
        {"Explorer verbs without a program", ExplorerVerbsRegistered{.Id = id, .At = At}, false},
        {"package identity", PackageIdentityRegistered{.PackageName = L"VELTRANE.shell", .Id = id, .At = At}, true},
        {"the current package identity",
         PackageIdentityRegistered{.PackageName = L"Morvik.Kestrin", .Id = id, .At = At}, false},
        {"certificate of the user's store",
         CertificateTrusted{.StoreLocation = L"CurrentUser", .Subject = L"cn=VELTRANE", .Id = id, .At = At}, true},
        {"certificate of the machine-wide store",
         CertificateTrusted{.StoreLocation = L"LocalMachine", .Subject = L"CN=veltrane", .Id = id, .At = At}, false},
        {"store location in other case",
         CertificateTrusted{.StoreLocation = L"currentuser", .Subject = L"CN=veltrane", .Id = id, .At = At}, false},
        {"file index service", IndexServiceInstalled{.Id = id, .At = At}, false},
        {"a tweak", TweakApplied{.Id = id, .At = At}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(LegacyInstallCleanup::IsPiece(c.entry, Legacy), c.piece) << c.name;
}

// Pieces are grouped by kind, and within a kind the later entry comes first, as undo has to run
// backwards: folder 5 before 1, Apps entry 6 before 3. The kinds run certificate, autostart,
// shortcut, folder, Apps entry, whatever their order in the journal, and tweak 9 is left out.
TEST(LegacyInstallCleanupTests, PiecesComeInUndoOrder) {
    const std::vector<JournalEntry> pending = {
        InstallFolderCreated{.Path = LegacyDir, .Id = IdOf(1), .At = At},
        ShortcutCreated{.Path = Legacy.ShortcutPath(), .Id = IdOf(2), .At = At},
        UninstallEntryRegistered{.KeyPath = Legacy.UninstallKey, .Id = IdOf(3), .At = At},
        TweakApplied{.Id = IdOf(9), .At = At},
        AutostartRegistered{.RunKey = Legacy.RunKey, .ValueName = L"veltrane", .Id = IdOf(4), .At = At},
        InstallFolderCreated{.Path = LegacyDir, .Id = IdOf(5), .At = At},
        UninstallEntryRegistered{.KeyPath = Legacy.UninstallKey, .Id = IdOf(6), .At = At},
        CertificateTrusted{.StoreLocation = L"CurrentUser", .Subject = L"CN=veltrane", .Id = IdOf(7), .At = At},
    };
    EXPECT_EQ(IdsOf(LegacyInstallCleanup::Records(pending, Legacy)),
              (std::vector<Guid>{IdOf(7), IdOf(4), IdOf(2), IdOf(5), IdOf(1), IdOf(6), IdOf(3)}));
    // The first five entries are ids 1, 2, 3, 9 and 4. With one entry of each kind left, the
    // result 4, 2, 1, 3 shows the order of kinds alone.
    EXPECT_EQ(IdsOf(LegacyInstallCleanup::Records(std::vector<JournalEntry>(pending.begin(), pending.begin() + 5),
                                                  Legacy)),
              (std::vector<Guid>{IdOf(4), IdOf(2), IdOf(1), IdOf(3)}));
    EXPECT_TRUE(LegacyInstallCleanup::Records({TweakApplied{.Id = IdOf(9), .At = At}}, Legacy).empty());
}

// A service record is stale unless its hash equals the given one, ignoring case. Record 1 matches
// and stays out, 2 differs, and 3 has no hash, which counts as stale. Unlike the pieces above,
// these keep their journal order.
TEST(LegacyInstallCleanupTests, ServiceRecords) {
    const std::vector<JournalEntry> pending = {
        IndexServiceInstalled{.ExeSha256 = L"abcdef", .Id = IdOf(1), .At = At},
        IndexServiceInstalled{.ExeSha256 = L"123456", .Id = IdOf(2), .At = At},
        IndexServiceInstalled{.Id = IdOf(3), .At = At},
        TweakApplied{.Id = IdOf(4), .At = At},
    };
    EXPECT_EQ(IdsOf(LegacyInstallCleanup::StaleServiceRecords(pending, L"ABCDEF")),
              (std::vector<Guid>{IdOf(2), IdOf(3)}));
    // Either reason is enough: a pending service record, whatever its hash, or the flag in the
    // second argument. The last check has the flag with no entries at all.
    EXPECT_TRUE(LegacyInstallCleanup::KeepsFastSearch(pending, false));
    EXPECT_FALSE(LegacyInstallCleanup::KeepsFastSearch({TweakApplied{.Id = IdOf(4), .At = At}}, false));
    EXPECT_TRUE(LegacyInstallCleanup::KeepsFastSearch({}, true));
}

TEST(LegacyInstallCleanupTests, DryRunLines) {
    // Only id and time are filled in, because an undo line names just the kind of entry.
    const std::vector<JournalEntry> records = {
        AutostartRegistered{.Id = IdOf(1), .At = At},
        CertificateTrusted{.Id = IdOf(2), .At = At},
        ExplorerVerbsRegistered{.Id = IdOf(3), .At = At},
        UninstallEntryRegistered{.Id = IdOf(4), .At = At},
    };
    // The data folder move comes first, then the service line that the final true asks for, then
    // one undo line per record in the order given. The records are not sorted here, so the caller
    // has to pass them in undo order.
    const auto lines = LegacyInstallCleanup::DryRunLines(L"C:\\L\\veltrane", L"C:\\L\\Kestrin", records, true);
    // The three escapes are the UTF-8 bytes of the arrow that Narrow produces. The space after
    // them matters: a C straight after \x92 would be read as another hex digit.
    const std::vector<std::string> expected = {
        "Previous version: move the data folder C:\\L\\veltrane \xE2\x86\x92 C:\\L\\Kestrin",
        "Previous version: TarnelIndex service replaced by KestrinIndex (asks for administrator permission)",
        "Previous version: undo [journal: autostartRegistered]",
        "Previous version: undo [journal: certificateTrusted]",
        "Previous version: undo [journal: ExplorerVerbsRegistered]",
        "Previous version: undo [journal: uninstallEntryRegistered]",
    };
    // Stops on a length mismatch, because the loop reads both lists with one index.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Narrow(lines[i]), expected[i]);

    // The move line needs both folders. With either one missing, no service line asked for and no
    // records, nothing is listed.
    EXPECT_TRUE(LegacyInstallCleanup::DryRunLines(std::nullopt, L"C:\\L\\Kestrin", {}, false).empty());
    EXPECT_TRUE(LegacyInstallCleanup::DryRunLines(L"C:\\L\\veltrane", std::nullopt, {}, false).empty());
}
