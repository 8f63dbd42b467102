/*
 * Reads and sets the power mode the user chose for mains power, through two functions looked up by
 * name at each call. When its function is missing, GetAc answers none and SetAc throws
 * PlatformNotSupportedError.
 */
#include "native/Power/NativePowerMode.h"

#include <string>

#include "core/Common/Errors.h"
#include "native/Power/PowrProf.h"

namespace Veltrane::Native::Power {
namespace {

// Windows 11 declares both in powersetting.h; mingw-w64 does not.
using GetMode = HRESULT(WINAPI*)(GUID*);
using SetMode = HRESULT(WINAPI*)(const GUID*);

}  // namespace

NativePowerMode& NativePowerMode::Instance() noexcept {
    static NativePowerMode instance;
    return instance;
}

std::optional<Core::Guid> NativePowerMode::GetAc() {
    const PowrProfFunction<GetMode> get("PowerGetUserConfiguredACPowerMode");
    if (!get) return std::nullopt;
    GUID mode{};
    // Anything but S_OK counts as no answer, even other success codes, so the zeroed GUID is not
    // passed off as a mode.
    if (get.get()(&mode) != 0) return std::nullopt;
    return FromWindows(mode);
}

void NativePowerMode::SetAc(const Core::Guid& mode) {
    const PowrProfFunction<SetMode> set("PowerSetUserConfiguredACPowerMode");
    if (!set) throw Core::PlatformNotSupportedError(L"PowerSetUserConfiguredACPowerMode");
    const GUID g = ToWindows(mode);
    if (const HRESULT answer = set.get()(&g); answer != 0)
        throw Core::IoError(L"PowerSetUserConfiguredACPowerMode " +
                            std::to_wstring(static_cast<std::uint32_t>(answer)));
}

}  // namespace Veltrane::Native::Power
