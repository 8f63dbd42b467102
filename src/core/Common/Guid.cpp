/*
 * Converts 16-byte identifiers to and from text, and creates new ones, with both text forms going
 * through the same 32 hex digits, so that hyphens are only stripped before parsing or inserted
 * after printing.
 */
#include "core/Common/Guid.h"

#include <windows.h>
#include <objbase.h>
#include <bcrypt.h>

#include "core/Common/Hex.h"
#include "core/Common/Win32Error.h"
#include "core/Common/WindowsGuid.h"

namespace Veltrane::Core {
namespace {

std::optional<Guid> FromDigits(std::wstring_view digits) {
    if (digits.size() != 32) return std::nullopt;
    const auto decoded = Hex::Decode(digits);
    if (!decoded) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>((*decoded)[i]);
    return Guid(bytes);
}

}  // namespace

Guid Guid::New() {
    GUID g{};
    ThrowIfFailed(::CoCreateGuid(&g), L"create a GUID");
    return FromWindows(g);
}

std::optional<Guid> Guid::ParseHyphenated(std::wstring_view text) {
    // The length is tested first, so the fixed positions can be indexed on short text too.
    if (text.size() != 36 || text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-')
        return std::nullopt;
    std::wstring digits;
    for (wchar_t c : text)
        if (c != L'-') digits.push_back(c);
    // A fifth hyphen leaves 36 - 5 = 31 digits, which FromDigits refuses.
    return FromDigits(digits);
}

std::optional<Guid> Guid::ParseCompact(std::wstring_view text) { return FromDigits(text); }

std::wstring Guid::ToCompact() const {
    return Hex::Encode(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()),
                       Hex::Case::Lower);
}

std::wstring Guid::ToHyphenated() const {
    std::wstring n = ToCompact();
    // Groups of 8, 4, 4, 4 and 12 digits start at offsets 0, 8, 12, 16 and 20.
    return n.substr(0, 8) + L'-' + n.substr(8, 4) + L'-' + n.substr(12, 4) + L'-' + n.substr(16, 4) + L'-' +
           n.substr(20);
}

std::wstring RandomHex32() {
    std::array<std::uint8_t, 16> bytes{};
    // The null algorithm handle is valid only together with this flag.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) ThrowHResult(HRESULT_FROM_NT(status), L"random bytes");
    // Guid merely prints the bytes here; no version or variant bits are set.
    return Guid(bytes).ToCompact();
}

}  // namespace Veltrane::Core
