// The parsed command line of the setup program.
//
// Options match without regard to letter case; values keep theirs. Parse
// raises ArgumentError with one of the fixed messages at the first bad
// argument, so the caller can print it with the usage line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Install {

struct SetupArgs {
    std::optional<std::wstring> SandboxRoot;
    bool DryRun = false;
    bool Quiet = false;
    std::optional<bool> Identity;
    bool NoStart = false;
    std::optional<bool> FastSearch;
    std::optional<std::wstring> RealInstallToken;
    bool Upgrade = false;
    bool FromApp = false;
    bool NoRooms = false;
    std::optional<std::wstring> RoomsPack;

    static constexpr std::wstring_view Usage =
        L"Usage: KestrinSetup.exe [--sandbox <root>] [--dry-run] [--quiet] [--identity | --no-identity] "
        L"[--fast-search | --no-fast-search] [--no-start] [--real-install <token>] [--upgrade [--from-app]] "
        L"[--no-rooms | --rooms-pack <zip>]";

    static SetupArgs Parse(const std::vector<std::wstring>& args);
    // Trims blanks and quotes, makes the folder full and drops trailing
    // separators; a drive or share root, or a folder that cannot be resolved,
    // raises ArgumentError.
    static std::wstring SandboxRootOf(std::wstring_view text);

    // "SetupArgs { SandboxRoot = C:\sb, DryRun = True, ... }"; none prints as nothing.
    std::wstring ToString() const;
    std::size_t Hash() const noexcept;
    bool operator==(const SetupArgs&) const = default;
};

}  // namespace Veltrane::Core::Install

template <>
struct std::hash<Veltrane::Core::Install::SetupArgs> {
    std::size_t operator()(const Veltrane::Core::Install::SetupArgs& a) const noexcept { return a.Hash(); }
};
