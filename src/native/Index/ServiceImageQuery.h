// Asks the service manager for a service's binary path, and hashes a
// program file. QueryImagePath raises IoError or AccessDeniedError (with the
// Windows error) when the service manager or the service cannot be asked.
// No state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Native::Index {

class ServiceImageQuery {
public:
    struct Answer {
        // None when the service has none, or its configuration is larger than 64 KiB.
        std::optional<std::wstring> BinaryPath;
        bool ServiceExists = false;
        bool operator==(const Answer&) const = default;
    };

    // The service's binary path and whether it exists (1060 means it does not).
    static Answer QueryImagePath(std::wstring_view service);
    // The file's SHA-256 as 64 upper-case hexadecimal digits, read sharing
    // read, write and delete; none when it cannot be read.
    static std::optional<std::wstring> HashOf(std::wstring_view path);
};

}  // namespace Veltrane::Native::Index
