/*
 * Derives the kind of run from two versions, and from the install folder a lock name that is the
 * same for each run on that folder.
 */
#include "core/Install/SetupModes.h"

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/AppVersion.h"

namespace Veltrane::Core::Install {

std::wstring_view NameOf(SetupMode mode) noexcept {
    switch (mode) {
        case SetupMode::Fresh: return L"Fresh";
        case SetupMode::Upgrade: return L"Upgrade";
        case SetupMode::Reinstall: return L"Reinstall";
        case SetupMode::Downgrade: return L"Downgrade";
    }
    return L"Fresh";
}

SetupMode SetupModes::Decide(const std::optional<std::wstring>& installedVersion, std::wstring_view thisVersion) {
    if (!installedVersion) return SetupMode::Fresh;
    const int c = AppVersion::Compare(*installedVersion, thisVersion);
    // The installed version stands on the left, so a negative result means it is the older one:
    // 1.2.0 installed against 1.3.0 here gives Upgrade.
    return c < 0 ? SetupMode::Upgrade : c == 0 ? SetupMode::Reinstall : SetupMode::Downgrade;
}

std::wstring SetupModes::LockName(std::wstring_view installDir) {
    if (Strings::IsBlank(installDir)) throw ArgumentError(L"installDir");
    // Every spelling of one folder (a link, "\\?\", another drive letter) gets one lock.
    const std::wstring folder =
        Strings::ToUpperInvariant(std::wstring(Paths::TrimTrailingSeparators(Paths::Canonical(installDir))));
    const Sha256::Digest digest = Sha256::Of(WideToUtf8(folder));
    // The "Global\" prefix makes the name common to all Windows sessions, so runs of different
    // users meet on one lock. Hashing keeps the folder's backslashes out of the name, where
    // Windows does not allow them after the prefix.
    return L"Global\\Kestrin.Setup." + Hex::Encode(Sha256::AsBytes(digest).substr(0, 16), Hex::Case::Upper);
}

}  // namespace Veltrane::Core::Install
