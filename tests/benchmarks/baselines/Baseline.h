// What the setup benchmark's baseline programs share: the payload archive
// embedded in the program itself, and the check of its SHA-256 against the
// embedded digest, with the setup's own hasher and nothing more.
#pragma once

#include <optional>
#include <string_view>

#include "core/Common/Hex.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"

namespace Veltrane::Benchmarks {

// The archive in place in the program's image; none when its digest differs.
inline std::optional<std::string_view> VerifiedArchive() {
    const Core::ModuleResources own = Core::ModuleResources::OfThisCode();
    const auto archive = own.Data(L"payload.zip");
    const auto digest = own.Data(L"payload.sha256");
    if (!archive || !digest) return std::nullopt;
    const std::wstring text = Core::Utf8ToWide(*digest);
    const auto expected = Core::Hex::Decode(Core::Strings::Trim(text));
    if (!expected || Core::Sha256::AsBytes(Core::Sha256::Of(*archive)) != *expected) return std::nullopt;
    return archive;
}

}  // namespace Veltrane::Benchmarks
