// Looks at the file index services without administrator rights: what the
// service manager, the file system and the registry say about the current
// service "KestrinIndex" and the previous generation's "TarnelIndex".
//
// Observe raises IoError or AccessDeniedError (with the Windows error) when
// the service manager or the service cannot be asked (ServiceImageQuery);
// reading the hash and the owner never raises for ordinary input/output or
// access failures, it yields none instead. No state; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/Index/IndexServiceState.h"
#include "native/Index/ServiceImageQuery.h"

namespace Veltrane::Native::Index {

class IndexServiceControl {
public:
    // "KestrinIndex" with its program "KestrinIndex.exe" in "Kestrin".
    static Core::Index::IndexServiceState Observe();
    // "TarnelIndex" with its program "TarnelIndex.exe" in "veltrane".
    static Core::Index::IndexServiceState ObserveLegacy();
    // Both, merged: gone only when both are gone.
    static Core::Index::IndexServiceState ObserveWithLegacy();
    // The service, and its program file in the folder under Program Files.
    static Core::Index::IndexServiceState Observe(std::wstring_view service, std::wstring_view folder,
                                                  std::wstring_view program);
    // The current state as it is when the legacy one is gone; otherwise
    // both merged, the current service's values first.
    static Core::Index::IndexServiceState Merge(const Core::Index::IndexServiceState& current,
                                                const Core::Index::IndexServiceState& legacy);
    // The "OwnerSid" string under the service's "Parameters" key, or none.
    static std::optional<std::wstring> OwnerSidOf(std::wstring_view service);
    // The Program Files folder as the system reports it for this 64-bit process.
    static std::wstring ProgramFilesFolder();
    // An error of an observation that means the state cannot be told (a
    // Windows error, or an invalid-operation error); its callers answer
    // without the state instead of failing.
    static bool CannotTell(const std::exception& error) noexcept;
};

}  // namespace Veltrane::Native::Index
