// The values of the product's entry in the Apps list, as written under the
// targets' Uninstall key. Plain value with one pure factory; safe on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Common/CalendarDate.h"
#include "core/Common/Guid.h"

namespace Veltrane::Core::Install {

struct UninstallInfo {
    std::wstring DisplayName;
    std::wstring DisplayVersion;
    std::wstring Publisher;
    std::wstring InstallLocation;
    std::wstring DisplayIcon;
    std::wstring UninstallString;
    std::wstring QuietUninstallString;
    std::int32_t EstimatedSizeKb = 0;
    // "yyyyMMdd"
    std::wstring InstallDate;

    // token: the Id of the plan's Apps-entry journal entry, by which the
    // restore tool finds that entry.
    static UninstallInfo For(std::wstring_view installDir, std::wstring_view version, std::int64_t payloadBytes,
                             const CalendarDate& date, const Guid& token);
    // Kibibytes with any remainder counted as one more.
    static std::int32_t SizeInKb(std::int64_t bytes) noexcept;

    std::wstring ToString() const;
    bool operator==(const UninstallInfo&) const = default;
};

}  // namespace Veltrane::Core::Install
