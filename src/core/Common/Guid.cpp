#include "core/Common/Guid.h"

#include <windows.h>
#include <objbase.h>
#include <bcrypt.h>

#include "core/Common/Win32Error.h"

namespace Veltrane::Core {
namespace {

int HexValue(wchar_t c) noexcept {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::optional<Guid> FromDigits(std::wstring_view digits) {
    if (digits.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = HexValue(digits[2 * i]), lo = HexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Guid(bytes);
}

}  // namespace

Guid Guid::New() {
    GUID g{};
    ThrowIfFailed(::CoCreateGuid(&g), L"create a GUID");
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(g.Data2 >> (8 - 8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(g.Data3 >> (8 - 8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
    return Guid(b);
}

std::optional<Guid> Guid::ParseHyphenated(std::wstring_view text) {
    if (text.size() != 36 || text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-')
        return std::nullopt;
    std::wstring digits;
    for (wchar_t c : text)
        if (c != L'-') digits.push_back(c);
    return FromDigits(digits);
}

std::optional<Guid> Guid::ParseCompact(std::wstring_view text) { return FromDigits(text); }

std::wstring Guid::ToCompact() const {
    static constexpr wchar_t Hex[] = L"0123456789abcdef";
    std::wstring out;
    out.reserve(32);
    for (std::uint8_t b : bytes_) {
        out.push_back(Hex[b >> 4]);
        out.push_back(Hex[b & 15]);
    }
    return out;
}

std::wstring Guid::ToHyphenated() const {
    std::wstring n = ToCompact();
    return n.substr(0, 8) + L'-' + n.substr(8, 4) + L'-' + n.substr(12, 4) + L'-' + n.substr(16, 4) + L'-' +
           n.substr(20);
}

std::wstring RandomHex32() {
    std::array<std::uint8_t, 16> bytes{};
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) ThrowHResult(HRESULT_FROM_NT(status), L"random bytes");
    return Guid(bytes).ToCompact();
}

}  // namespace Veltrane::Core
