// The Windows display-configuration records byte for byte, as
// QueryDisplayConfig fills them and a display journal entry keeps them: a
// path record (DISPLAYCONFIG_PATH_INFO, 72 bytes) and a mode record
// (DISPLAYCONFIG_MODE_INFO, 64 bytes), little-endian. Only the fields the
// layout undo reads are named; every other byte is carried unchanged.
//
// An adapter identifier (LUID) is one 64-bit number, its low part in the low
// 32 bits. A mode index of NoMode means none. Pure values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Veltrane::Core::Displays {

namespace DisplayBytes {

template <class T, std::size_t N>
T Read(const std::array<std::uint8_t, N>& bytes, std::size_t offset) noexcept {
    static_assert(sizeof(T) <= N);
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <class T, std::size_t N>
void Write(std::array<std::uint8_t, N>& bytes, std::size_t offset, T value) noexcept {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace DisplayBytes

inline constexpr std::uint32_t NoMode = 0xFFFFFFFF;

struct DisplayPath {
    static constexpr std::size_t Size = 72;
    std::array<std::uint8_t, Size> Bytes{};

    std::int64_t SourceAdapter() const noexcept { return DisplayBytes::Read<std::int64_t>(Bytes, 0); }
    void SetSourceAdapter(std::int64_t luid) noexcept { DisplayBytes::Write(Bytes, 0, luid); }
    std::uint32_t SourceId() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 8); }
    std::uint32_t SourceModeIndex() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 12); }
    void SetSourceModeIndex(std::uint32_t index) noexcept { DisplayBytes::Write(Bytes, 12, index); }
    std::int64_t TargetAdapter() const noexcept { return DisplayBytes::Read<std::int64_t>(Bytes, 20); }
    void SetTargetAdapter(std::int64_t luid) noexcept { DisplayBytes::Write(Bytes, 20, luid); }
    std::uint32_t TargetId() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 28); }
    std::uint32_t TargetModeIndex() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 32); }
    void SetTargetModeIndex(std::uint32_t index) noexcept { DisplayBytes::Write(Bytes, 32, index); }
    std::uint32_t TargetRotation() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 40); }
    bool TargetAvailable() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 60) != 0; }
    std::uint32_t Flags() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 68); }
    // DISPLAYCONFIG_PATH_ACTIVE
    bool Active() const noexcept { return (Flags() & 1) != 0; }

    bool operator==(const DisplayPath&) const = default;
};

struct DisplayMode {
    static constexpr std::size_t Size = 64;
    std::array<std::uint8_t, Size> Bytes{};

    std::int64_t Adapter() const noexcept { return DisplayBytes::Read<std::int64_t>(Bytes, 8); }
    void SetAdapter(std::int64_t luid) noexcept { DisplayBytes::Write(Bytes, 8, luid); }
    // The source mode's fields.
    std::uint32_t Width() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 16); }
    std::uint32_t Height() const noexcept { return DisplayBytes::Read<std::uint32_t>(Bytes, 20); }
    std::int32_t X() const noexcept { return DisplayBytes::Read<std::int32_t>(Bytes, 28); }
    std::int32_t Y() const noexcept { return DisplayBytes::Read<std::int32_t>(Bytes, 32); }

    bool operator==(const DisplayMode&) const = default;
};

}  // namespace Veltrane::Core::Displays
