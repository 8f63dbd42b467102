// A stand-in for one of the product's seven programs, which are built
// outside this setup. The build compiles this file once per payload name,
// so each stand-in is a program of its own.
//
// Kestrin (the shell) holds a hidden top-level window of class
// "Kestrin.Host" and ends when it receives WM_CLOSE. Every other stand-in
// ends at once, or after "--wait <ms>".
#include <windows.h>

#include <cwchar>
#include <string_view>

#ifndef VELTRANE_STANDIN_NAME
#error "VELTRANE_STANDIN_NAME names the program this stand-in takes the place of"
#endif

namespace {

constexpr std::wstring_view Name = VELTRANE_STANDIN_NAME;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: ::DestroyWindow(window); return 0;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

int RunShell() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Kestrin.Host";
    if (!::RegisterClassW(&windowClass)) return 1;
    // A top-level window (not message-only), so the setup finds it by its class; never shown.
    if (!::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"Kestrin", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, windowClass.hInstance, nullptr))
        return 1;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (Name == L"Kestrin") return RunShell();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring_view(argv[i]) == L"--wait") ::Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)));
    return 0;
}
