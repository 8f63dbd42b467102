// Control of the running product before an install: asks the shell to
// close through its main window, ends the product's other processes that
// run from a folder, and reports what survived. A shell is never ended by
// force. Only processes with the product's names whose images lie inside
// the given folder are touched.
//
// Blocking calls (up to the wait given, plus 2 s after each forced end);
// run on the install's thread. No state but the constant name list.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Native::Shell {

// One running product process.
struct RunningProcess {
    std::optional<std::wstring> ImagePath;
    std::uint32_t Id = 0;

    // "<id> <image path>"
    std::wstring ToString() const;
    bool operator==(const RunningProcess&) const = default;
};

class ShellInstance {
public:
    // The payload programs' names without extension, the product's other
    // programs and the previous generation's, repeats dropped (case ignored).
    static const std::vector<std::wstring>& ProcessNames();

    // Posts WM_CLOSE to the top-level window of the class and waits for its
    // process to end. True when there is no such window or its process ended
    // in time; false when it still runs.
    static bool QuitByClass(std::wstring_view windowClass, int waitMs);
    // The running product processes whose images lie inside the folder.
    static std::vector<RunningProcess> RunningUnder(std::wstring_view folder);
    // Gives the product's processes other than the shells that run from the
    // folder one budget of waitMs in all to end, ending each by force
    // (exit code 1) when it has not; returns the survivors, shells included.
    // A blank folder is an ArgumentError naming "dir".
    static std::vector<RunningProcess> StopUnder(std::wstring_view folder, int waitMs);
    // Waits for one process and ends it by force when it has not ended,
    // only while its image still lies inside the folder and is not a shell.
    static void End(std::uint32_t processId, std::wstring_view folder, int waitMs);
    // Full paths, the folder with exactly one trailing backslash, compared
    // ignoring case; false for blank or unresolvable paths.
    static bool IsUnder(const std::optional<std::wstring>& path, std::wstring_view folder) noexcept;
    // The image's file name begins with "Kestrin." or "Tarnel." (ignoring case).
    static bool IsShell(const std::optional<std::wstring>& imagePath) noexcept;
    // Every running process of those names (without extension) on this computer.
    static std::vector<RunningProcess> Named(const std::vector<std::wstring>& names);
    static std::optional<std::wstring> ImagePathOf(std::uint32_t processId) noexcept;
    static std::optional<std::wstring> ImagePathOf(HANDLE process) noexcept;
};

}  // namespace Veltrane::Native::Shell
