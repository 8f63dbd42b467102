// The power functions of powrprof.dll, looked up by name when they are
// called: Wine and older Windows versions lack some of them, and a static
// import of a missing function would end the process at its first call.
// The library is loaded from the system folder only. Each binding keeps the
// library loaded while it lives; no state is shared; any thread.
#pragma once

#include <windows.h>


#include "core/Common/UniqueResource.h"
#include "core/Common/WindowsGuid.h"

namespace Veltrane::Native::Power {

template <class Function>
class PowrProfFunction {
public:
    explicit PowrProfFunction(const char* name)
        : module_(::LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (module_)
            function_ = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_.get(), name)));
    }

    // None when the library or the export is missing.
    Function get() const noexcept { return function_; }
    explicit operator bool() const noexcept { return function_ != nullptr; }

private:
    Core::UniqueModule module_;
    Function function_ = nullptr;
};

// The power functions take the platform's GUID structure.
using Core::FromWindows;
using Core::ToWindows;

}  // namespace Veltrane::Native::Power
