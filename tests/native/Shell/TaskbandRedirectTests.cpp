// The taskband undo against real windows under Wine and Xvfb: the primary
// taskbar is a stand-in window of the test's own class in a helper process
// (its "TaskbandHWND" property is read and written across processes, as
// Explorer's is); the product's taskband window is a window of the test's
// own process with the product's class.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "native/Shell/TaskbandRedirect.h"
#include "StandInWindows.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;

namespace {

// GetPropW answers null when the property is missing, so 0 stands for "no property" in the checks
// below.
std::int64_t Prop(HWND window) {
    return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(::GetPropW(window, L"TaskbandHWND")));
}
// The assertion is fatal only to this helper: on failure it returns here, the test is marked as
// failed, and the caller goes on.
void SetTaskbandProp(HWND window, std::int64_t value) {
    ASSERT_TRUE(::SetPropW(window, L"TaskbandHWND", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value))));
}

// The order of the members matters, since they are initialised from top to bottom: log needs
// folder, and both tray and taskbar need the class names in classes.
struct TaskbandFixture {
    TestFolder folder{L"taskband"};
    std::wstring log = folder / L"setup.log";
    TaskbarWindowClasses classes{UniqueClass(L"Tray"), UniqueClass(L"SecondaryTray")};
    StandInTaskbar tray{classes.Primary};
    TaskbarController taskbar{classes};

    // A log that was never created reads as empty text, so a test can look for a line without
    // checking for the file first.
    std::string Log() const { return Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }
};

}  // namespace

TEST(TaskbandRedirectTests, ThePropertyComesBackOnlyWhileItStillNamesOurWindowOrADeadOne) {
    TaskbandFixture f;
    ASSERT_NE(f.tray.Handle(), nullptr);
    // Made with the product's exact class name, which is how the undo recognises the window as
    // ours; the other windows here get classes of their own.
    LocalWindow ours(L"Kestrin.Taskband");
    LocalWindow explorers(UniqueClass(L"Explorer.Taskband"));
    LocalWindow restarted(UniqueClass(L"Explorer.Taskband"));
    LocalWindow gone(UniqueClass(L"Explorer.Taskband"));
    // Read before Destroy, which sets the stored handle to null. Afterwards the number stands for
    // a window that no longer exists.
    const std::int64_t goneValue = gone.Value();
    gone.Destroy();
    ASSERT_FALSE(::IsWindow(gone.Handle()));

    // The undo acts only when the property names our window or a dead one. It then writes the
    // recorded handle if that is a live window other than ours, and otherwise removes the
    // property.
    struct Case {
        const char* name;
        std::optional<std::int64_t> current;  // none: no property
        std::int64_t recorded;
        std::optional<std::int64_t> after;  // none: no property
    } cases[] = {
        {"our window in it: explorer's comes back", ours.Value(), explorers.Value(), explorers.Value()},
        {"a dead window in it: explorer's comes back", goneValue, explorers.Value(), explorers.Value()},
        {"explorer restarted and set its own live window: left", restarted.Value(), explorers.Value(),
         restarted.Value()},
        {"no property: nothing written", std::nullopt, explorers.Value(), std::nullopt},
        {"the recorded window is gone: the property goes", ours.Value(), goneValue, std::nullopt},
        {"the recorded window is ours: the property goes", ours.Value(), ours.Value(), std::nullopt},
    };
    // The cases share one tray window, so the property is removed first; the case without a
    // current value would otherwise see what the case before it left behind.
    for (const Case& c : cases) {
        ::RemovePropW(f.tray.Handle(), L"TaskbandHWND");
        if (c.current) SetTaskbandProp(f.tray.Handle(), *c.current);
        TaskbandRedirect::Undo(c.recorded, f.log, f.taskbar);
        // An expected absence becomes 0, the value Prop gives for a missing property.
        EXPECT_EQ(Prop(f.tray.Handle()), c.after.value_or(0)) << c.name;
    }
}

TEST(TaskbandRedirectTests, ARemovedPropertyIsLoggedWithTheRecordedHandleInUpperCaseHex) {
    TaskbandFixture f;
    LocalWindow ours(L"Kestrin.Taskband");
    // With our own window in the property the undo has to act, and a recorded handle that names no
    // window leaves it only the removal.
    SetTaskbandProp(f.tray.Handle(), ours.Value());
    // No window here has a handle of this size.
    TaskbandRedirect::Undo(0xABCDEF0123, f.log, f.taskbar);
    EXPECT_EQ(Prop(f.tray.Handle()), 0);
    EXPECT_NE(f.Log().find("taskband: explorer's window 0xABCDEF0123 is gone; TaskbandHWND removed\r\n"),
              std::string::npos)
        << f.Log();

    // The text has no leading zeros, and a negative number is printed as its unsigned 64-bit
    // pattern, so -1 gives sixteen F digits.
    EXPECT_EQ(TaskbandRedirect::HandleText(0x10), L"0x10");
    EXPECT_EQ(TaskbandRedirect::HandleText(0), L"0x0");
    EXPECT_EQ(TaskbandRedirect::HandleText(-1), L"0xFFFFFFFFFFFFFFFF");
}

TEST(TaskbandRedirectTests, WithoutATaskbarNothingIsDoneOrLogged) {
    TestFolder folder(L"taskband");
    const std::wstring log = folder / L"setup.log";
    // No window is made for these fresh class names, so the controller finds no primary taskbar
    // and the undo has no property to look at.
    const TaskbarController none(TaskbarWindowClasses{UniqueClass(L"Tray"), UniqueClass(L"SecondaryTray")});
    TaskbandRedirect::Undo(0x1234, log, none);
    // The missing file shows that not even a line about the absent taskbar was written.
    EXPECT_FALSE(Files::FileExists(log));
}

TEST(TaskbandRedirectTests, OnlyTheProductsExactTaskbandClassIsOurs) {
    // The other two names are one character longer and one shorter, so a comparison by prefix or
    // with a cut-off class name would give a wrong answer for one of them.
    LocalWindow ours(L"Kestrin.Taskband");
    LocalWindow longer(L"Kestrin.Taskband2");
    LocalWindow shorter(L"Kestrin.Taskban");
    EXPECT_TRUE(TaskbandRedirect::IsRedirectWindow(ours.Handle()));
    EXPECT_FALSE(TaskbandRedirect::IsRedirectWindow(longer.Handle()));
    EXPECT_FALSE(TaskbandRedirect::IsRedirectWindow(shorter.Handle()));
    EXPECT_FALSE(TaskbandRedirect::IsRedirectWindow(nullptr));
}
