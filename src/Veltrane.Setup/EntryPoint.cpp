// The process entry of KestrinSetup.exe: the main thread joins a
// single-threaded COM apartment, then the program runs. Nothing may escape
// here: an uncaught exception would end the process with code 3.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "Veltrane.Setup/Program.h"

int wmain(int argc, wchar_t** argv) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 1;
    try {
        std::vector<std::wstring> args(argv + 1, argv + argc);
        code = Veltrane::Setup::Program::GuardedMain(args);
    } catch (...) {
        code = 1;
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return code;
}
