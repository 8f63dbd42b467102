// Reads back what the elevated runner hands Windows PowerShell: the script
// inside "-EncodedCommand" (Base64 of its UTF-16 little-endian bytes), for
// tests and the PowerShell stand-in. Header only; pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Common/Base64.h"
#include "core/Install/ElevatedCommands.h"

namespace Veltrane::Tests {

// The script of an encoded command; none when it is not Base64 of UTF-16.
inline std::optional<std::wstring> DecodeEncodedCommand(std::wstring_view base64) {
    const auto bytes = Core::Base64::Decode(base64);
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::wstring script(bytes->size() / 2, L'\0');
    for (std::size_t i = 0; i < script.size(); ++i)
        script[i] = static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                         static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8);
    return script;
}

// The script of the runner's whole argument text; none for any other text.
inline std::optional<std::wstring> ScriptOfArguments(std::wstring_view arguments) {
    const std::wstring_view options = Core::Install::ElevatedCommands::EncodedCommandOptions;
    if (arguments.substr(0, options.size()) != options) return std::nullopt;
    return DecodeEncodedCommand(arguments.substr(options.size()));
}

}  // namespace Veltrane::Tests
