// A stand-in for one of the product's seven programs, which are built
// outside this setup. The build compiles this file once per payload name,
// so each stand-in is a program of its own.
//
// Kestrin (the shell) holds a hidden top-level window of class
// "Kestrin.Host" and ends when it receives WM_CLOSE. Every other stand-in
// ends at once, or after "--wait <ms>".
//
// When KESTRIN_STANDIN_REPORT names a file, a stand-in writes into it what
// it was started with (its working folder and its QVRN_DATA_DIR), so a test
// can check how the setup started it; the shell does so once its window exists.
#include <windows.h>

#include <cwchar>
#include <string>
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

// "cwd=<working folder>" and "QVRN_DATA_DIR=<value>" (or "QVRN_DATA_DIR unset"), UTF-8, CR LF.
void Report() {
    wchar_t path[MAX_PATH + 1];
    const DWORD pathLength = ::GetEnvironmentVariableW(L"KESTRIN_STANDIN_REPORT", path, MAX_PATH + 1);
    if (pathLength == 0 || pathLength > MAX_PATH) return;
    wchar_t folder[MAX_PATH + 1];
    const DWORD folderLength = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
    std::wstring text = L"cwd=" + std::wstring(folder, folderLength <= MAX_PATH ? folderLength : 0) + L"\r\n";
    wchar_t value[MAX_PATH + 1];
    ::SetLastError(ERROR_SUCCESS);
    const DWORD valueLength = ::GetEnvironmentVariableW(L"QVRN_DATA_DIR", value, MAX_PATH + 1);
    if (valueLength == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        text += L"QVRN_DATA_DIR unset\r\n";
    else
        text += L"QVRN_DATA_DIR=" + std::wstring(value, valueLength <= MAX_PATH ? valueLength : 0) + L"\r\n";
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr,
                          nullptr);
    const HANDLE file =
        ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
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
    // After the window exists, so a test that sees the report finds the window too.
    Report();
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
    Report();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring_view(argv[i]) == L"--wait") ::Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)));
    return 0;
}
