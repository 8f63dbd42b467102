// The install model: brands, targets, registered command lines, the Apps
// entry and the rules of what is the product's own.
#include <gtest/gtest.h>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallBrand.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallNames.h"
#include "core/Install/InstallOptions.h"
#include "core/Install/InstallTargets.h"
#include "core/Install/OwnArtifacts.h"
#include "core/Install/UninstallInfo.h"
#include "core/Text/Tx.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// Written with hyphens here, while the registered command lines carry the same id as 32 digits
// without them, so the tests below also check the conversion.
const Guid Token = *Guid::ParseHyphenated(L"0123abcd-89ab-cdef-0123-456789abcdef");

// The test framework's messages are narrow streams, so wide paths and names are converted to UTF-8
// before they are added to a failure text.
std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

}  // namespace

TEST(InstallBrandTests, TheTwoGenerations) {
    const InstallBrand& c = InstallBrand::Current();
    const InstallBrand& l = InstallBrand::Legacy();
    // The text form covers all fields at once, so a changed name or a changed order of the lists
    // shows up here. These names identify installs already on disk and in the registry.
    EXPECT_EQ(c.ToString(),
              L"InstallBrand { AppName = Kestrin, RunValueName = Kestrin, ShellExe = Kestrin.exe, "
              L"RestoreExe = KestrinRestore.exe, ToolsExe = KestrinTools.exe, ShortcutFile = Kestrin.lnk, "
              L"FolderMarkerFile = .kestrin, IdentityPackageFile = Kestrin.Identity.msix, "
              L"SandboxRegistryRoot = Software\\Kestrin-sandbox, PayloadFiles = [Kestrin.exe, KestrinWatchdog.exe, "
              L"KestrinPreview.exe, KestrinMedia.exe, KestrinTools.exe, KestrinIndex.exe, KestrinRestore.exe], "
              L"ProcessNames = [Kestrin, KestrinWatchdog, KestrinPreview, KestrinMedia, KestrinTools, KestrinIndex, "
              L"KestrinRestore], IsLegacy = False }");
    // The process list is not derived from the payload list: it has six names against seven files,
    // leaves out TarnelRestore and uses another order. The application name is veltrane while the
    // executables start with Tarnel.
    EXPECT_EQ(l.ToString(),
              L"InstallBrand { AppName = veltrane, RunValueName = veltrane, ShellExe = Tarnel.exe, "
              L"RestoreExe = TarnelRestore.exe, ToolsExe = TarnelTools.exe, ShortcutFile = veltrane.lnk, "
              L"FolderMarkerFile = .veltrane, IdentityPackageFile = Tarnel.Identity.msix, "
              L"SandboxRegistryRoot = Software\\veltrane-sandbox, PayloadFiles = [Tarnel.exe, TarnelWatchdog.exe, "
              L"TarnelPreview.exe, TarnelMedia.exe, TarnelTools.exe, TarnelIndex.exe, TarnelRestore.exe], "
              L"ProcessNames = [Tarnel, TarnelWatchdog, TarnelMedia, TarnelTools, TarnelPreview, TarnelIndex], "
              L"IsLegacy = True }");
    EXPECT_FALSE(c == l);
    EXPECT_TRUE(l.IsLegacy());
}

TEST(InstallTargetsTests, RealTargetsAndTheirLegacyTwin) {
    // Both base folders are passed in, so the expected paths are fixed and do not depend on the
    // account that runs the tests.
    const auto real = InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a\\AppData\\Roaming");
    EXPECT_EQ(real.InstallDir, L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin");
    EXPECT_EQ(real.StartMenuDir, L"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    EXPECT_EQ(real.RunKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(real.ApprovedKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
    EXPECT_EQ(real.UninstallKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin");
    EXPECT_FALSE(real.Sandbox);
    // Compares addresses, not contents: the targets point at the one shared brand object instead
    // of holding a copy.
    EXPECT_EQ(real.Brand, &InstallBrand::Current());
    EXPECT_EQ(real.ShortcutPath(),
              L"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrin.lnk");

    // Only the parts that carry the brand change: the last step of the install folder, the last
    // step of the uninstall key and the shortcut's file name. The Run and StartupApproved keys are
    // shared, because there the generations differ by value name, not by key.
    const auto legacy = InstallTargets::LegacyOf(real);
    EXPECT_EQ(legacy.InstallDir, L"C:\\Users\\a\\AppData\\Local\\Programs\\veltrane");
    EXPECT_EQ(legacy.StartMenuDir, real.StartMenuDir);
    EXPECT_EQ(legacy.RunKey, real.RunKey);
    EXPECT_EQ(legacy.ApprovedKey, real.ApprovedKey);
    EXPECT_EQ(legacy.UninstallKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\veltrane");
    EXPECT_EQ(legacy.Brand, &InstallBrand::Legacy());
    EXPECT_EQ(legacy.ShortcutPath(),
              L"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\veltrane.lnk");
    EXPECT_FALSE(legacy == real);
}

TEST(InstallTargetsTests, SandboxTargetsAndTheirLegacyTwin) {
    // The trailing backslash is dropped before the paths are built. The last folder name, sb,
    // becomes a level in the registry paths, which keeps sandboxes with different folder names
    // apart.
    const auto sandbox = InstallTargets::SandboxedFor(L"D:\\sb\\");
    EXPECT_EQ(sandbox.ToString(),
              L"InstallTargets { InstallDir = D:\\sb\\Programs\\Kestrin, StartMenuDir = D:\\sb\\StartMenu, "
              L"RunKey = Software\\Kestrin-sandbox\\sb\\Run, ApprovedKey = Software\\Kestrin-sandbox\\sb\\StartupApproved\\Run, "
              L"UninstallKey = Software\\Kestrin-sandbox\\sb\\Uninstall\\Kestrin, Sandbox = True, Brand = " +
                  InstallBrand::Current().ToString() + L" }");
    const auto legacy = InstallTargets::LegacyOf(sandbox);
    // Deriving the twin gives the same as building it directly from the legacy brand. The root is
    // written without its backslash here, so both spellings must lead to equal targets.
    EXPECT_EQ(legacy, InstallTargets::SandboxedFor(L"D:\\sb", InstallBrand::Legacy()));
    EXPECT_EQ(legacy.InstallDir, L"D:\\sb\\Programs\\veltrane");
    EXPECT_EQ(legacy.UninstallKey, L"Software\\veltrane-sandbox\\sb\\Uninstall\\veltrane");
    EXPECT_TRUE(legacy.Sandbox);
}

TEST(InstallCommandsTests, RegisteredCommandLines) {
    // The executable is quoted because an install path may contain spaces; the argument stays
    // outside the quotes.
    EXPECT_EQ(InstallCommands::Autostart(L"C:\\P\\Kestrin"), L"\"C:\\P\\Kestrin\\Kestrin.exe\" --autostart");
    EXPECT_EQ(InstallCommands::Autostart(L"C:\\P\\veltrane", InstallBrand::Legacy()),
              L"\"C:\\P\\veltrane\\Tarnel.exe\" --autostart");
    // Runs the restore tool, not the shell, and passes the token as 32 digits without hyphens.
    EXPECT_EQ(InstallCommands::Uninstall(L"C:\\P\\Kestrin", Token),
              L"\"C:\\P\\Kestrin\\KestrinRestore.exe\" --uninstall --token 0123abcd89abcdef0123456789abcdef");
    // The same arguments as in the registered uninstall command, but without the executable in
    // front, so the two texts have to change together.
    EXPECT_EQ(UninstallArgs::HubArguments(Token), L"--uninstall --token 0123abcd89abcdef0123456789abcdef");
}

TEST(UninstallInfoTests, TheAppsEntry) {
    // The size is rounded up to whole units of 1024 bytes: 3,000,000 / 1024 is about 2929.7 and
    // gives 2930. The date 2025, 3, 7 becomes 20250307, with month and day padded to two digits.
    const auto info = UninstallInfo::For(L"C:\\P\\Kestrin", L"1.4.0", 3'000'000, {2025, 3, 7}, Token);
    EXPECT_EQ(info.ToString(),
              L"UninstallInfo { DisplayName = Kestrin, DisplayVersion = 1.4.0, Publisher = Morvik, "
              L"InstallLocation = C:\\P\\Kestrin, DisplayIcon = \"C:\\P\\Kestrin\\Kestrin.exe\",0, "
              L"UninstallString = \"C:\\P\\Kestrin\\KestrinRestore.exe\" --uninstall --token "
              L"0123abcd89abcdef0123456789abcdef, QuietUninstallString = \"C:\\P\\Kestrin\\KestrinRestore.exe\" "
              L"--uninstall --token 0123abcd89abcdef0123456789abcdef --quiet, EstimatedSizeKb = 2930, "
              L"InstallDate = 20250307 }");
    // One byte already counts as 1 KB, 1024 bytes are still 1 and 1025 are 2. Zero stays zero, and
    // a negative size is reported as 0 instead of a negative number.
    const std::pair<std::int64_t, std::int32_t> sizes[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {-5, 0}};
    for (const auto& [bytes, kb] : sizes) EXPECT_EQ(UninstallInfo::SizeInKb(bytes), kb) << bytes;
}

TEST(OwnArtifactsTests, OwnCommand) {
    const std::wstring dir = L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin";
    // Leading blanks are skipped, case is ignored and a .. step is resolved before comparing. The
    // executable must be the brand's shell directly in the given folder, so the tools program is
    // refused, and Kestrin2 shows that a common beginning is not enough. Relative paths and an
    // open quote are refused as well.
    struct Case {
        const wchar_t* command;
        bool own;
    } cases[] = {
        {L"   \"c:\\users\\A\\appdata\\local\\programs\\kestrin\\KESTRIN.EXE\" --autostart", true},
        {L"\"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\Kestrin.exe\"", true},
        {L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\Kestrin.exe --autostart --more", true},
        {L"\"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\..\\Kestrin\\Kestrin.exe\" x", true},
        {L"\"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\Kestrin.exe", false},  // no closing quote
        {L"Kestrin.exe --autostart", false},
        {L"\"Programs\\Kestrin\\Kestrin.exe\"", false},
        {L"\"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\KestrinTools.exe\"", false},
        {L"\"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin2\\Kestrin.exe\"", false},
        {L"", false},
        {L"   \t ", false},
        {L"\"\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OwnArtifacts::IsOwnCommand(c.command, dir), c.own) << Narrow(c.command);

    // Unquoted, the executable ends at the first space.
    const std::wstring spaced = L"C:\\Users\\a b\\AppData\\Local\\Programs\\Kestrin";
    // Quotes keep the space inside the path, so the whole executable is compared.
    EXPECT_TRUE(OwnArtifacts::IsOwnCommand(L"\"" + spaced + L"\\Kestrin.exe\" --autostart", spaced));
    // Here the executable read from the command is only C:\Users\a, which is not the shell's path,
    // so the entry is not taken for the product's own.
    EXPECT_FALSE(OwnArtifacts::IsOwnCommand(spaced + L"\\Kestrin.exe --autostart", spaced));
    // The brand decides which executable counts: the legacy one expects Tarnel.exe.
    EXPECT_TRUE(OwnArtifacts::IsOwnCommand(L"\"C:\\P\\veltrane\\Tarnel.exe\"", L"C:\\P\\veltrane",
                                           InstallBrand::Legacy()));
}

TEST(OwnArtifactsTests, BackupStagingAndFolderEntryNames) {
    // A backup name is a payload file's name, .old- and at least one digit up to the end, in any
    // letter case. U+0661 is a digit in Unicode but not in ASCII and is refused. In
    // Kestrin.exe.old-1.old-2 the part before the last suffix is no payload name.
    struct Backup {
        const wchar_t* name;
        bool own;
    } backups[] = {
        {L"Kestrin.exe.old-12", true},       {L"kestrinmedia.EXE.OLD-0", true},
        {L"Kestrin.exe.old-", false},        {L"Kestrin.exe.old-1a", false},
        {L".old-1", false},                  {L"Kestrin.exe.old--1", false},
        {L"Tarnel.exe.old-1", false},        {L"Kestrin.exe.old-1.old-2", false},
        {L"Kestrin.exe.old-\u0661", false},  {L"", false},
        {L"notes.txt.old-3", false},
    };
    for (const auto& c : backups) EXPECT_EQ(OwnArtifacts::IsOldBackupName(c.name), c.own) << Narrow(c.name);
    // The same name was refused above without a brand argument, so each generation recognises only
    // its own backups.
    EXPECT_TRUE(OwnArtifacts::IsOldBackupName(L"Tarnel.exe.old-1", InstallBrand::Legacy()));

    // Exactly 32 digits in mixed case, so the accepted name also shows that upper and lower case
    // hex are both allowed.
    const std::wstring hex32 = L"0123456789abcdefABCDEF0123456789";
    // The digits may have either case, but the prefix may not: .Staging- is refused. The length is
    // exact, with 31 and 33 digits failing, and the last name has the right length but ends in g,
    // which is no hex digit.
    struct Staging {
        std::wstring name;
        bool own;
    } stagings[] = {
        {L".staging-" + hex32, true},
        {L".Staging-" + hex32, false},
        {L".staging-" + hex32.substr(1), false},
        {L".staging-" + hex32 + L"0", false},
        {L".staging-" + hex32.substr(1) + L"g", false},
    };
    for (const auto& c : stagings) EXPECT_EQ(OwnArtifacts::IsStagingName(c.name), c.own) << Narrow(c.name);

    // The name and the kind must both fit: a staging name belongs to a folder and a payload name
    // to a file, so swapping the kinds makes either one foreign. The shortcut's name is not
    // accepted, since the shortcut lives in the start menu folder.
    struct Entry {
        std::wstring name;
        bool folder;
        bool own;
    } entries[] = {
        {L"KestrinIndex.exe", false, true},   {L"KESTRIN.EXE", false, true},
        {L"Kestrin.exe.old-3", false, true},  {L".kestrin", false, true},
        {L"Kestrin.Identity.msix", false, true}, {L".staging-" + hex32, true, true},
        {L".staging-" + hex32, false, false}, {L"Kestrin.exe", true, false},
        {L"Kestrin.lnk", false, false},       {L"setup.log", false, false},
        {L"Tarnel.exe", false, false},        {L".veltrane", false, false},
    };
    for (const auto& c : entries)
        EXPECT_EQ(OwnArtifacts::IsOwnFolderEntry(c.name, c.folder), c.own) << Narrow(c.name) << " folder " << c.folder;
    EXPECT_TRUE(OwnArtifacts::IsOwnFolderEntry(L".veltrane", false, InstallBrand::Legacy()));
}

TEST(OwnArtifactsTests, SamePath) {
    EXPECT_TRUE(OwnArtifacts::SamePath(L"C:\\A\\b", L"c:\\a\\B"));
    // Paths are compared after normalising: the .. step removes x, and forward slashes equal
    // backslashes.
    EXPECT_TRUE(OwnArtifacts::SamePath(L"C:\\A\\x\\..\\b", L"C:/a/b"));
    EXPECT_FALSE(OwnArtifacts::SamePath(L"C:\\a\\b", L"C:\\a\\b2"));
    // Two empty paths are not the same place. Otherwise an unset location would match another
    // unset one.
    EXPECT_FALSE(OwnArtifacts::SamePath(L"", L""));
    // The length of 6 keeps the null character and the b after it. A comparison that stopped at
    // the null would see C:\a on both sides and wrongly call them equal.
    EXPECT_FALSE(OwnArtifacts::SamePath(std::wstring(L"C:\\a\0b", 6), L"C:\\a"));
}

TEST(OwnArtifactsTests, LocationDepthAndPrefix) {
    // The root has to be a full drive path at least three levels deep, so C:\nowhere\one\two
    // passes and C:\Users\a does not. The root itself counts as inside it, with or without a
    // trailing backslash. Network paths, relative ones, the drive-relative C:nowhere form and
    // blank values are refused, and two2 is not inside two.
    struct Case {
        const wchar_t* path;
        const wchar_t* root;
        bool own;
    } cases[] = {
        {L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\x.exe", L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin",
         true},
        {L"C:\\nowhere\\one\\two", L"C:\\nowhere\\one\\two\\", true},
        {L"C:\\nowhere\\one\\two\\three", L"C:\\nowhere\\one\\two", true},
        {L"C:\\Users\\a\\file", L"C:\\Users\\a", false},  // two levels below the drive
        {L"C:\\Users\\file", L"C:\\Users", false},
        {L"C:\\file", L"C:\\", false},
        {L"\\\\server\\share\\a\\b\\c", L"\\\\server\\share\\a\\b", false},
        {L"C:\\nowhere\\one\\two2", L"C:\\nowhere\\one\\two", false},
        {L"C:\\nowhere\\one", L"C:\\nowhere\\one\\two", false},
        {L"nowhere\\one\\two\\x", L"nowhere\\one\\two", false},
        {L"C:\\nowhere\\one\\two\\x", L"C:nowhere\\one\\two", false},
        {L"", L"C:\\nowhere\\one\\two", false},
        {L"C:\\nowhere\\one\\two\\x", L"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OwnArtifacts::IsOwnLocation(c.path, c.root), c.own) << Narrow(c.path) << " in " << Narrow(c.root);
}

TEST(OwnArtifactsTests, LocationBehindAReparsePointIsNotOwn) {
    TestFolder folder(L"own");
    const std::wstring target = folder / L"target";
    Files::CreateDirectories(target + L"\\inner");
    WriteFileBytes(target + L"\\inner\\keep.txt", "keep");
    const std::wstring install = folder / L"Programs\\Kestrin";
    Files::CreateDirectories(install);
    // One link lies inside the install folder and leads out of it; the next one stands beside the
    // folder and leads to it.
    ASSERT_TRUE(MakeFolderLink(install + L"\\linked", target));
    ASSERT_TRUE(MakeFolderLink(folder / L"Programs\\LinkedInstall", install));

    EXPECT_TRUE(OwnArtifacts::IsOwnLocation(install, install));
    // This file was never created, so a location can be the product's own without existing.
    EXPECT_TRUE(OwnArtifacts::IsOwnLocation(install + L"\\Kestrin.exe", install));
    // The link itself is refused, not only what lies behind it.
    EXPECT_FALSE(OwnArtifacts::IsOwnLocation(install + L"\\linked", install));
    // The file and its folder are ordinary; the link sits two levels above the file. So every step
    // below the root has to be looked at, not just the last one.
    EXPECT_FALSE(OwnArtifacts::IsOwnLocation(install + L"\\linked\\inner\\keep.txt", install));
    // The root itself is a link.
    EXPECT_FALSE(OwnArtifacts::IsOwnLocation(folder / L"Programs\\LinkedInstall\\x", folder / L"Programs\\LinkedInstall"));
    EXPECT_EQ(ReadFileBytes(target + L"\\inner\\keep.txt"), "keep");
}

TEST(ExistingInstallTests, HoldsThePendingEntriesInFileOrder) {
    const auto first = Journal::JournalEntry(Journal::InstallFolderCreated{.Path = L"C:\\P\\Kestrin", .Id = Token});
    // A random id is fine here, because the text form below shows only the number of pending
    // entries.
    const auto second = Journal::JournalEntry(Journal::InstallFolderCreated{.Path = L"C:\\P\\Other", .Id = Guid::New()});
    ExistingInstall existing;
    existing.RunCommand = L"\"C:\\P\\Kestrin\\Kestrin.exe\" --autostart";
    // The explicit length keeps the zero bytes. Built from the literal alone, the string would end
    // at the first null and hold one byte, and the text form would not say byte[4].
    existing.Approved = std::string("\x02\0\0\0", 4);
    existing.InstallDirExists = true;
    existing.Pending = {first, second};
    // Fields that were not set appear as nothing after the equals sign, while byte strings and the
    // pending list are shown only by type and count.
    EXPECT_EQ(existing.ToString(),
              L"ExistingInstall { RunCommand = \"C:\\P\\Kestrin\\Kestrin.exe\" --autostart, Approved = byte[4], "
              L"ShortcutBytes = , ShortcutTarget = , UninstallLocation = , InstallDirExists = True, "
              L"InstalledVersion = , Pending = JournalEntry[2] }");
    // The same two entries in the other order make a different value, so equality covers the order
    // of the list too.
    ExistingInstall reordered = existing;
    std::swap(reordered.Pending[0], reordered.Pending[1]);
    EXPECT_FALSE(reordered == existing);
    EXPECT_EQ(ExistingInstall(existing), existing);
}

TEST(InstallTargetsTests, UninstallShortcutsInBothLanguages) {
    UiLanguageScope restore;
    const auto targets = InstallTargets::SandboxedFor(L"D:\\sb", InstallBrand::Legacy());
    // The file names say Kestrin although the targets are built for the legacy brand, unlike the
    // application shortcut, which is named after its brand.
    const std::wstring turkish = L"D:\\sb\\StartMenu\\Kestrin'u kald\u0131r.lnk";
    const std::wstring english = L"D:\\sb\\StartMenu\\Uninstall Kestrin.lnk";
    for (const bool uiEnglish : {false, true}) {
        Text::Tx::Use(uiEnglish);
        // Both names come back in the same order whatever the interface language is, so a shortcut
        // created under one language is still found after a switch to the other.
        EXPECT_EQ(targets.UninstallShortcutPaths(), (std::vector<std::wstring>{turkish, english})) << uiEnglish;
        EXPECT_EQ(targets.UninstallShortcutIn(true), english);
        // The path without an argument follows the current language, while the explicit choice
        // above it does not.
        EXPECT_EQ(targets.UninstallShortcutPath(), uiEnglish ? english : turkish);
    }
}

TEST(InstallOptionsTests, TextFormShowsTheDateInTheUiCulture) {
    UiLanguageScope restore;
    // Only three fields are set; the remaining three in the expected text show the defaults, with
    // StartShell as the only one that is on.
    const InstallOptions options{.Version = L"1.4.0", .PayloadBytes = 1001420, .Today = {2025, 3, 7}};
    Text::Tx::Use(true);
    // English puts the month first and pads nothing, so 7 March reads 3/7/2025. The uninstall
    // entry's date is fixed as 20250307 instead.
    EXPECT_EQ(options.ToString(), L"InstallOptions { Version = 1.4.0, PayloadBytes = 1001420, Today = 3/7/2025, "
                                  L"Identity = False, StartShell = True, FastSearch = False }");
    // Turkish dates are day first with dots; whether the day has a leading zero is the platform's data.
    Text::Tx::Use(false);
    // Searches for a part that fits both 7.03.2025 and 07.03.2025. The field name after the comma
    // makes sure that the date ends right after the year, with no time behind it.
    EXPECT_NE(options.ToString().find(L"7.03.2025, Identity"), std::wstring::npos) << Narrow(options.ToString());
}
