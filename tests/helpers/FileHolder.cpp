// Test helper: holds a file open, then lets go.
// Usage: FileHolder <path> <hold-ms|until-killed> <ready-file> [none|read|readwrite]
// The ready file is created once the file is open; exit code 0 after the
// hold, 1 when the file could not be opened. "until-killed" holds until the
// test ends the process.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring share = argc > 4 ? argv[4] : L"none";
    const DWORD shareMode = share == L"read" ? FILE_SHARE_READ
                            : share == L"readwrite" ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                    : 0;
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
    const std::wstring hold = argv[2];
    ::Sleep(hold == L"until-killed" ? INFINITE : static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    ::CloseHandle(file);
    return 0;
}
