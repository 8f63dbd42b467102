// Windows for the taskbar undo tests under Wine and Xvfb.
//
// StandInTaskbar is a hidden top-level window of a given class in a helper
// process of its own, as Explorer's taskbar is in Explorer. Window classes
// are seen by every process on the desktop and tests run in parallel, so
// each test names its own classes (UniqueClass). LocalWindow is a window of
// the test's own process (for the product's taskband window, whose class a
// process registers for itself). FakeAppBar stands in for the app-bar call,
// whose state messages Wine does not implement.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Common/Guid.h"
#include "native/Shell/TaskbarController.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

inline std::wstring UniqueClass(const std::wstring& tag) { return tag + L".test-" + Core::RandomHex32().substr(0, 12); }

class StandInTaskbar {
public:
    explicit StandInTaskbar(const std::wstring& windowClass)
        : process_(std::make_unique<ChildProcess>(BinFile(L"WindowHost.exe"),
                                                  std::vector<std::wstring>{windowClass, L"close", L"120000"})) {
        WaitUntil(
            [&] {
                for (HWND w = ::FindWindowExW(nullptr, nullptr, windowClass.c_str(), nullptr); w;
                     w = ::FindWindowExW(nullptr, w, windowClass.c_str(), nullptr)) {
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(w, &pid);
                    if (pid == process_->Id()) window_ = w;
                }
                return window_ != nullptr;
            },
            30000);
    }
    HWND Handle() const noexcept { return window_; }
    // Ends the helper; the window is gone once it returns.
    void End() {
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
        process_->Wait(10000);
        process_.reset();
    }

private:
    std::unique_ptr<ChildProcess> process_;
    HWND window_ = nullptr;
};

// An app-bar call that keeps what it was sent and answers a fixed state to ABM_GETSTATE.
struct FakeAppBar {
    struct Sent {
        DWORD Message;
        DWORD Size;
        HWND Window;
        LPARAM Param;
    };
    std::vector<Sent> sent;
    UINT_PTR state = 0;

    Native::Shell::TaskbarController::AppBarMessage Call() {
        return [this](DWORD message, APPBARDATA& data) -> UINT_PTR {
            sent.push_back({message, data.cbSize, data.hWnd, data.lParam});
            return message == 4 ? state : 1;
        };
    }
};

class LocalWindow {
public:
    explicit LocalWindow(const std::wstring& windowClass) {
        WNDCLASSW description{};
        description.lpfnWndProc = ::DefWindowProcW;
        description.hInstance = ::GetModuleHandleW(nullptr);
        description.lpszClassName = windowClass.c_str();
        ::RegisterClassW(&description);  // already registered by an earlier window of the test: fine
        window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    description.hInstance, nullptr);
    }
    ~LocalWindow() { Destroy(); }
    LocalWindow(const LocalWindow&) = delete;
    LocalWindow& operator=(const LocalWindow&) = delete;

    HWND Handle() const noexcept { return window_; }
    std::int64_t Value() const noexcept { return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(window_)); }
    void Destroy() noexcept {
        if (window_) ::DestroyWindow(window_);
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
};

}  // namespace Veltrane::Tests
