// A fake display configuration for the display layout undo, and records
// built from the platform's own structures, field by field, so the byte
// offsets the undo reads are checked against an independent layout: a saved
// layout of two monitors side by side on one adapter, and the system now with
// that adapter renumbered (same device path, new LUID).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Common/Base64.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Journal/JournalEntryKinds.h"
#include "core/Journal/JournalValues.h"
#include "native/Displays/DisplayConfigApi.h"

namespace Veltrane::Tests::DisplayFakes {

namespace Base64 = Core::Base64;
using Core::DateTimeOffset;
using Core::Guid;
using Core::Journal::DisplayAdapterRef;
using Core::Journal::DisplayConfigChanged;
using Core::Journal::MakeList;
using Native::Displays::DisplayConfigApi;
using Core::Displays::DisplayMode;
using Native::Displays::DisplayModes;
using Core::Displays::DisplayPath;
using Native::Displays::DisplayPaths;

inline constexpr std::uint32_t None = 0xFFFFFFFF;
// A LUID with a high part, as after a driver update.
inline constexpr std::int64_t OldLuid = 0x0000'0000'0000'D2A1;
inline constexpr std::int64_t NewLuid = 0x0000'0001'0000'3F05;
inline const std::wstring GpuPath = L"\\\\?\\PCI#VEN_10DE&DEV_2684#4&2a6f7e1&0&0008#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";

inline LUID Luid(std::int64_t value) {
    LUID luid{};
    luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFF);
    luid.HighPart = static_cast<LONG>(value >> 32);
    return luid;
}

struct PathSpec {
    std::int64_t adapter;
    UINT32 source;
    UINT32 sourceMode;
    UINT32 target;
    UINT32 targetMode;
    bool active = true;
    bool available = true;
    DISPLAYCONFIG_ROTATION rotation = DISPLAYCONFIG_ROTATION_IDENTITY;
    std::optional<std::int64_t> targetAdapter;  // none: the source's adapter
};

inline DisplayPath Path(const PathSpec& s) {
    DISPLAYCONFIG_PATH_INFO raw{};
    raw.sourceInfo.adapterId = Luid(s.adapter);
    raw.sourceInfo.id = s.source;
    raw.sourceInfo.modeInfoIdx = s.sourceMode;
    raw.sourceInfo.statusFlags = DISPLAYCONFIG_SOURCE_IN_USE;
    raw.targetInfo.adapterId = Luid(s.targetAdapter.value_or(s.adapter));
    raw.targetInfo.id = s.target;
    raw.targetInfo.modeInfoIdx = s.targetMode;
    raw.targetInfo.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL;
    raw.targetInfo.rotation = s.rotation;
    raw.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    raw.targetInfo.refreshRate = {144000, 1000};
    raw.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    raw.targetInfo.targetAvailable = s.available;
    raw.flags = s.active ? DISPLAYCONFIG_PATH_ACTIVE : 0;
    DisplayPath path;
    std::memcpy(path.Bytes.data(), &raw, sizeof raw);
    return path;
}

inline DisplayMode SourceMode(std::int64_t adapter, UINT32 id, UINT32 width, UINT32 height, LONG x, LONG y) {
    DISPLAYCONFIG_MODE_INFO raw{};
    raw.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    raw.id = id;
    raw.adapterId = Luid(adapter);
    raw.sourceMode.width = width;
    raw.sourceMode.height = height;
    raw.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    raw.sourceMode.position = {x, y};
    DisplayMode mode;
    std::memcpy(mode.Bytes.data(), &raw, sizeof raw);
    return mode;
}

inline DisplayMode TargetMode(std::int64_t adapter, UINT32 id) {
    DISPLAYCONFIG_MODE_INFO raw{};
    raw.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    raw.id = id;
    raw.adapterId = Luid(adapter);
    raw.targetMode.targetVideoSignalInfo.pixelRate = 0x1234567;
    raw.targetMode.targetVideoSignalInfo.activeSize = {2560, 1440};
    DisplayMode mode;
    std::memcpy(mode.Bytes.data(), &raw, sizeof raw);
    return mode;
}

template <class Record>
inline std::wstring Encoded(const std::vector<Record>& records) {
    std::string bytes;
    for (const Record& record : records) bytes.append(reinterpret_cast<const char*>(record.Bytes.data()), Record::Size);
    return Base64::Encode(bytes);
}

inline DisplayConfigChanged Entry(const DisplayPaths& paths, const DisplayModes& modes, bool confirmed = true,
                           bool topology = false, std::wstring devicePath = GpuPath) {
    return DisplayConfigChanged{
        .Change = L"layout",
        .Paths = Encoded(paths),
        .PathCount = static_cast<std::int32_t>(paths.size()),
        .Modes = Encoded(modes),
        .ModeCount = static_cast<std::int32_t>(modes.size()),
        .PathSize = 72,
        .ModeSize = 64,
        .Adapters = MakeList<std::optional<DisplayAdapterRef>>({DisplayAdapterRef{.Luid = OldLuid, .DevicePath = devicePath}}),
        .Confirmed = confirmed,
        .Topology = topology,
        .Id = Guid::New(),
        .At = DateTimeOffset::Now(),
    };
}

// Two monitors side by side on one adapter, as saved before the change; a
// third path of the adapter was inactive.
struct SavedLayout {
    DisplayPaths paths{Path({OldLuid, 0, 0, 0x101, 1}), Path({OldLuid, 1, 2, 0x102, 3}),
                       Path({OldLuid, 0, None, 0x103, None, false})};
    DisplayModes modes{SourceMode(OldLuid, 0, 2560, 1440, 0, 0), TargetMode(OldLuid, 0x101),
                       SourceMode(OldLuid, 1, 1920, 1080, 2560, 180), TargetMode(OldLuid, 0x102)};
    // The first monitor alone, as saved before a change that turned the second one on.
    DisplayConfigChanged Alone(bool confirmed, bool topology) const;
};

// The same two monitors as the restore must send them: the adapter's new LUID everywhere.
inline DisplayPaths ExpectedPaths() { return {Path({NewLuid, 0, 0, 0x101, 1}), Path({NewLuid, 1, 2, 0x102, 3})}; }
inline DisplayModes ExpectedModes() {
    return {SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101),
            SourceMode(NewLuid, 1, 1920, 1080, 2560, 180), TargetMode(NewLuid, 0x102)};
}

// The display configuration as Windows reports it, with every call counted.
struct FakeDisplays {
    // Now: only the first monitor is on, the second is connected but off, the
    // third is unplugged; the adapter has its new LUID and the same device path.
    DisplayPaths paths{Path({NewLuid, 0, 0, 0x101, 1}), Path({NewLuid, 1, None, 0x102, None, false}),
                       Path({NewLuid, 0, None, 0x103, None, false, false})};
    DisplayModes modes{SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101)};
    // Device paths by LUID; any other adapter's name fails with 50.
    std::map<std::int64_t, std::wstring> names{{NewLuid, L"\\\\?\\pci#ven_10de&dev_2684#4&2a6f7e1&0&0008#"
                                                         L"{5b45201d-f2f2-4f3b-85bb-30ff1f953599}"}};
    // SetDisplayConfig's answer by flags; 0 for any other.
    std::map<std::uint32_t, long> answers;
    long sizesError = 0;
    long queryError = 0;
    int grows = 0;  // queries that still find one more path than the size query said

    struct Set {
        DisplayPaths paths;
        DisplayModes modes;
        std::uint32_t flags;
    };
    std::vector<Set> sets;
    std::vector<std::uint32_t> queryFlags;
    int sizeQueries = 0;
    std::vector<std::wstring> log;

    DisplayConfigApi::Calls Calls() {
        return {
            .BufferSizes =
                [this](std::uint32_t, std::uint32_t& pathCount, std::uint32_t& modeCount) {
                    ++sizeQueries;
                    pathCount = static_cast<std::uint32_t>(paths.size()) - (grows > 0 ? 1 : 0);
                    modeCount = static_cast<std::uint32_t>(modes.size());
                    return sizesError;
                },
            .Query =
                [this](std::uint32_t flags, DisplayPaths& p, DisplayModes& m) -> long {
                    queryFlags.push_back(flags);
                    if (queryError) return queryError;
                    if (grows > 0) {
                        --grows;
                        return 122;
                    }
                    if (p.size() < paths.size() || m.size() < modes.size()) return 122;
                    p.assign(paths.begin(), paths.end());
                    m.assign(modes.begin(), modes.end());
                    return 0;
                },
            .AdapterName =
                [this](std::int64_t luid, std::wstring& devicePath) -> long {
                    const auto found = names.find(luid);
                    if (found == names.end()) return 50;
                    devicePath = found->second;
                    return 0;
                },
            .Set =
                [this](const DisplayPaths& p, const DisplayModes& m, std::uint32_t flags) {
                    sets.push_back({p, m, flags});
                    const auto answer = answers.find(flags);
                    return answer == answers.end() ? 0L : answer->second;
                },
        };
    }
    DisplayConfigApi Api(bool dryRun = false) {
        return DisplayConfigApi(dryRun, Calls(), [this](std::wstring_view line) { log.emplace_back(line); });
    }
    std::vector<std::uint32_t> SetFlags() const {
        std::vector<std::uint32_t> flags;
        for (const Set& set : sets) flags.push_back(set.flags);
        return flags;
    }
    // The second monitor is on now too.
    void BothOn() {
        paths[1] = Path({NewLuid, 1, 2, 0x102, 3});
        modes.push_back(SourceMode(NewLuid, 1, 1920, 1080, 2560, 0));
        modes.push_back(TargetMode(NewLuid, 0x102));
    }
    std::wstring Log() const {
        std::wstring all;
        for (const auto& line : log) all += line + L"\n";
        return all;
    }
};

inline DisplayConfigChanged SavedLayout::Alone(bool confirmed, bool topology) const {
    return Entry({paths[0]}, {modes[0], modes[1]}, confirmed, topology);
}

}  // namespace Veltrane::Tests::DisplayFakes
