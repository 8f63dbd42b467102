// Registry priors of tweak records as tests write them: a value under
// HKEY_CURRENT_USER as it was before the tweak, or its absence.
#pragma once

#include <string>

#include "core/Journal/JournalRecords.h"

namespace Veltrane::Tests {

// The value existed before with this type and data.
inline Core::Journal::RegistryPrior Had(std::wstring path, std::wstring name, Core::Tweaks::RegType type,
                                        std::wstring data) {
    return {.Hive = Core::Tweaks::RegHive::CurrentUser,
            .Path = std::move(path),
            .Name = std::move(name),
            .Type = type,
            .Data = std::move(data)};
}

// The value did not exist before; created names the highest key the tweak made.
inline Core::Journal::RegistryPrior Missing(std::wstring path, std::wstring name,
                                            Core::Journal::Text created = std::nullopt) {
    return {.Hive = Core::Tweaks::RegHive::CurrentUser,
            .Path = std::move(path),
            .Name = std::move(name),
            .CreatedKey = std::move(created)};
}

}  // namespace Veltrane::Tests
