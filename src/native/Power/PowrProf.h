// The power functions of powrprof.dll, looked up by name when they are
// called: Wine and older Windows versions lack some of them, and a static
// import of a missing function would end the process at its first call.
// The library is loaded from the system folder only. Each binding keeps the
// library loaded while it lives; no state is shared; any thread.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "core/Common/Guid.h"
#include "core/Common/UniqueResource.h"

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

inline GUID ToWindows(const Core::Guid& guid) noexcept {
    const auto& b = guid.Bytes();
    GUID g{};
    g.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
    g.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

inline Core::Guid FromWindows(const GUID& g) noexcept {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(g.Data2 >> (8 - 8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(g.Data3 >> (8 - 8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
    return Core::Guid(b);
}

}  // namespace Veltrane::Native::Power
