// The change applier's taskbar, tray and display rows, each entry undone
// through a real journal file with the real system calls under Wine and
// Xvfb: Wine's explorer owns a hidden primary taskbar, its app-bar state
// always reads 3, and it cannot name display adapters, so a saved layout
// always finds its adapter gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "core/Common/Base64.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "native/Shell/NativeChangeApplier.h"
#include "native/Shell/TaskbandRedirect.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "StandInWindows.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;

namespace {

// The applier is a member here and serves the whole test. root and key have to stay above the
// members that take paths from them: log and trayRoot, then the applier, which is given both, and
// the journal.
struct ShellUndoFixture {
    TestFolder root{L"shellundo"};
    TestRegistryKey key = TestRegistryKey::Unique(L"shellundo");
    std::wstring log = root / L"setup.log";
    std::wstring trayRoot = key / L"NotifyIconSettings";
    NativeChangeApplier applier{{.LogPath = log, .TrayKeyRoot = trayRoot}};
    ChangeJournal journal{std::make_shared<FileJournalStore>(root / L"data\\journal.jsonl")};

    // Returns the report without checking the journal. Since an undo can be Ok, refused or kept
    // for later, each test states what it expects through Pending.
    RestoreReport RecordAndUndo(const JournalEntry& entry) {
        journal.Record(entry);
        return journal.UndoOne(entry.Id(), applier);
    }
    bool Pending(const JournalEntry& entry) {
        for (const auto& e : journal.Pending())
            if (e.Id() == entry.Id()) return true;
        return false;
    }
    // Gives an empty text when nothing failed, so it can be printed behind an expectation on any
    // report without reading past an empty list.
    static std::wstring FailureOf(const RestoreReport& report) {
        return Elements(report.Failed).empty() ? std::wstring() : Elements(report.Failed)[0].Error;
    }
    std::string Log() const { return Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }
};

// Returns null when no taskbar window exists; the tests assert on that before they use it.
HWND WinesTray() { return ::FindWindowW(L"Shell_TrayWnd", nullptr); }

}  // namespace

TEST(NativeChangeApplierShellUndoTests, AHiddenTaskbarIsShownAgain) {
    if (!RunningUnderWine()) GTEST_SKIP() << "the user's own taskbar";
    ShellUndoFixture f;
    const HWND tray = WinesTray();
    ASSERT_NE(tray, nullptr) << "Wine's explorer has a taskbar under Xvfb";
    const bool wasVisible = ::IsWindowVisible(tray);
    ::ShowWindow(tray, SW_HIDE);

    // The record holds no window handle, so the undo has to find the taskbar by itself.
    const JournalEntry hidden = TaskbarHidden{.Id = Guid::New(), .At = DateTimeOffset::Now()};
    const RestoreReport report = f.RecordAndUndo(hidden);
    // Read before the clean-up below, which may hide the window again for the tests that follow.
    const bool shown = ::IsWindowVisible(tray);
    if (!wasVisible) ::ShowWindow(tray, SW_HIDE);  // as the other tests found it

    EXPECT_TRUE(report.Ok()) << WideToUtf8(f.FailureOf(report));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(f.Pending(hidden));
}

TEST(NativeChangeApplierShellUndoTests, TheAutoHideStateIsPutBackOnlyWhenItReadsBack) {
    if (!RunningUnderWine()) GTEST_SKIP() << "it would switch the user's own taskbar";
    ShellUndoFixture f;
    // Wine's ABM_SETSTATE does nothing and its ABM_GETSTATE answers 3 (auto-hide and always on top).
    const JournalEntry on = TaskbarAutoHideSet{.PreviousState = 1, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    // The auto-hide bit decides and not the whole number: 3 & 1 is 1, which agrees with the
    // recorded state 1, so the always-on-top bit does no harm.
    EXPECT_TRUE(f.RecordAndUndo(on).Ok());
    EXPECT_FALSE(f.Pending(on));

    const JournalEntry off = TaskbarAutoHideSet{.PreviousState = 0, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    // Now the recorded state is 0 while 3 & 1 is still 1. The call to set the state isn't enough;
    // reading it back shows that it had no effect, so the entry has to stay.
    const RestoreReport report = f.RecordAndUndo(off);
    EXPECT_EQ(f.FailureOf(report), L"The auto-hide setting could not be verified (expected 0, read 3)");
    EXPECT_TRUE(f.Pending(off)) << "tried again later";
}

TEST(NativeChangeApplierShellUndoTests, TheTaskbandPropertyOfExplorersTaskbarLosesOurGoneWindow) {
    if (!RunningUnderWine()) GTEST_SKIP() << "the user's own taskbar";
    ShellUndoFixture f;
    const HWND tray = WinesTray();
    ASSERT_NE(tray, nullptr);
    LocalWindow ours(L"Kestrin.Taskband");
    LocalWindow explorers(UniqueClass(L"Explorer.Taskband"));
    // The handle value must be taken while the window exists. Destroying it afterwards gives the
    // record a well-formed handle that no longer belongs to a window.
    const std::int64_t gone = explorers.Value();
    explorers.Destroy();
    // Puts the taskbar into the redirected state: the property names our window. Its original is
    // gone, so there is nothing to point back to, and the undo removes the property instead.
    ASSERT_TRUE(::SetPropW(tray, L"TaskbandHWND", ours.Handle())) << "across processes";

    const JournalEntry redirected = TaskbandRedirected{.OriginalHwnd = gone, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    const RestoreReport report = f.RecordAndUndo(redirected);
    // Keeps what the undo left, then the test clears the property itself, so that a failed undo
    // doesn't leave a stale handle on the shared taskbar.
    const HANDLE left = ::GetPropW(tray, L"TaskbandHWND");
    ::RemovePropW(tray, L"TaskbandHWND");

    EXPECT_TRUE(report.Ok()) << WideToUtf8(f.FailureOf(report));
    EXPECT_EQ(left, nullptr);
    EXPECT_NE(f.Log().find("taskband: explorer's window " + WideToUtf8(TaskbandRedirect::HandleText(gone)) +
                           " is gone; TaskbandHWND removed"),
              std::string::npos)
        << f.Log();
    EXPECT_FALSE(f.Pending(redirected));
}

TEST(NativeChangeApplierShellUndoTests, ATrayIconIsPromotedBackUnderTheTraySettingsKey) {
    ShellUndoFixture f;
    WriteUserValue(f.trayRoot + L"\\5512", L"IsPromoted", REG_DWORD, DwordBytes(0));
    // The subkey finds the icon's settings. PreviousIsPromoted = 1 is the value to write over the
    // 0 set above.
    const JournalEntry demoted = TrayIconDemoted{.SubKey = L"5512", .ExecutablePath = L"C:\\Elsewhere\\other.exe",
                                                 .PreviousIsPromoted = 1, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    EXPECT_TRUE(f.RecordAndUndo(demoted).Ok());
    EXPECT_EQ(ReadUserValue(f.trayRoot + L"\\5512", L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(1)}));
    EXPECT_FALSE(f.Pending(demoted));

    const JournalEntry path = TrayIconDemoted{.SubKey = L"5512\\x", .PreviousIsPromoted = 0, .Id = Guid::New(),
                                              .At = DateTimeOffset::Now()};
    // A subkey with a backslash would reach below a single icon's key. The undo writes nothing and
    // logs it, but still reports success, since trying again could not make the record any better.
    EXPECT_TRUE(f.RecordAndUndo(path).Ok());
    EXPECT_NE(f.Log().find("tray: journal record names no single NotifyIconSettings subkey (\"5512\\x\"); nothing "
                           "restored"),
              std::string::npos)
        << f.Log();
}

TEST(NativeChangeApplierShellUndoTests, ASavedLayoutWhoseAdapterIsGoneIsSkippedKeptOrDropped) {
    ShellUndoFixture f;
    // One active path on an adapter of a device path no machine has.
    std::string path(72, '\0');
    // The offsets are those of one 72-byte path structure. Index 0 in the source part refers to
    // the single mode that follows.
    path[68] = 1;  // active
    path[60] = 1;  // monitor connected
    path[12] = 0;  // source mode 0
    const std::string mode(64, '\0');
    const auto entry = [&](bool confirmed, bool topology) {
        // Adapters are matched by device path, and the random ending keeps a real one from
        // matching. The two flags decide what becomes of a layout that can't be restored.
        return DisplayConfigChanged{
            .Change = L"layout", .Paths = Base64::Encode(path), .PathCount = 1, .Modes = Base64::Encode(mode),
            .ModeCount = 1, .PathSize = 72, .ModeSize = 64,
            .Adapters = MakeList<std::optional<DisplayAdapterRef>>(
                {DisplayAdapterRef{.Luid = 0, .DevicePath = L"\\\\?\\PCI#Kestrin-tests#" + RandomHex32()}}),
            .Confirmed = confirmed, .Topology = topology, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    };
    // Same missing adapter, three outcomes: a confirmed layout is skipped and its entry dropped, a
    // topology change is kept for another try, and a layout with neither flag is dropped as
    // already replaced.
    const DisplayConfigChanged confirmed = entry(true, false);
    const DisplayConfigChanged topology = entry(false, true);
    const DisplayConfigChanged neither = entry(false, false);

    EXPECT_TRUE(f.RecordAndUndo(confirmed).Ok());
    EXPECT_FALSE(f.Pending(confirmed));
    const RestoreReport kept = f.RecordAndUndo(topology);
    EXPECT_EQ(f.FailureOf(kept), L"The old display layout cannot be restored right now: an adapter of the saved layout is gone");
    EXPECT_TRUE(f.Pending(topology));
    EXPECT_TRUE(f.RecordAndUndo(neither).Ok());
    EXPECT_FALSE(f.Pending(neither));

    const std::string log = f.Log();
    // Each expected line holds the Id of its own record, and the line end is part of the search,
    // so a line with more text behind it doesn't match.
    for (const std::wstring& line :
         {L"displays: restore of " + confirmed.Id.ToHyphenated() + L" skipped: an adapter of the saved layout is gone",
          L"displays: revert of " + topology.Id.ToHyphenated() +
              L" waits: an adapter of the saved layout is gone (kept; tried again on the next display change)",
          L"displays: the unconfirmed layout of " + neither.Id.ToHyphenated() +
              L" was replaced by Windows (an adapter of the saved layout is gone; nothing of it was saved); record dropped"})
        EXPECT_NE(log.find(WideToUtf8(line) + "\r\n"), std::string::npos) << WideToUtf8(line) << "\n" << log;

    // A record that is not Base64 stays with the corrupt-record error.
    DisplayConfigChanged corrupt = entry(true, false);
    // With intact data a confirmed record would be dropped because its adapter is gone. The data
    // is decoded first, so this one fails and stays. The expected size in the message is PathCount
    // × PathSize, 1 × 72.
    corrupt.Paths = L"@@@@";
    const RestoreReport refused = f.RecordAndUndo(corrupt);
    EXPECT_EQ(f.FailureOf(refused), L"the saved display record is corrupt: not Base64 text, expected 1 × 72");
    EXPECT_TRUE(f.Pending(corrupt));
}
