/*
 * Maps a few deployment error codes to texts looked up by key and returns the caller's fallback
 * for the rest.
 */
#include "core/Notifications/DeploymentErrors.h"

#include "core/Text/Tx.h"

namespace Veltrane::Core::Notifications {

std::wstring DeploymentErrors::Describe(std::int32_t code, std::wstring_view fallback) {
    // The codes arrive as negative signed numbers: -2147024885 becomes 0x8007000B and matches its
    // label.
    switch (static_cast<std::uint32_t>(code)) {
        case 0x8007000Bu: return Text::Tx::Get(L"core1.deploy.mismatch");
        case 0x80073CF0u: return Text::Tx::Get(L"core1.deploy.openFailed");
        case 0x80073CFBu: return Text::Tx::Get(L"core1.deploy.exists");
        case 0x80073CFFu: return Text::Tx::Get(L"core1.deploy.policy");
        case 0x800B0109u:
        case 0x87E80034u: return Text::Tx::Get(L"core1.deploy.untrusted");
        default: return std::wstring(fallback);
    }
}

}  // namespace Veltrane::Core::Notifications
