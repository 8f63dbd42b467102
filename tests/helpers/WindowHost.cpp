// Test helper: a stand-in shell window.
// Usage: WindowHost <class> <close|ignore> <lifetime-ms> [<ready-file>]
// Holds a hidden top-level window of the class. With "close" it ends with
// exit code 0 on WM_CLOSE; with "ignore" it lets WM_CLOSE pass unanswered.
// After the lifetime it ends by itself with exit code 7. Once the window
// exists it creates the ready file, when one is named, so a script outside
// Wine can wait for it.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool closeOnRequest = true;

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            if (closeOnRequest) ::DestroyWindow(window);
            return 0;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        case WM_TIMER: ::PostQuitMessage(7); return 0;
        default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    closeOnRequest = std::wstring(argv[2]) == L"close";
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = argv[1];
    if (!::RegisterClassW(&windowClass)) return 3;
    const HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, argv[1], L"host", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                          windowClass.hInstance, nullptr);
    if (!window) return 4;
    if (argc > 4) {
        const HANDLE ready = ::CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return 6;
        ::CloseHandle(ready);
    }
    ::SetTimer(window, 1, static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10)), nullptr);
    MSG message;
    int code = 0;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            code = got == 0 ? static_cast<int>(message.wParam) : 5;
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return code;
}
