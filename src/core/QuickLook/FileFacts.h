// Byte counts for users: "1023 bytes", "1.5 KB", "1,5 KB" (the decimal
// separator of Tx's current culture), up to "PB". Any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrane::Core::QuickLook {

class FileFacts {
public:
    static constexpr std::array<std::wstring_view, 5> Units{L"KB", L"MB", L"GB", L"TB", L"PB"};

    // Below 0: the empty text. Below 1,024: the text of "core1.facts.bytes"
    // with the plain number. Otherwise the count in the largest unit that
    // leaves it below 1,024 (PB at most), with at most one decimal, rounded
    // half away from zero in exact integer arithmetic, no grouping.
    static std::wstring Size(std::int64_t bytes);
};

}  // namespace Veltrane::Core::QuickLook
