/*
 * Reads and writes power-scheme settings through functions looked up by name at each call, so a
 * Windows without one of them fails only the operation that needs it. Reads test the lookup and
 * answer none; Write goes through Require, which throws instead. Settings have separate values for
 * mains (AC) and battery (DC) power: ReadScheme needs both, while Write changes just those it is
 * given. Identifiers are converted between Core::Guid and the Windows GUID at this boundary.
 */
#include "native/Power/NativePower.h"

#include <string>

#include "core/Common/Errors.h"
#include "native/Power/PowrProf.h"

namespace Veltrane::Native::Power {
namespace {

using Core::Guid;

using GetActiveScheme = DWORD(WINAPI*)(HKEY, GUID**);
using SetActiveScheme = DWORD(WINAPI*)(HKEY, const GUID*);
using ReadValueIndex = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, LPDWORD);
using WriteValueIndex = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD);

// Looks up an exported function and throws if it is missing, so callers can use the result without
// testing it.
template <class Function>
PowrProfFunction<Function> Require(const char* name) {
    PowrProfFunction<Function> function(name);
    if (!function)
        throw Core::PlatformNotSupportedError(std::wstring(name, name + std::char_traits<char>::length(name)) +
                                              L": not available on this Windows");
    return function;
}

}  // namespace

NativePower& NativePower::Instance() noexcept {
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static NativePower instance;
    return instance;
}

std::wstring NativePower::ErrorName(std::uint32_t code) {
    switch (code) {
        case ERROR_SUCCESS:
            return L"ERROR_SUCCESS";
        case ERROR_INVALID_FUNCTION:
            return L"ERROR_INVALID_FUNCTION";
        case ERROR_FILE_NOT_FOUND:
            return L"ERROR_FILE_NOT_FOUND";
        case ERROR_PATH_NOT_FOUND:
            return L"ERROR_PATH_NOT_FOUND";
        case ERROR_ACCESS_DENIED:
            return L"ERROR_ACCESS_DENIED";
        case ERROR_INVALID_HANDLE:
            return L"ERROR_INVALID_HANDLE";
        case ERROR_NOT_ENOUGH_MEMORY:
            return L"ERROR_NOT_ENOUGH_MEMORY";
        case ERROR_INVALID_DATA:
            return L"ERROR_INVALID_DATA";
        case ERROR_OUTOFMEMORY:
            return L"ERROR_OUTOFMEMORY";
        case ERROR_GEN_FAILURE:
            return L"ERROR_GEN_FAILURE";
        case ERROR_NOT_SUPPORTED:
            return L"ERROR_NOT_SUPPORTED";
        case ERROR_INVALID_PARAMETER:
            return L"ERROR_INVALID_PARAMETER";
        case ERROR_CALL_NOT_IMPLEMENTED:
            return L"ERROR_CALL_NOT_IMPLEMENTED";
        case ERROR_INSUFFICIENT_BUFFER:
            return L"ERROR_INSUFFICIENT_BUFFER";
        case ERROR_MORE_DATA:
            return L"ERROR_MORE_DATA";
        case ERROR_PRIVILEGE_NOT_HELD:
            return L"ERROR_PRIVILEGE_NOT_HELD";
        default:
            // A code outside the list still gives usable text: 1234 becomes "1234", while 5
            // becomes "ERROR_ACCESS_DENIED".
            return std::to_wstring(code);
    }
}

std::optional<Guid> NativePower::ActiveScheme() {
    const PowrProfFunction<GetActiveScheme> get("PowerGetActiveScheme");
    if (!get) return std::nullopt;
    GUID* raw = nullptr;
    if (get.get()(nullptr, &raw) != ERROR_SUCCESS || !raw) return std::nullopt;
    // PowerGetActiveScheme allocates the GUID and leaves the caller to free it with LocalFree. The
    // owner does so on return, after the result has been built from it.
    const Core::UniqueLocalMem owner(raw);
    return FromWindows(*raw);
}

std::optional<Core::Tweaks::PowerReading> NativePower::ReadScheme(const Guid& scheme, const Guid& subgroup,
                                                                  const Guid& setting) {
    const PowrProfFunction<ReadValueIndex> readAc("PowerReadACValueIndex");
    const PowrProfFunction<ReadValueIndex> readDc("PowerReadDCValueIndex");
    if (!readAc || !readDc) return std::nullopt;
    const GUID s = ToWindows(scheme), g = ToWindows(subgroup), v = ToWindows(setting);
    DWORD ac = 0, dc = 0;
    // A failure of either read discards both, so a reading never pairs a real value with the
    // initial 0 of the other.
    if (readAc.get()(nullptr, &s, &g, &v, &ac) != ERROR_SUCCESS) return std::nullopt;
    if (readDc.get()(nullptr, &s, &g, &v, &dc) != ERROR_SUCCESS) return std::nullopt;
    return Core::Tweaks::PowerReading{ac, dc};
}

void NativePower::Write(const Guid& scheme, const Guid& subgroup, const Guid& setting, std::optional<std::uint32_t> ac,
                        std::optional<std::uint32_t> dc) {
    const GUID s = ToWindows(scheme), g = ToWindows(subgroup), v = ToWindows(setting);
    // AC is written before DC and is not undone: if the DC write throws, the new AC value stays
    // stored and the scheme is not applied again.
    if (ac) {
        const auto write = Require<WriteValueIndex>("PowerWriteACValueIndex");
        if (const DWORD code = write.get()(nullptr, &s, &g, &v, *ac); code != ERROR_SUCCESS)
            throw Core::IoError(L"PowerWriteACValueIndex " + ErrorName(code), code);
    }
    if (dc) {
        const auto write = Require<WriteValueIndex>("PowerWriteDCValueIndex");
        if (const DWORD code = write.get()(nullptr, &s, &g, &v, *dc); code != ERROR_SUCCESS)
            throw Core::IoError(L"PowerWriteDCValueIndex " + std::to_wstring(code), code);
    }
    // Writing only changes the stored scheme; the running system takes it up when the scheme is
    // set active. Another scheme must not be activated as a side effect, so this stops for it, and
    // also when the active scheme cannot be determined, since an empty optional differs from every
    // Guid.
    if (ActiveScheme() != scheme) return;
    const auto apply = Require<SetActiveScheme>("PowerSetActiveScheme");
    if (const DWORD code = apply.get()(nullptr, &s); code != ERROR_SUCCESS)
        throw Core::IoError(L"PowerSetActiveScheme " + ErrorName(code), code);
}

}  // namespace Veltrane::Native::Power
