/*
 * Finds the taskbar windows by class name, shows them again and restores the auto-hide setting.
 * The lookups go through TrayWindow and ForEachTrayWindow, and no handle is kept between calls.
 * App-bar traffic passes through the function given at construction, with a record that RecordFor
 * fills for both the set and the get. RestoreAutoHideState checks for a taskbar, sets, then reads
 * back, in that order.
 */
#include "native/Shell/TaskbarController.h"

#include "core/Common/Errors.h"

namespace Veltrane::Native::Shell {

TaskbarController::AppBarMessage TaskbarController::NativeAppBar() {
    return [](DWORD message, APPBARDATA& data) { return ::SHAppBarMessage(message, &data); };
}

TaskbarController::TaskbarController(TaskbarWindowClasses classes, AppBarMessage appBar)
    : classes_(std::move(classes)), appBar_(std::move(appBar)) {}

HWND TaskbarController::TrayWindow() const { return ::FindWindowW(classes_.Primary.c_str(), nullptr); }

bool TaskbarController::TrayPresent() const { return TrayWindow() != nullptr; }

void TaskbarController::ForEachTrayWindow(const std::function<void(HWND)>& action) const {
    if (const HWND tray = TrayWindow()) action(tray);
    // The previous match is passed as the starting point, so each search continues behind it;
    // starting from null every time would find the same window forever.
    for (HWND window = ::FindWindowExW(nullptr, nullptr, classes_.Secondary.c_str(), nullptr); window;
         window = ::FindWindowExW(nullptr, window, classes_.Secondary.c_str(), nullptr))
        action(window);
}

void TaskbarController::ShowAll() const {
    ForEachTrayWindow([](HWND window) { ::ShowWindow(window, SW_SHOWNOACTIVATE); });
}

APPBARDATA TaskbarController::RecordFor(LPARAM state) const {
    // Zeroed first, so the fields not set below carry no stray data; cbSize tells the platform
    // which record layout it gets.
    APPBARDATA data{};
    data.cbSize = sizeof(APPBARDATA);
    data.hWnd = TrayWindow();
    data.lParam = state;
    return data;
}

void TaskbarController::SetAutoHideState(std::uint32_t state) const {
    APPBARDATA data = RecordFor(static_cast<LPARAM>(state));
    appBar_(AbmSetState, data);
}

std::uint32_t TaskbarController::GetState() const {
    APPBARDATA data = RecordFor(0);
    return static_cast<std::uint32_t>(appBar_(AbmGetState, data));
}

void TaskbarController::RestoreAutoHideState(std::uint32_t previous) const {
    if (!TrayPresent())
        throw Core::InvalidOperationError(
            L"The taskbar window (Shell_TrayWnd) is missing; the auto-hide setting will be restored later");
    SetAutoHideState(previous);
    const std::uint32_t read = GetState();
    // Only the auto-hide bit counts: previous 3 and read 1 pass, while previous 1 and read 2
    // throw.
    if ((read & AutoHideBit) != (previous & AutoHideBit))
        throw Core::InvalidOperationError(L"The auto-hide setting could not be verified (expected " +
                                          std::to_wstring(previous) + L", read " + std::to_wstring(read) + L")");
}

}  // namespace Veltrane::Native::Shell
