// The Run value and its Startup Apps approval in the real registry under
// Wine, below a sandbox run's key that each test derives from its own
// TestFolder; every undo is checked against what the registry holds after.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallTargets.h"
#include "native/Install/AutostartRegistry.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Install;
using namespace Veltrane::Tests;

namespace {

// Exercises reading, writing, deleting and undoing the autostart values by planting registry
// state, calling AutostartRegistry, and reading the raw type and bytes back. An undo test goes
// through three stages: plant what the registry holds now, describe what it held before through
// Entry, then compare Run() and Approval() with the expected remainder. The planting has to come
// first, because the undo decides from the Run value it finds whether the entry is still ours. The
// Run value and the approval live under separate keys but share one value name, so the tests check
// them as a pair.
struct Sandbox {
    SandboxInstall Place{L"autostart"};
    // Targets refers into Place, and Name and Ours are computed from Targets, so these members
    // must stay in this order: C++ initialises them as declared, whatever a constructor says.
    const InstallTargets& Targets = Place.Current;
    std::wstring Name = Targets.Brand->RunValueName;
    std::wstring Ours = InstallCommands::Autostart(Targets.InstallDir);

    // An empty Text means there was no value before, which the undo answers by deleting; a filled
    // one is put back. Id and At only complete the record, and no expectation here depends on
    // them.
    AutostartRegistered Entry(Text previousCommand, Text previousApprovedHex) const {
        AutostartRegistered entry;
        entry.RunKey = Targets.RunKey;
        entry.ValueName = Name;
        entry.PreviousCommand = std::move(previousCommand);
        entry.ApprovedKey = Targets.ApprovedKey;
        entry.PreviousApprovedHex = std::move(previousApprovedHex);
        entry.Id = Guid::New();
        entry.At = DateTimeOffset::Now();
        return entry;
    }
    // Returns type and bytes together, so a command put back with the wrong registry type fails a
    // comparison too; nullopt means the value is absent.
    std::optional<StoredValue> Run() const { return ReadUserValue(Targets.RunKey, Name); }
    std::optional<StoredValue> Approval() const { return ReadUserValue(Targets.ApprovedKey, Name); }
};

// Plays two parts: the neighbouring value that must survive, and the earlier command under our own
// name. Only the value name tells them apart.
const std::wstring OtherCommand = L"\"C:\\Program Files\\Other\\Other.exe\" --tray";
// Bytes Windows keeps for a Startup Apps entry: a state and a time stamp.
const std::string CurrentApproval("\x03\x00\x00\x00\x5a\x11\x9c\x4e\x2d\x01\xdb\x01", 12);
// The length is given because the literal holds zero bytes: built from the pointer alone, the
// string would end after its first byte.
const std::string PreviousApproval("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
// The same twelve bytes as PreviousApproval at two digits a byte, 24 digits in all. Change both
// together, since the undo is given the digits and the result is compared with the bytes.
const std::wstring PreviousApprovalHex = L"020000000000000000000000";

}  // namespace

TEST(AutostartRegistryTests, ReadTakesStringCommandsRawAndApprovalBytesOnly) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"autostart");
    const std::wstring run = key / L"Run", approved = key / L"Approved";
    // Makes an unwanted expansion visible: a read that expanded would return C:\x\Kestrin.exe,
    // while the table expects the %KESTRIN_TEST_DIR% text untouched.
    ScopedEnvironment variable(L"KESTRIN_TEST_DIR", std::wstring(L"C:\\x"));
    WriteUserValue(run, L"Plain", REG_SZ, StringBytes(L"\"C:\\k\\Kestrin.exe\" --autostart"));
    WriteUserValue(run, L"Expandable", REG_EXPAND_SZ, StringBytes(L"\"%KESTRIN_TEST_DIR%\\Kestrin.exe\""));
    // The name is right but the type is not, so it must read like a missing command.
    WriteUserValue(run, L"Number", REG_DWORD, DwordBytes(1));
    WriteUserValue(approved, L"Plain", REG_BINARY, CurrentApproval);
    // Text that looks like approval digits is still not approval bytes; only a binary value
    // counts.
    WriteUserValue(approved, L"Expandable", REG_SZ, StringBytes(L"03"));
    // A binary value of zero length is present, so it reads as an empty string and not as nullopt.
    WriteUserValue(approved, L"Number", REG_BINARY, "");

    // The last row names two keys that do not exist: a missing key must read like a missing value
    // and not raise an error.
    const struct {
        const wchar_t* name;
        std::wstring runKey, approvedKey;
        AutostartValues expected;
    } cases[] = {
        {L"Plain", run, approved, {L"\"C:\\k\\Kestrin.exe\" --autostart", CurrentApproval}},
        {L"Expandable", run, approved, {L"\"%KESTRIN_TEST_DIR%\\Kestrin.exe\"", std::nullopt}},
        {L"Number", run, approved, {std::nullopt, std::string()}},
        {L"Missing", run, approved, {std::nullopt, std::nullopt}},
        {L"Plain", key / L"NoRun", key / L"NoApproved", {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const AutostartValues values = AutostartRegistry::Read(c.runKey, c.approvedKey, c.name);
        EXPECT_EQ(values.Command, c.expected.Command) << WideToUtf8(c.name + c.runKey);
        EXPECT_EQ(values.Approved, c.expected.Approved) << WideToUtf8(c.name + c.runKey);
    }
}

TEST(AutostartRegistryTests, WriteMakesTheKeyAndAStringValueAndDeleteValueToleratesWhatIsMissing) {
    Sandbox sandbox;
    const std::wstring& key = sandbox.Targets.RunKey;
    // The next two calls rest on this: the delete has to cope with a key that is absent, and the
    // write has to create it.
    ASSERT_FALSE(UserKeyExists(key));
    AutostartRegistry::DeleteValue(key, sandbox.Name);  // no key yet

    AutostartRegistry::Write(key, sandbox.Name, sandbox.Ours);
    EXPECT_EQ(sandbox.Run(), (StoredValue{REG_SZ, StringBytes(sandbox.Ours)}));

    AutostartRegistry::DeleteValue(key, sandbox.Name);
    EXPECT_EQ(sandbox.Run(), std::nullopt);
    // The Run key is shared with other programs, so removing the key itself would take their
    // entries along.
    EXPECT_TRUE(UserKeyExists(key)) << "only the value goes";
    AutostartRegistry::DeleteValue(key, sandbox.Name);  // no value any more
}

TEST(AutostartRegistryTests, UndoPutsBackWhatWasThereUnlessTheRunValueIsSomebodyElses) {
    enum class Current { Same, CaseOnly, Absent };
    // Indexed by the enumerator's number, so the names must keep the order of Current.
    const char* currentNames[] = {"same", "differs only in case", "absent"};
    // Three current states by two earlier commands by two earlier approvals make 12 rows: the 4
    // with a difference in case are refused, the other 8 are undone.
    for (const Current current : {Current::Same, Current::CaseOnly, Current::Absent}) {
        for (const bool previousCommand : {true, false}) {
            for (const bool previousApproval : {true, false}) {
                const std::string row = std::string("current ") + currentNames[static_cast<int>(current)] +
                                        (previousCommand ? ", previous command" : ", no previous command") +
                                        (previousApproval ? ", previous approval" : ", no previous approval");
                SCOPED_TRACE(row);
                // A new sandbox for each row, so values restored by one undo cannot satisfy the
                // next.
                Sandbox sandbox;
                const InstallTargets& t = sandbox.Targets;
                const std::wstring caseOnly = Strings::ToUpperInvariant(sandbox.Ours);
                // Without a lower-case letter in our command the case-only rows would equal the
                // "same" rows and test nothing new.
                ASSERT_NE(caseOnly, sandbox.Ours);
                // Somebody else's value beside ours stays in every row.
                WriteUserValue(t.RunKey, L"OneDrive", REG_SZ, StringBytes(OtherCommand));
                // When absent, neither value is planted; the undo must still restore, since a
                // missing Run value belongs to nobody else.
                if (current != Current::Absent) {
                    // Windows wrote approval bytes since the install.
                    const std::wstring& command = current == Current::Same ? sandbox.Ours : caseOnly;
                    WriteUserValue(t.RunKey, sandbox.Name, REG_SZ, StringBytes(command));
                    WriteUserValue(t.ApprovedKey, sandbox.Name, REG_BINARY, CurrentApproval);
                }

                const bool undone = AutostartRegistry::Undo(
                    sandbox.Entry(previousCommand ? Text(OtherCommand) : Text(),
                                  previousApproval ? Text(PreviousApprovalHex) : Text()),
                    sandbox.Ours);

                EXPECT_EQ(ReadUserValue(t.RunKey, L"OneDrive"), (StoredValue{REG_SZ, StringBytes(OtherCommand)}));
                // The command is compared by exact case. On a mismatch the approval stays as well,
                // because it belongs to the command now standing there.
                if (current == Current::CaseOnly) {
                    EXPECT_FALSE(undone);
                    EXPECT_EQ(sandbox.Run(), (StoredValue{REG_SZ, StringBytes(caseOnly)}));
                    EXPECT_EQ(sandbox.Approval(), (StoredValue{REG_BINARY, CurrentApproval}));
                    continue;
                }
                EXPECT_TRUE(undone);
                // With no earlier command the value has to be gone, not merely emptied.
                EXPECT_EQ(sandbox.Run(), previousCommand ? std::optional(StoredValue{REG_SZ, StringBytes(OtherCommand)})
                                                         : std::nullopt);
                EXPECT_EQ(sandbox.Approval(), previousApproval
                                                  ? std::optional(StoredValue{REG_BINARY, PreviousApproval})
                                                  : std::nullopt);
            }
        }
    }
}

TEST(AutostartRegistryTests, UndoTakesApprovalDigitsInEitherCase) {
    Sandbox sandbox;
    WriteUserValue(sandbox.Targets.RunKey, sandbox.Name, REG_SZ, StringBytes(sandbox.Ours));

    // "0aFf00" becomes the three bytes 0A, FF, 00, so the digits need not add up to the usual
    // twelve bytes.
    EXPECT_TRUE(AutostartRegistry::Undo(sandbox.Entry(Text(), Text(L"0aFf00")), sandbox.Ours));

    EXPECT_EQ(sandbox.Run(), std::nullopt);
    // The explicit length keeps the final zero byte in the expected value.
    EXPECT_EQ(sandbox.Approval(), (StoredValue{REG_BINARY, std::string("\x0a\xff\x00", 3)}));
}

TEST(AutostartRegistryTests, UndoWithApprovalBytesThatAreNotHexadecimalFailsAndWritesNothing) {
    // Each string defeats a lenient parser in its own way: a letter past F, an odd count, a
    // leading or inner space, a prefix, a sign. "0x01" and "-1" have an even count, so checking
    // the length alone would let them through.
    for (const wchar_t* hex : {L"0G", L"ABC", L" 01", L"01 02", L"0x01", L"-1"}) {
        SCOPED_TRACE(WideToUtf8(hex));
        Sandbox sandbox;
        WriteUserValue(sandbox.Targets.RunKey, sandbox.Name, REG_SZ, StringBytes(sandbox.Ours));
        WriteUserValue(sandbox.Targets.ApprovedKey, sandbox.Name, REG_BINARY, CurrentApproval);

        // The entry also carries an earlier command, so an undo that restored the command before
        // parsing the digits would show up in the Run value below.
        EXPECT_THROW(AutostartRegistry::Undo(sandbox.Entry(Text(OtherCommand), Text(hex)), sandbox.Ours),
                     InvalidDataError);

        EXPECT_EQ(sandbox.Run(), (StoredValue{REG_SZ, StringBytes(sandbox.Ours)}));
        EXPECT_EQ(sandbox.Approval(), (StoredValue{REG_BINARY, CurrentApproval}));
    }
}

TEST(AutostartRegistryTests, UndoOfAnEntryWithoutItsKeysFailsAndWritesNothing) {
    Sandbox sandbox;
    WriteUserValue(sandbox.Targets.RunKey, sandbox.Name, REG_SZ, StringBytes(sandbox.Ours));
    WriteUserValue(sandbox.Targets.ApprovedKey, sandbox.Name, REG_BINARY, CurrentApproval);
    const struct {
        const char* name;
        // A pointer to member lets each row spoil one field of an otherwise complete entry.
        Text AutostartRegistered::*member;
        Text value;
    } cases[] = {{"no Run key", &AutostartRegistered::RunKey, Text()},
                 {"blank Run key", &AutostartRegistered::RunKey, Text(L"")},
                 {"no value name", &AutostartRegistered::ValueName, Text()},
                 {"no approval key", &AutostartRegistered::ApprovedKey, Text(L" ")}};
    // The rows share one sandbox, which works because a refused undo changes nothing.
    for (const auto& c : cases) {
        // With nothing recorded from before, an undo that got past the check would delete both
        // values, and the two comparisons below would catch it.
        AutostartRegistered entry = sandbox.Entry(Text(), Text());
        entry.*(c.member) = c.value;
        EXPECT_THROW(AutostartRegistry::Undo(entry, sandbox.Ours), InvalidDataError) << c.name;
        EXPECT_EQ(sandbox.Run(), (StoredValue{REG_SZ, StringBytes(sandbox.Ours)})) << c.name;
        EXPECT_EQ(sandbox.Approval(), (StoredValue{REG_BINARY, CurrentApproval})) << c.name;
    }
}
