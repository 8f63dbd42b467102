// Appends time-stamped lines to a log file in the data folder; never fails
// its caller.
//
// One entry: local time in ISO 8601 round-trip form with its offset, a blank,
// the message unchanged, CR LF; UTF-8 without a byte-order mark. A file past
// the limit is moved to "<name>.old" before the next line. No lock: writers in
// one or several processes meet in the file system, where a sharing violation
// is absorbed by 3 attempts 20 ms apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrane::Core::Diagnostics {

class AppLog {
public:
    static constexpr std::uint64_t DefaultLimit = 1'000'000;
    static constexpr const wchar_t* SetupLogName = L"setup.log";

    // Appends to the named file in AppPaths::DataDir. Every failure is swallowed.
    static void Append(std::wstring_view fileName, std::wstring_view message) noexcept;
    // Rotates past the limit, then appends with the retries. A failure other
    // than input/output or access-denied (an empty path, for one) is raised.
    static void AppendTo(std::wstring_view path, std::wstring_view message, std::uint64_t limit);
    // Moves a file longer than the limit to "<path>.old", replacing an older one.
    static void RotateIfLarge(std::wstring_view path, std::uint64_t limit);
    // The entry text: time stamp, blank, message, CR LF.
    static std::wstring EntryOf(std::wstring_view message);
};

}  // namespace Veltrane::Core::Diagnostics
