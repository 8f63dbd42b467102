// The undo of the product's taskband redirection: the primary taskbar's
// window property "TaskbandHWND" names the window that gets the taskbar's
// progress updates, and the product's strip points it at its own taskband
// window. The undo writes the recorded window back, only while the property
// still names a window of ours (or a window that is gone).
//
// The taskbar windows are found through a TaskbarController (the real
// classes by default). Stateless; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "native/Shell/TaskbarController.h"

namespace Veltrane::Native::Shell {

class TaskbandRedirect {
public:
    static constexpr std::wstring_view PropertyName = L"TaskbandHWND";
    // The class of the taskband window the product's shell makes.
    static constexpr std::wstring_view WindowClass = L"Kestrin.Taskband";

    // Sets the property back to the recorded window, removes it when the
    // recorded window is gone or is ours (logged to the named log file), and
    // leaves it when there is no taskbar, no property, or a live window of
    // someone else in it. A failed write raises IoError.
    static void Undo(std::int64_t recordedWindow, std::wstring_view logFile,
                     const TaskbarController& taskbar = TaskbarController());

    // The window's class is exactly the product's taskband class; a window
    // whose class cannot be read is not ours.
    static bool IsRedirectWindow(HWND window) noexcept;

    // The property's value on the window, 0 when it has none.
    static std::int64_t ReadProp(HWND window) noexcept;
    // False when the platform refused (the thread's last error tells why).
    static bool WriteProp(HWND window, std::int64_t value) noexcept;
    static void DeleteProp(HWND window) noexcept;

    // "0x" and the handle in upper-case hexadecimal without leading zeros.
    static std::wstring HandleText(std::int64_t handle);
};

}  // namespace Veltrane::Native::Shell
