/*
 * Translates between bytes and Base64 text by way of 24-bit groups: three bytes on one side, four
 * 6-bit values on the other. Alphabet and ValueOf are inverse mappings and have to change
 * together. Decode gives up at the first fault, so a caller gets the whole value or none.
 */
#include "core/Common/Base64.h"

#include <cstdint>

namespace Veltrane::Core::Base64 {
namespace {

constexpr std::wstring_view Alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The padding sign also gives -1, which is how Decode refuses it outside the final positions.
int ValueOf(wchar_t c) noexcept {
    if (c >= L'A' && c <= L'Z') return c - L'A';
    if (c >= L'a' && c <= L'z') return c - L'a' + 26;
    if (c >= L'0' && c <= L'9') return c - L'0' + 52;
    if (c == L'+') return 62;
    if (c == L'/') return 63;
    return -1;
}

}  // namespace

std::wstring Encode(std::string_view bytes) {
    std::wstring text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned keep a byte such as 0xFF from being sign-extended over its
        // neighbours.
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += Alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A single byte 0x4D becomes group 0x4D0000, values 19 and 16, and so the text "TQ==".
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        text += Alphabet[(group >> 18) & 0x3F];
        text += Alphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? Alphabet[(group >> 6) & 0x3F] : L'=';
        text += L'=';
    }
    return text;
}

std::optional<std::string> Decode(std::wstring_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == L'=') padding = text[i + 2] == L'=' ? 2 : 1;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            if (k < 4 - padding) {
                value = ValueOf(text[i + k]);
                if (value < 0) return std::nullopt;
            }
            // Padded places shift in zeros, so the group spans 24 bits with or without padding.
            // "TR==" gives 0x4D1000, whose set low bits get it refused.
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Leftover bits of a padded group must be zero, so each text has one meaning.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        bytes += static_cast<char>(group >> 16);
        if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

}  // namespace Veltrane::Core::Base64
