// The fixed file and process names of the current product and of its
// previous generation. Constant tables; safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace Veltrane::Core::Install {

struct InstallNames {
    // The payload executables in install order: the order of extraction, of
    // the dry-run listing and of the payload checks.
    static constexpr std::array<std::wstring_view, 7> PayloadFiles = {
        L"Kestrin.exe",      L"KestrinWatchdog.exe", L"KestrinPreview.exe", L"KestrinMedia.exe",
        L"KestrinTools.exe", L"KestrinIndex.exe",    L"KestrinRestore.exe",
    };
    // Programs of the product that may run besides the payload executables.
    static constexpr std::array<std::wstring_view, 5> RunningProcessNames = {
        L"Kestrin", L"KestrinWatchdog", L"KestrinMedia", L"KestrinTools", L"KestrinRooms",
    };
};

struct LegacyNames {
    static constexpr std::array<std::wstring_view, 7> PayloadFiles = {
        L"Tarnel.exe",      L"TarnelWatchdog.exe", L"TarnelPreview.exe", L"TarnelMedia.exe",
        L"TarnelTools.exe", L"TarnelIndex.exe",    L"TarnelRestore.exe",
    };
    // No restore tool among them.
    static constexpr std::array<std::wstring_view, 6> ProcessNames = {
        L"Tarnel", L"TarnelWatchdog", L"TarnelMedia", L"TarnelTools", L"TarnelPreview", L"TarnelIndex",
    };
};

}  // namespace Veltrane::Core::Install
