// The registry as the undo rules see it: one value read, written or
// deleted, and a key deleted only while it holds nothing. The rules hold no
// Windows calls; NativeRegistry is the one Windows implementation and tests
// give their own. Implementations are stateless or guard their own state.
#pragma once

#include <optional>
#include <string_view>

#include "core/Tweaks/RegValue.h"
#include "core/Tweaks/RegistryVocabulary.h"

namespace Veltrane::Core::Tweaks {

class IRegistryAccess {
public:
    virtual ~IRegistryAccess() = default;

    // None for a missing key or value.
    virtual std::optional<RegValue> Read(RegHive hive, std::wstring_view key, std::wstring_view name) = 0;
    // Creates the key path when it is missing.
    virtual void Write(RegHive hive, std::wstring_view key, std::wstring_view name, const RegValue& value) = 0;
    // A missing key or value is no error.
    virtual void DeleteValue(RegHive hive, std::wstring_view key, std::wstring_view name) = 0;
    // True when the key is gone now: it was missing, or it held no value
    // (the default value counts) and no subkey and was deleted.
    virtual bool DeleteKeyIfEmpty(RegHive hive, std::wstring_view key) = 0;
};

}  // namespace Veltrane::Core::Tweaks
