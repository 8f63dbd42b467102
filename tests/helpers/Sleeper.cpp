// Test helper: a program that only waits. Copied under the product's
// program names, it stands for a product process that ignores every request.
// Usage: Sleeper <ms>; exit code 0 after the wait.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    ::Sleep(argc > 1 ? static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) : 60000);
    return 0;
}
