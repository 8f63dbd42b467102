// The program named by a service's binary path, as the service manager
// holds it. Pure rule; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Index {

// Cuts the program out of a service's binary path: leading spaces and tabs
// dropped, then the quoted part (to the closing quote, or the end when there
// is none) or everything up to the first space or tab. Nothing is expanded
// or made full. None for a blank path or an empty result.
struct ImagePathParser {
    static std::optional<std::wstring> Exe(std::optional<std::wstring_view> binaryPath);
};

}  // namespace Veltrane::Core::Index
