// The registry write guard of the settings undo: which registry values a
// tweak's record may name, so that an undo can never be made to write
// anywhere else (an autorun key, a policy, another program's settings).
//
// Under HKEY_CURRENT_USER only a fixed list of settings keys (whole keys,
// ignoring case; a subkey of a listed key is not listed), four policy values
// and two kinds of per-app values pass; an autorun key never does. Under
// HKEY_LOCAL_MACHINE, for elevated steps only, a fixed list of values and
// any named value of the two machine StartupApproved keys. The answers are
// reason texts in the UI language, none when the write is allowed. Static
// tables built once; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/Tweaks/RegistryVocabulary.h"

namespace Veltrane::Core::Tweaks {

struct WriteGuard {
    // Roots under HKEY_CURRENT_USER that sandbox and test runs write to in
    // place of the real keys; a record under them needs no guard.
    static constexpr std::array<std::wstring_view, 2> TestRoots{L"Software\\Kestrin.Sandbox\\",
                                                                L"Software\\QVRN.Tests\\"};

    // A write under HKEY_CURRENT_USER: none when allowed, else the reason.
    static std::optional<std::wstring> Check(RegHive hive, std::wstring_view path, std::wstring_view name);
    // A write of an elevated step under HKEY_LOCAL_MACHINE.
    static std::optional<std::wstring> CheckElevated(RegHive hive, std::wstring_view path, std::wstring_view name);
    // The path's last element is Run, RunOnce, RunOnceEx, RunServices or
    // RunServicesOnce (ignoring case), not below a "StartupApproved" key.
    static bool IsAutorun(std::wstring_view path);
    // "State" two levels below the packages' SystemAppData key, or
    // "Disabled"/"DisabledByUser" one level below BackgroundAccessApplications.
    static bool IsPerAppValue(std::wstring_view path, std::wstring_view name);
    // The levels of the path below the root (empty levels count); 0 when the
    // path does not lie below it, or its rest is empty or holds "..".
    static std::size_t Depth(std::wstring_view path, std::wstring_view root);
    // The path with a test root's prefix: such records bypass the guard.
    static bool IsUnderTestRoot(std::wstring_view path);
    // The path, leading and trailing backslashes aside, is the key (ignoring
    // case), or ends in a copy of it below a test root.
    static bool IsKeyOrTestCopy(std::wstring_view path, std::wstring_view key);
};

}  // namespace Veltrane::Core::Tweaks
