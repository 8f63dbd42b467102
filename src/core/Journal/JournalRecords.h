// The records nested in journal entries: a display adapter of a saved
// layout, a registry value and a power setting as they were before a tweak.
// Written inside their entry's line as plain objects of their members, in
// the order of Members(), with no kind, Id or time of their own.
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Common/Guid.h"
#include "core/Journal/JournalValues.h"
#include "core/Tweaks/RegistryVocabulary.h"

namespace Veltrane::Core::Journal {

struct DisplayAdapterRef {
    static constexpr std::wstring_view TypeName = L"DisplayAdapterRef";

    std::int64_t Luid = 0;  // the adapter's locally unique identifier as one number
    Text DevicePath;

    static constexpr auto Members() {
        return std::tuple{Field("Luid", &DisplayAdapterRef::Luid), Field("DevicePath", &DisplayAdapterRef::DevicePath)};
    }
    bool operator==(const DisplayAdapterRef&) const = default;
    std::wstring ToString() const;
};

struct RegistryPrior {
    static constexpr std::wstring_view TypeName = L"RegistryPrior";

    Tweaks::RegHive Hive = Tweaks::RegHive::CurrentUser;
    Text Path;  // the key path
    Text Name;  // the value name
    std::optional<Tweaks::RegType> Type;
    Text Data;        // the value's data before the change
    Text CreatedKey;  // the key that the tweak created, else absent

    static constexpr auto Members() {
        return std::tuple{Field("Hive", &RegistryPrior::Hive), Field("Path", &RegistryPrior::Path),
                          Field("Name", &RegistryPrior::Name), Field("Type", &RegistryPrior::Type),
                          Field("Data", &RegistryPrior::Data), Field("CreatedKey", &RegistryPrior::CreatedKey)};
    }
    bool operator==(const RegistryPrior&) const = default;
    std::wstring ToString() const;
};

struct PowerPrior {
    static constexpr std::wstring_view TypeName = L"PowerPrior";

    Guid Subgroup;
    Guid Setting;
    std::optional<std::uint32_t> Ac;  // the value for mains power before the change
    std::optional<std::uint32_t> Dc;  // the value for battery power before the change
    std::optional<Guid> Scheme;       // the power scheme the values belong to

    static constexpr auto Members() {
        return std::tuple{Field("Subgroup", &PowerPrior::Subgroup), Field("Setting", &PowerPrior::Setting),
                          Field("Ac", &PowerPrior::Ac), Field("Dc", &PowerPrior::Dc),
                          Field("Scheme", &PowerPrior::Scheme)};
    }
    bool operator==(const PowerPrior&) const = default;
    std::wstring ToString() const;
};

// A list of records may hold null elements; they read and write as null.
template <class R>
using RecordList = List<std::optional<R>>;

}  // namespace Veltrane::Core::Journal
