// Registry values for the undo rules through the Windows registry calls, on
// the hive a record names. Values are read raw (references not expanded)
// and turned into RegValue by their stored kind; data is checked before a
// key is created, so a bad value leaves nothing behind. Access errors pass
// through as IoError or AccessDeniedError. Every call opens and closes its
// own key. Stateless; one process-wide instance; any thread.
#pragma once

#include <windows.h>

#include "core/Tweaks/IRegistryAccess.h"

namespace Veltrane::Native::Tweaks {

class NativeRegistry final : public Core::Tweaks::IRegistryAccess {
public:
    static NativeRegistry& Instance() noexcept;

    // FormatError for a kind the undo never writes ("...: REG_MULTI_SZ values
    // are not handled") or data that does not fit its kind.
    std::optional<Core::Tweaks::RegValue> Read(Core::Tweaks::RegHive hive, std::wstring_view key,
                                               std::wstring_view name) override;
    // FormatError for data that is not of its kind, OverflowError for a
    // number too large for its width; ArgumentError for a blank key path,
    // which would name the hive itself.
    void Write(Core::Tweaks::RegHive hive, std::wstring_view key, std::wstring_view name,
               const Core::Tweaks::RegValue& value) override;
    void DeleteValue(Core::Tweaks::RegHive hive, std::wstring_view key, std::wstring_view name) override;
    bool DeleteKeyIfEmpty(Core::Tweaks::RegHive hive, std::wstring_view key) override;

    static HKEY HiveKey(Core::Tweaks::RegHive hive) noexcept;
};

}  // namespace Veltrane::Native::Tweaks
