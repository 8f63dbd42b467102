/*
 * Puts the taskbar's TaskbandHWND window property back to a recorded window handle, or removes it
 * when that window can no longer be used. Undo reads the property, goes on only if it names a
 * redirect window or a dead handle, and then picks between WriteProp and DeleteProp.
 */
#include "native/Shell/TaskbandRedirect.h"

#include <array>

#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppLog.h"

namespace Veltrane::Native::Shell {
namespace {

HWND WindowOf(std::int64_t handle) noexcept { return reinterpret_cast<HWND>(static_cast<INT_PTR>(handle)); }

}  // namespace

bool TaskbandRedirect::IsRedirectWindow(HWND window) noexcept {
    std::array<wchar_t, 32> name{};
    const int length = ::GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return length > 0 && std::wstring_view(name.data(), static_cast<std::size_t>(length)) == WindowClass;
}

// A missing property reads as null and so as 0, which Undo takes as nothing to undo.
std::int64_t TaskbandRedirect::ReadProp(HWND window) noexcept {
    return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(::GetPropW(window, PropertyName.data())));
}

bool TaskbandRedirect::WriteProp(HWND window, std::int64_t value) noexcept {
    return ::SetPropW(window, PropertyName.data(), reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value))) != FALSE;
}

void TaskbandRedirect::DeleteProp(HWND window) noexcept { ::RemovePropW(window, PropertyName.data()); }

// Writes upper-case hex without leading zeros: 418 yields 2, then A, then 1, each put in front,
// giving "0x1A2". The do loop lets 0 still print as "0x0".
std::wstring TaskbandRedirect::HandleText(std::int64_t handle) {
    auto value = static_cast<std::uint64_t>(handle);
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return L"0x" + digits;
}

void TaskbandRedirect::Undo(std::int64_t recordedWindow, std::wstring_view logFile, const TaskbarController& taskbar) {
    const HWND tray = taskbar.TrayWindow();
    if (!tray) return;
    const std::int64_t current = ReadProp(tray);
    if (current == 0) return;
    const HWND currentWindow = WindowOf(current);
    // Explorer (restarted, say) or someone else has set it since.
    if (::IsWindow(currentWindow) && !IsRedirectWindow(currentWindow)) return;

    const HWND recorded = WindowOf(recordedWindow);
    // Window handles can be reused, so the recorded one may now name a redirect window; writing
    // that back would keep the redirect.
    if (!::IsWindow(recorded) || IsRedirectWindow(recorded)) {
        DeleteProp(tray);
        Core::Diagnostics::AppLog::Append(
            logFile, L"taskband: explorer's window " + HandleText(recordedWindow) + L" is gone; TaskbandHWND removed");
        return;
    }
    if (!WriteProp(tray, recordedWindow)) Core::ThrowLastError(L"could not write TaskbandHWND back");
}

}  // namespace Veltrane::Native::Shell
