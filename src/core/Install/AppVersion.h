// Product versions: parsing, ordering and the setup's own version.
// Pure rules; Current is computed once (thread-safe) and never changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Install {

struct AppVersion {
    // Two to four parts; a missing part is -1 and sorts below any given one.
    struct Version {
        int Major = 0;
        int Minor = 0;
        int Build = -1;
        int Revision = -1;
        bool operator==(const Version&) const = default;
    };

    // "1.4.0-beta+abc" gives 1.4.0; "1" gives 1.0.0; none when it does not parse.
    static std::optional<Version> Parse(std::wstring_view text);
    // Negative, 0 or positive; a text that does not parse sorts below every one that does.
    static int Compare(std::wstring_view a, std::wstring_view b);
    // The setup's own product version ("1.4.0"), read once.
    static const std::wstring& Current();
    // The version text of this build.
    static std::wstring ReadCurrent();
    // The rule of ReadCurrent: the informational version cut before its
    // first '+'; when that is blank, the first three parts of the assembly
    // version; when there is none, "0.0.0".
    static std::wstring ReadCurrent(std::wstring_view informationalVersion, std::wstring_view assemblyVersion);
};

}  // namespace Veltrane::Core::Install
