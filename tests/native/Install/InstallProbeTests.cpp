// Reading an existing install from real registrations under Wine: a full
// install, an empty one and the previous generation's beside the current
// one, each below a sandbox run's folder and keys of the test's own, with a
// real journal file.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <ostream>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallTargets.h"
#include "core/Install/UninstallInfo.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Install/InstallProbe.h"
#include "native/Install/ShellLinks.h"
#include "native/Install/UninstallRegistry.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

namespace Veltrane::Core::Install {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of ExistingInstall. With it, a failed EXPECT_EQ shows both records as text instead of raw bytes.
inline void PrintTo(const ExistingInstall& install, std::ostream* out) { *out << WideToUtf8(install.ToString()); }
}  // namespace Veltrane::Core::Install

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Install;
using namespace Veltrane::Tests;

namespace {

// The sandbox with its journal in "data".
struct Sandbox : SandboxInstall {
    // The base has run by now, so Folder is set, and both members below are already built. Only
    // the folder for the journal is made here; the journal file itself does not exist until
    // something is recorded.
    Sandbox() : SandboxInstall(L"probe") { Files::CreateDirectories(Folder / L"data"); }

    // Must stay declared above Journal, whose initializer reads it; members are built in the order
    // of declaration.
    std::wstring JournalPath = Folder / L"data\\journal.jsonl";
    ChangeJournal Journal{std::make_shared<FileJournalStore>(JournalPath)};
};

// The length is passed because the bytes contain zeros: built from the bare literal, the string
// would end at the first zero and hold 1 byte instead of 12.
const std::string Approval("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);

// Lays the registrations of an install of the targets' generation, as the
// installer would, and answers what the probe should read back.
ExistingInstall LayInstall(const InstallTargets& t, const std::wstring& version) {
    // The returned record leaves Pending empty, since nothing is journaled here. A test that
    // records entries adds them to the result itself.
    const std::wstring shell = Paths::Combine(t.InstallDir, t.Brand->ShellExe);
    Files::CreateDirectories(t.InstallDir);
    WriteFileBytes(shell, "MZ stand-in");
    ShellLinks::Create(t.ShortcutPath(), shell, t.InstallDir, L"Desktop layer for Windows", shell);
    UninstallRegistry::Write(t.UninstallKey,
                             UninstallInfo::For(t.InstallDir, version, 4096, CalendarDate{2025, 3, 7}, Guid::New()));
    AutostartRegistry::Write(t.RunKey, t.Brand->RunValueName, InstallCommands::Autostart(t.InstallDir, *t.Brand));
    WriteUserValue(t.ApprovedKey, t.Brand->RunValueName, REG_BINARY, Approval);

    ExistingInstall expected;
    expected.RunCommand = InstallCommands::Autostart(t.InstallDir, *t.Brand);
    expected.Approved = Approval;
    // Read back from the link just saved, because its bytes are not known in advance. The
    // comparison therefore proves that the probe returns the file unchanged, not what a link
    // should contain.
    expected.ShortcutBytes = ReadFileBytes(t.ShortcutPath());
    expected.ShortcutTarget = shell;
    expected.UninstallLocation = t.InstallDir;
    expected.InstallDirExists = true;
    expected.InstalledVersion = version;
    return expected;
}

// The time is fixed but the id is new on each call, so two entries for one folder still compare as
// different.
JournalEntry FolderEntry(const InstallTargets& t) {
    InstallFolderCreated entry;
    entry.Path = t.InstallDir;
    entry.Id = Guid::New();
    entry.At = *DateTimeOffset::ParseIso(L"2025-03-07T10:15:30.1234567+03:00");
    return entry;
}

}  // namespace

TEST(InstallProbeTests, AFullInstallIsReadWhole) {
    Sandbox sandbox;
    ExistingInstall expected = LayInstall(sandbox.Current, L"1.4.2");
    const JournalEntry first = sandbox.Journal.Record(FolderEntry(sandbox.Current));
    const JournalEntry second = sandbox.Journal.Record(FolderEntry(sandbox.Current));
    // Both entries name the same folder, yet both are expected, in the order they were recorded:
    // the probe neither merges nor reorders them.
    expected.Pending = {first, second};

    EXPECT_EQ(InstallProbe::Read(sandbox.Current, sandbox.Journal), expected);
}

TEST(InstallProbeTests, NothingInstalledReadsAsAnEmptyRecord) {
    Sandbox sandbox;
    // Makes sure the read below starts without a journal file, so a missing file has to count as
    // no pending entries.
    ASSERT_FALSE(Files::FileExists(sandbox.JournalPath));

    EXPECT_EQ(InstallProbe::Read(sandbox.Current, sandbox.Journal), ExistingInstall{});
    EXPECT_EQ(InstallProbe::Read(sandbox.Legacy, sandbox.Journal), ExistingInstall{});
    // Checked after both reads, since a probe that opened its keys with a creating call would
    // leave them behind.
    EXPECT_FALSE(UserKeyExists(sandbox.CurrentKeys.Path())) << "reading makes no keys";
    EXPECT_FALSE(Files::DirectoryExists(sandbox.Current.StartMenuDir));
}

TEST(InstallProbeTests, ThePreviousGenerationsInstallIsReadFromItsOwnNamesOnly) {
    Sandbox sandbox;
    ExistingInstall expected = LayInstall(sandbox.Legacy, L"0.9.7");
    const JournalEntry entry = sandbox.Journal.Record(FolderEntry(sandbox.Legacy));
    expected.Pending = {entry};
    // LayInstall and the probe take their names from the same targets, so a wrong name there would
    // go unnoticed in the comparison. These two literals pin the names down independently.
    ASSERT_EQ(sandbox.Legacy.ShortcutPath(), sandbox.Folder / L"StartMenu\\veltrane.lnk");
    ASSERT_EQ(*expected.ShortcutTarget, sandbox.Folder / L"Programs\\veltrane\\Tarnel.exe");

    EXPECT_EQ(InstallProbe::Read(sandbox.Legacy, sandbox.Journal), expected);

    // The current generation finds none of it, but the same journal.
    ExistingInstall none;
    // Pending entries are not filtered by install folder: the entry for the other generation's
    // folder shows up here too.
    none.Pending = {entry};
    EXPECT_EQ(InstallProbe::Read(sandbox.Current, sandbox.Journal), none);
}

TEST(InstallProbeTests, AShortcutThatIsNotALinkKeepsItsBytesAndHasNoTarget) {
    Sandbox sandbox;
    Files::CreateDirectories(sandbox.Current.StartMenuDir);
    WriteFileBytes(sandbox.Current.ShortcutPath(), "not a shell link");
    // Apps entry values of the wrong type are left out.
    WriteUserValue(sandbox.Current.UninstallKey, L"DisplayVersion", REG_DWORD, DwordBytes(1));
    // The value exists but is binary, so RunCommand is expected to stay empty, just as if the
    // value were absent.
    WriteUserValue(sandbox.Current.RunKey, L"Kestrin", REG_BINARY, "\x01");

    ExistingInstall expected;
    expected.ShortcutBytes = "not a shell link";
    EXPECT_EQ(InstallProbe::Read(sandbox.Current, sandbox.Journal), expected);
}
