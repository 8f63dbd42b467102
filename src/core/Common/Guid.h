// A 16-byte identifier in the platform's layout (Data1..Data4), with its
// two text forms: hyphenated lower case ("D") and 32 hex digits ("N").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core {

class Guid {
public:
    constexpr Guid() = default;
    explicit Guid(const std::array<std::uint8_t, 16>& bytes) noexcept : bytes_(bytes) {}
    // A new random identifier (CoCreateGuid).
    static Guid New();
    // Accepts exactly the "D" form (36 characters) in either letter case.
    static std::optional<Guid> ParseHyphenated(std::wstring_view text);
    // Accepts exactly the "N" form (32 hex digits) in either letter case.
    static std::optional<Guid> ParseCompact(std::wstring_view text);

    // "01234567-89ab-cdef-0123-456789abcdef"
    std::wstring ToHyphenated() const;
    // "0123456789abcdef0123456789abcdef"
    std::wstring ToCompact() const;
    bool IsEmpty() const noexcept { return *this == Guid(); }
    const std::array<std::uint8_t, 16>& Bytes() const noexcept { return bytes_; }

    auto operator<=>(const Guid&) const = default;

private:
    // Bytes in text order: Data1, Data2, Data3 as big-endian digits, then Data4.
    std::array<std::uint8_t, 16> bytes_{};
};

// 32 lower-case hex digits from the platform's random generator, for
// temporary file names.
std::wstring RandomHex32();

}  // namespace Veltrane::Core
