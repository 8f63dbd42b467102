// The taskbar windows shown again against real windows of helper processes
// (classes of the test's own), and the auto-hide undo through a fake app-bar
// call: Wine's ABM_SETSTATE does nothing and its ABM_GETSTATE always answers 3.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "native/Shell/TaskbarController.h"
#include "StandInWindows.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;

namespace {

// Holds both names together, so that a test can make its windows from the same classes it hands to
// the controller.
struct Taskbars {
    TaskbarWindowClasses classes{UniqueClass(L"Tray"), UniqueClass(L"SecondaryTray")};
};

// The set lets a test compare windows without relying on the order of the secondary ones; the
// optional list keeps the order for the test that needs it.
std::set<HWND> Visited(const TaskbarController& taskbar, std::vector<HWND>* order = nullptr) {
    std::set<HWND> windows;
    taskbar.ForEachTrayWindow([&](HWND window) {
        windows.insert(window);
        if (order) order->push_back(window);
    });
    return windows;
}

}  // namespace

TEST(TaskbarControllerTests, ShowAllShowsThePrimaryAndEverySecondaryTaskbarWithoutActivatingThem) {
    Taskbars t;
    StandInTaskbar primary(t.classes.Primary);
    StandInTaskbar second(t.classes.Secondary);
    StandInTaskbar third(t.classes.Secondary);
    // A window of a class the controller was not given, to show that neither the visit nor ShowAll
    // reaches beyond the two classes.
    StandInTaskbar other(UniqueClass(L"NotATaskbar"));
    for (HWND window : {primary.Handle(), second.Handle(), third.Handle(), other.Handle()}) {
        ASSERT_NE(window, nullptr);
        // The windows must start hidden, or their being visible after ShowAll would prove nothing.
        ASSERT_FALSE(::IsWindowVisible(window));
    }
    const TaskbarController taskbar(t.classes, FakeAppBar().Call());

    std::vector<HWND> order;
    EXPECT_EQ(Visited(taskbar, &order), (std::set<HWND>{primary.Handle(), second.Handle(), third.Handle()}));
    // A set hides repeats, so the length of the list is what shows that no window was visited
    // twice.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), primary.Handle()) << "the primary taskbar comes first";

    taskbar.ShowAll();
    for (HWND window : {primary.Handle(), second.Handle(), third.Handle()}) {
        EXPECT_TRUE(::IsWindowVisible(window));
        // Shown with SW_SHOW, Wine makes another process's window the foreground window.
        EXPECT_NE(::GetForegroundWindow(), window) << "shown without being activated";
    }
    EXPECT_FALSE(::IsWindowVisible(other.Handle())) << "a window of another class stays as it was";
}

TEST(TaskbarControllerTests, WithoutTaskbarWindowsShowAllDoesNothingAndTheTrayIsMissing) {
    Taskbars t;
    const TaskbarController taskbar(t.classes, FakeAppBar().Call());
    EXPECT_FALSE(taskbar.TrayPresent());
    EXPECT_TRUE(Visited(taskbar).empty());
    // No window has either class at this point, so the call only has to come back without
    // throwing.
    taskbar.ShowAll();

    // A secondary taskbar alone is still visited.
    StandInTaskbar secondary(t.classes.Secondary);
    EXPECT_EQ(Visited(taskbar), std::set<HWND>{secondary.Handle()});
    // TrayPresent looks for the primary taskbar alone, so a secondary one does not change its
    // answer.
    EXPECT_FALSE(taskbar.TrayPresent());
}

TEST(TaskbarControllerTests, AutoHideIsSetAndReadBackThroughThePrimaryTaskbar) {
    Taskbars t;
    StandInTaskbar primary(t.classes.Primary);
    // Only bit 0 of the two numbers is compared. With 3 recorded and 1 read the bit is 1 in both,
    // so the state counts as restored; with 1 recorded and 2 read it is 1 against 0, which is an
    // error. The message shows the full numbers, "expected 1, read 2", not the bits.
    struct Case {
        const char* name;
        std::uint32_t previous;
        UINT_PTR readBack;
        const wchar_t* error;  // none: restored
    } cases[] = {
        {"auto-hide on, read back on", 1, 1, nullptr},
        {"auto-hide off, read back off", 0, 0, nullptr},
        {"only the auto-hide bit is compared", 3, 1, nullptr},
        {"another bit differs but auto-hide matches", 0, 2, nullptr},
        {"off, but Windows reads on", 0, 1, L"The auto-hide setting could not be verified (expected 0, read 1)"},
        {"on, but Windows reads off", 1, 2, L"The auto-hide setting could not be verified (expected 1, read 2)"},
        {"unsigned decimal numbers", 0x80000000u, 0xFFFFFFFFu,
         L"The auto-hide setting could not be verified (expected 2147483648, read 4294967295)"},
    };
    for (const Case& c : cases) {
        // A new fake for each case starts with an empty list of calls. It is declared before the
        // controller because the function from Call keeps a pointer to it.
        FakeAppBar appBar;
        appBar.state = c.readBack;
        const TaskbarController taskbar(t.classes, appBar.Call());
        try {
            taskbar.RestoreAutoHideState(c.previous);
            // Reached only when nothing was thrown, so a case that expects an error fails here;
            // the catch below covers the opposite mix-up.
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const InvalidOperationError& error) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << WideToUtf8(error.Message());
            EXPECT_EQ(error.Message(), c.error) << c.name;
        }
        // Two calls are expected in the failing cases too: a mismatch is reported after one
        // attempt, with no retry and no further change.
        ASSERT_EQ(appBar.sent.size(), 2u) << c.name;
        // ABM_SETSTATE (10) with the state, then ABM_GETSTATE (4); the record is 48 bytes.
        EXPECT_EQ(appBar.sent[0].Message, 10u) << c.name;
        // The recorded state is sent whole, not cut down to the auto-hide bit: for a recorded 3
        // the parameter is 3.
        EXPECT_EQ(appBar.sent[0].Param, static_cast<LPARAM>(c.previous)) << c.name;
        EXPECT_EQ(appBar.sent[1].Message, 4u) << c.name;
        for (const auto& sent : appBar.sent) {
            // On 64-bit Windows the fields of APPBARDATA add up to this: size 4 and padding 4,
            // window 8, callback message 4, edge 4, rectangle 16, parameter 8.
            EXPECT_EQ(sent.Size, 48u) << c.name;
            EXPECT_EQ(sent.Window, primary.Handle()) << c.name;
        }
    }
}

TEST(TaskbarControllerTests, WithoutThePrimaryTaskbarTheAutoHideUndoWaitsAndSendsNothing) {
    Taskbars t;
    // A secondary taskbar is present to show that it is not taken as a substitute for the missing
    // primary one.
    StandInTaskbar secondary(t.classes.Secondary);
    FakeAppBar appBar;
    const TaskbarController taskbar(t.classes, appBar.Call());
    try {
        taskbar.RestoreAutoHideState(1);
        FAIL() << "restored without a taskbar";
    } catch (const InvalidOperationError& error) {
        // The message names Shell_TrayWnd although this controller was given another class, so the
        // name in it is fixed text.
        EXPECT_EQ(error.Message(),
                  L"The taskbar window (Shell_TrayWnd) is missing; the auto-hide setting will be restored later");
    }
    // The window is looked for before anything is sent, so a failed undo leaves the setting as it
    // was and can be tried again.
    EXPECT_TRUE(appBar.sent.empty());
}

TEST(TaskbarControllerTests, TheDefaultsAreTheRealTaskbarClassesAndWinesTrayIsFound) {
    const TaskbarController taskbar;
    EXPECT_EQ(taskbar.Classes().Primary, L"Shell_TrayWnd");
    EXPECT_EQ(taskbar.Classes().Secondary, L"Shell_SecondaryTrayWnd");
    // The class names above are checked on any system. GTEST_SKIP returns from the test, so the
    // check for a real tray window below runs only under Wine.
    if (!RunningUnderWine()) GTEST_SKIP() << "Explorer's taskbar is the user's own outside Wine";
    // Under Xvfb Wine's explorer owns a hidden primary taskbar window.
    EXPECT_TRUE(taskbar.TrayPresent());
}
