// The kind of run, decided from the installed version, and the name of
// the setup's lock for an install folder. Pure rules; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Install {

enum class SetupMode : int {
    Fresh = 0,      // nothing installed
    Upgrade = 1,    // an older version, or one of unknown version
    Reinstall = 2,  // the same version
    Downgrade = 3,  // a newer version
};

// "Fresh", "Upgrade", "Reinstall", "Downgrade": the form the log shows.
std::wstring_view NameOf(SetupMode mode) noexcept;

struct SetupModes {
    // None: Fresh. An installed version that does not parse gives Upgrade.
    static SetupMode Decide(const std::optional<std::wstring>& installedVersion, std::wstring_view thisVersion);
    // "Global\Kestrin.Setup." and the first 16 bytes of the SHA-256 of the
    // folder's canonical full path (Paths::Canonical: links, a "\\?\" prefix
    // and other spellings of one folder resolved; trailing separators removed,
    // upper-cased by the invariant rules, UTF-8) as 32 upper-case hexadecimal
    // digits; for a path spelled plainly that is the path itself. Reads the
    // file system. A blank folder is an ArgumentError naming "installDir".
    static std::wstring LockName(std::wstring_view installDir);
};

}  // namespace Veltrane::Core::Install
