/*
 * Reads and sets on/off system parameters. Get and Set first check the action against their own
 * list in SpiRows and throw through NotOurs if it is not there, so only listed actions reach the
 * platform.
 */
#include "native/Tweaks/NativeSpi.h"

#include <windows.h>

#include <string>

#include "core/Common/Errors.h"
#include "core/Tweaks/SpiRows.h"

namespace Veltrane::Native::Tweaks {
namespace {

// At least four lower-case hexadecimal digits.
std::wstring Hex4(std::uint32_t action) {
    constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    // Digits are added from the lowest up: 0x4a gives "a", then "4a", and padding makes "004a".
    // Zero skips this loop and becomes "0000".
    for (std::uint32_t v = action; v != 0; v >>= 4) out.insert(out.begin(), digits[v & 0xF]);
    while (out.size() < 4) out.insert(out.begin(), L'0');
    return out;
}

[[noreturn]] void NotOurs(std::uint32_t action) {
    throw Core::ArgumentError(L"not one of our SystemParametersInfo actions: 0x" + Hex4(action));
}

}  // namespace

NativeSpi& NativeSpi::Instance() noexcept {
    static NativeSpi instance;
    return instance;
}

std::optional<bool> NativeSpi::Get(std::uint32_t getAction) {
    if (!Core::Tweaks::SpiRows::IsGetAction(getAction)) NotOurs(getAction);
    BOOL value = FALSE;
    // A failed call gives no value, distinct from a parameter that is off.
    if (!::SystemParametersInfoW(getAction, 0, &value, 0)) return std::nullopt;
    return value != FALSE;
}

void NativeSpi::Set(std::uint32_t setAction, bool on) {
    if (!Core::Tweaks::SpiRows::IsSetAction(setAction)) NotOurs(setAction);
    // Set passes the value itself in the pointer argument, whereas Get passes an address.
    const UINT_PTR value = on ? 1 : 0;
    if (!::SystemParametersInfoW(setAction, 0, reinterpret_cast<PVOID>(value), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
        // Read at once, because building the message could change the last error.
        const DWORD error = ::GetLastError();
        throw Core::IoError(L"SystemParametersInfo 0x" + Hex4(setAction) + L": error " + std::to_wstring(error), error);
    }
}

}  // namespace Veltrane::Native::Tweaks
