// What the install run wants of one install: the plan's options. Plain
// value; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/Common/CalendarDate.h"

namespace Veltrane::Core::Install {

struct InstallOptions {
    // The setup's own product version.
    std::wstring Version;
    // The uncompressed size of the payload files.
    std::int64_t PayloadBytes = 0;
    // The local date when the plan is made.
    CalendarDate Today;
    bool Identity = false;
    // False with "--no-start".
    bool StartShell = true;
    bool FastSearch = false;

    // Today in the short date pattern of the current UI culture (Tx).
    std::wstring ToString() const;
    bool operator==(const InstallOptions&) const = default;
};

}  // namespace Veltrane::Core::Install
