// Test helper: takes a named mutex and keeps it until it is ended by force,
// which leaves the mutex abandoned, or until the hold ends.
// Usage: MutexHolder <name> <ready-file> [hold-ms]
// The ready file is created once the mutex is owned; exit code 0 after the
// hold (the mutex released), 1 when the mutex could not be taken.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, argv[1]);
    if (!mutex) return 1;
    const DWORD taken = ::WaitForSingleObject(mutex, 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return 1;
    HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
    ::Sleep(argc > 3 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 120000);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    return 0;
}
