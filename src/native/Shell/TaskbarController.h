// The Windows taskbar windows, as the undo of the product's strip needs them:
// find the primary and the secondary taskbars, show them again, and set and
// read the taskbar's auto-hide state through the app-bar messages.
//
// The window classes and the app-bar call are given when the controller is
// made; the defaults are the real ones. Tests give classes of their own (a
// window class is seen by every process on the desktop) and a fake app-bar
// call where the platform's is a stub. No state beyond those settings; the
// taskbar belongs to Explorer, which may restart or change it at any time, so
// every call looks the windows up afresh. Any thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Veltrane::Native::Shell {

// The window classes of the taskbars: one primary, one secondary per further monitor.
struct TaskbarWindowClasses {
    std::wstring Primary = L"Shell_TrayWnd";
    std::wstring Secondary = L"Shell_SecondaryTrayWnd";
    bool operator==(const TaskbarWindowClasses&) const = default;
};

class TaskbarController {
public:
    // SHAppBarMessage: the message and the record it is sent with; the call's answer.
    using AppBarMessage = std::function<UINT_PTR(DWORD message, APPBARDATA& data)>;
    static AppBarMessage NativeAppBar();

    static constexpr DWORD AbmGetState = 4;
    static constexpr DWORD AbmSetState = 10;
    static constexpr std::uint32_t AutoHideBit = 1;  // ABS_AUTOHIDE

    explicit TaskbarController(TaskbarWindowClasses classes = {}, AppBarMessage appBar = NativeAppBar());

    const TaskbarWindowClasses& Classes() const noexcept { return classes_; }

    // The primary taskbar window, null when there is none.
    HWND TrayWindow() const;
    bool TrayPresent() const;
    // The primary taskbar when there is one, then every top-level secondary
    // taskbar in the order Windows enumerates them.
    void ForEachTrayWindow(const std::function<void(HWND)>& action) const;
    // Shows every taskbar window without activating it; with none, nothing happens.
    void ShowAll() const;

    // ABM_SETSTATE and ABM_GETSTATE for the primary taskbar window.
    void SetAutoHideState(std::uint32_t state) const;
    std::uint32_t GetState() const;
    // Puts the auto-hide state back and reads it again: throws
    // InvalidOperationError when there is no taskbar (the entry is tried
    // again later) or when the auto-hide bit does not read back.
    void RestoreAutoHideState(std::uint32_t previous) const;

private:
    APPBARDATA RecordFor(LPARAM state) const;

    TaskbarWindowClasses classes_;
    AppBarMessage appBar_;
};

}  // namespace Veltrane::Native::Shell
