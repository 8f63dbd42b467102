/*
 * Brings back a saved display layout through the Windows display configuration calls. Restore
 * decodes the record, cuts it down to its active paths, translates the adapter ids to today's and
 * compares the result with the current layout. It then does nothing, applies the saved layout,
 * falls back to Windows' own stored one, or ends in Missing when hardware is absent. The members
 * reach Windows through the replaceable functions in calls_, and layout changes pass through Call,
 * which enforces the dry run. No state changes between calls, apart from the display settings
 * themselves.
 */
#include "native/Displays/DisplayConfigApi.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/Common/Base64.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppLog.h"

namespace Veltrane::Native::Displays {
namespace {

using Core::InvalidOperationError;
using Core::Journal::DisplayAdapterRef;
using Core::Journal::DisplayConfigChanged;

// The records are copied to and from Windows' structures by memcpy, which is right only while the
// sizes agree.
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == DisplayPath::Size);
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == DisplayMode::Size);
// A 20-byte header and 128 two-byte characters: 20 + 256 = 276.
static_assert(sizeof(DISPLAYCONFIG_ADAPTER_NAME) == 276);

std::wstring IdOf(const DisplayConfigChanged& entry) { return entry.Id.ToHyphenated(); }

// Never returns, so callers can use it as the failing branch. The code goes both into the error
// and, as a number, into its text.
[[noreturn]] void Refused(long code, std::wstring_view what) {
    Core::ThrowWin32(static_cast<std::uint32_t>(code),
                     L"Windows did not " + std::wstring(what) + L" (error " + std::to_wstring(code) + L")");
}

// Splits the 64-bit id into Windows' two halves: 0x0000000100000002 becomes HighPart 1 and LowPart
// 2. The value is made unsigned before the shift so that a negative id moves as plain bits.
LUID LuidOf(std::int64_t value) noexcept {
    LUID luid{};
    luid.LowPart = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    luid.HighPart = static_cast<LONG>(static_cast<std::uint64_t>(value) >> 32);
    return luid;
}

// Windows' records as raw bytes and back, field for field as they lie in memory.
template <class Raw, class Record>
std::vector<Raw> RawOf(const std::vector<Record>& records) {
    std::vector<Raw> raw(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) std::memcpy(&raw[i], records[i].Bytes.data(), Record::Size);
    return raw;
}

template <class Record, class Raw>
void CopyBack(const std::vector<Raw>& raw, std::uint32_t count, std::vector<Record>& records) {
    // Windows may fill fewer entries than the buffer holds, so the list shrinks to the reported
    // count: 5 slots with 3 used leave 3. The minimum keeps a larger count from reading past the
    // raw array.
    records.resize(std::min<std::size_t>(count, records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) std::memcpy(records[i].Bytes.data(), &raw[i], Record::Size);
}

long NativeQuery(std::uint32_t flags, DisplayPaths& paths, DisplayModes& modes) {
    // The arrays may not be null, even for no records.
    std::vector<DISPLAYCONFIG_PATH_INFO> rawPaths(std::max<std::size_t>(paths.size(), 1));
    std::vector<DISPLAYCONFIG_MODE_INFO> rawModes(std::max<std::size_t>(modes.size(), 1));
    // The counts are the callers' real sizes, not those of the raw arrays, which hold one spare
    // element when a list is empty.
    auto pathCount = static_cast<UINT32>(paths.size());
    auto modeCount = static_cast<UINT32>(modes.size());
    const LONG result =
        ::QueryDisplayConfig(flags, &pathCount, rawPaths.data(), &modeCount, rawModes.data(), nullptr);
    // The caller's lists are only touched after success; on an error they keep their size and
    // content.
    if (result != ERROR_SUCCESS) return result;
    CopyBack(rawPaths, pathCount, paths);
    CopyBack(rawModes, modeCount, modes);
    return ERROR_SUCCESS;
}

long NativeAdapterName(std::int64_t luid, std::wstring& devicePath) {
    DISPLAYCONFIG_ADAPTER_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME;
    name.header.size = sizeof(name);
    name.header.adapterId = LuidOf(luid);
    name.header.id = 0;
    const LONG result = ::DisplayConfigGetDeviceInfo(&name.header);
    if (result != ERROR_SUCCESS) return result;
    const std::size_t capacity = std::size(name.adapterDevicePath);
    // The search is bounded by the array, so a path that fills it without a terminating null is
    // taken whole instead of being read beyond its end.
    devicePath.assign(name.adapterDevicePath, std::find(name.adapterDevicePath, name.adapterDevicePath + capacity, L'\0'));
    return ERROR_SUCCESS;
}

}  // namespace

long DisplayConfigApi::RealSetDisplayConfig(const DisplayPaths& paths, const DisplayModes& modes, std::uint32_t flags) {
    // Windows takes non-const arrays, so it gets copies and the caller's records stay unchanged.
    auto rawPaths = RawOf<DISPLAYCONFIG_PATH_INFO>(paths);
    auto rawModes = RawOf<DISPLAYCONFIG_MODE_INFO>(modes);
    // Empty lists are passed as null with a count of 0, the form needed when Windows is to use its
    // own stored layout, as in RevertFromDatabase.
    return ::SetDisplayConfig(static_cast<UINT32>(rawPaths.size()), rawPaths.empty() ? nullptr : rawPaths.data(),
                              static_cast<UINT32>(rawModes.size()), rawModes.empty() ? nullptr : rawModes.data(), flags);
}

// The table of real Windows calls. A test can swap single entries or all of them, as the
// constructors allow, without touching the logic in the members.
DisplayConfigApi::Calls DisplayConfigApi::Calls::Native() {
    return {
        .BufferSizes =
            [](std::uint32_t flags, std::uint32_t& pathCount, std::uint32_t& modeCount) {
                UINT32 paths = 0;
                UINT32 modes = 0;
                const LONG result = ::GetDisplayConfigBufferSizes(flags, &paths, &modes);
                pathCount = paths;
                modeCount = modes;
                return static_cast<long>(result);
            },
        .Query = NativeQuery,
        .AdapterName = NativeAdapterName,
        .Set = RealSetDisplayConfig,
    };
}

// The log function owns its copy of the file name, so the name lives as long as the object.
DisplayConfigApi::DisplayConfigApi(bool dryRun, std::wstring logFile)
    : dryRun_(dryRun), calls_(Calls::Native()), log_([logFile = std::move(logFile)](std::wstring_view line) {
          Core::Diagnostics::AppLog::Append(logFile, line);
      }) {}

DisplayConfigApi::DisplayConfigApi(bool dryRun, SetDisplayConfigFn setter, LogFn log)
    : dryRun_(dryRun), calls_(Calls::Native()), log_(std::move(log)) {
    // An empty setter keeps the real SetDisplayConfig, so passing none does not by itself prevent
    // changes; dryRun does that.
    if (setter) calls_.Set = std::move(setter);
}

DisplayConfigApi::DisplayConfigApi(bool dryRun, Calls calls, LogFn log)
    : dryRun_(dryRun), calls_(std::move(calls)), log_(std::move(log)) {}

void DisplayConfigApi::Log(std::wstring_view line) const {
    // Calling an empty std::function would throw, so a missing log simply drops the line.
    if (log_) log_(line);
}

void DisplayConfigApi::Restore(const DisplayConfigChanged& entry) const {
    // Checked before decoding: with another structure size the fields would lie at other offsets
    // and the bytes could not be interpreted.
    if (entry.PathSize != static_cast<std::int32_t>(DisplayPath::Size) ||
        entry.ModeSize != static_cast<std::int32_t>(DisplayMode::Size))
        throw InvalidOperationError(L"the saved display record has a different structure size (" +
                                    std::to_wstring(entry.PathSize) + L"/" + std::to_wstring(entry.ModeSize) +
                                    L"); it cannot be restored");
    const DisplayPaths savedPaths = FromBytes<DisplayPath>(entry.Paths, entry.PathCount, entry.PathSize);
    const DisplayModes savedModes = FromBytes<DisplayMode>(entry.Modes, entry.ModeCount, entry.ModeSize);
    // Done first so that inactive paths of the saved record cannot demand adapters or monitors
    // that the layout does not use.
    auto [paths, modes] = ActiveOnly(savedPaths, savedModes);
    if (paths.empty()) throw InvalidOperationError(L"the saved display record has no active path");

    std::set<std::int64_t> needed;
    for (const DisplayPath& path : paths) {
        needed.insert(path.SourceAdapter());
        needed.insert(path.TargetAdapter());
    }
    // All paths are queried, not just the active ones, because a monitor that is connected but
    // switched off must still be found as available.
    const auto [currentPaths, currentModes] = Query(QdcAllPaths);
    const auto map = DisplayAdapters::Remap(Core::Journal::Elements(entry.Adapters),
                                            AdaptersOf(currentPaths, currentModes), needed);
    if (!map) return Missing(entry, L"an adapter of the saved layout is gone");
    // Adapter ids can change with a restart, so the saved ones are replaced before the checks
    // below, which compare them directly with current ids.
    RemapLuids(paths, modes, *map);

    for (const DisplayPath& path : paths)
        if (!TargetAvailable(currentPaths, path.TargetAdapter(), path.TargetId()))
            return Missing(entry, L"monitor " + std::to_wstring(path.TargetId()) + L" of the saved layout is not connected");

    // Reduced in the same way as the saved layout, so that both sides hold only active paths and
    // their own mode lists.
    const auto [activePaths, activeModes] = ActiveOnly(currentPaths, currentModes);
    if (SameActive(paths, modes, activePaths, activeModes)) {
        Log(L"displays: the layout of " + IdOf(entry) + L" is already in place; nothing applied");
        return;
    }
    // The saved layout knows nothing of a monitor that became active since, and applying it would
    // leave that monitor out. This holds only for a change that was neither confirmed nor a
    // topology change; the others go on to the saved layout.
    if (!entry.Confirmed && !entry.Topology && HasNewTarget(paths, activePaths)) return RevertFromDatabase(entry);

    // Validation comes first so that a layout Windows rejects fails before the screens change. In
    // a dry run the apply call below throws instead of reaching Windows.
    if (const long error = Call(paths, modes, ValidateSupplied)) Refused(error, L"validate the old display layout");
    if (const long error = Call(paths, modes, ApplySupplied)) Refused(error, L"apply the old display layout");
    Log(L"displays: restored the layout of " + IdOf(entry));
}

void DisplayConfigApi::RevertFromDatabase(const DisplayConfigChanged& entry) const {
    // No paths or modes are supplied; the flags tell Windows to take the layout from its database.
    if (const long error = Call({}, {}, ValidateDatabase)) Refused(error, L"validate the saved display layout");
    if (const long error = Call({}, {}, ApplyDatabase)) Refused(error, L"apply the saved display layout");
    Log(L"displays: a monitor was connected since " + IdOf(entry) +
        L"; Windows' saved layout for these monitors is back (nothing saved)");
}

void DisplayConfigApi::Missing(const DisplayConfigChanged& entry, std::wstring_view reason) const {
    const std::wstring id = IdOf(entry);
    // The order decides: a confirmed entry is skipped even if it is a topology change. An
    // unconfirmed topology change throws, so its entry is not taken as undone. Any other
    // unconfirmed entry is dropped. The two quiet cases return normally, and Restore ends with
    // them as if it had succeeded.
    if (entry.Confirmed) {
        Log(L"displays: restore of " + id + L" skipped: " + std::wstring(reason));
        return;
    }
    if (entry.Topology) {
        Log(L"displays: revert of " + id + L" waits: " + std::wstring(reason) +
            L" (kept; tried again on the next display change)");
        throw DisplayHardwareMissingException(L"The old display layout cannot be restored right now: " +
                                              std::wstring(reason));
    }
    Log(L"displays: the unconfirmed layout of " + id + L" was replaced by Windows (" + std::wstring(reason) +
        L"; nothing of it was saved); record dropped");
}

long DisplayConfigApi::Call(const DisplayPaths& paths, const DisplayModes& modes, std::uint32_t flags) const {
    // Only flags with SdcApply are stopped, so validation still reaches the setter in a dry run
    // and reports real errors.
    if (dryRun_ && (flags & SdcApply) != 0)
        throw InvalidOperationError(L"displays: dry run: SetDisplayConfig with SDC_APPLY refused");
    // This flag would let Windows adjust the supplied layout, and the result might no longer be
    // the saved one. It is refused outside dry runs as well.
    if ((flags & SdcAllowChanges) != 0) throw InvalidOperationError(L"displays: SDC_ALLOW_CHANGES is never used");
    return calls_.Set(paths, modes, flags);
}

std::pair<DisplayPaths, DisplayModes> DisplayConfigApi::Query(std::uint32_t flags) const {
    for (int attempt = 1;; ++attempt) {
        std::uint32_t pathCount = 0;
        std::uint32_t modeCount = 0;
        if (const long error = calls_.BufferSizes(flags, pathCount, modeCount))
            Core::ThrowWin32(static_cast<std::uint32_t>(error), L"GetDisplayConfigBufferSizes");
        // New lists on each attempt, sized from the latest answer; a retry with the old sizes
        // would fail again.
        DisplayPaths paths(pathCount);
        DisplayModes modes(modeCount);
        const long error = calls_.Query(flags, paths, modes);
        if (error == 0) return {std::move(paths), std::move(modes)};
        // The layout grew between the two calls: ask for the sizes again.
        if (error != ErrorInsufficientBuffer || attempt >= QueryAttempts)
            Core::ThrowWin32(static_cast<std::uint32_t>(error), L"QueryDisplayConfig");
    }
}

std::vector<DisplayAdapterRef> DisplayConfigApi::AdaptersOf(const DisplayPaths& paths, const DisplayModes& modes) const {
    // Each id is kept once, in the order first met, so the adapter name is asked only once per
    // adapter however many paths share it.
    std::vector<std::int64_t> luids;
    const auto meet = [&](std::int64_t luid) {
        if (std::find(luids.begin(), luids.end(), luid) == luids.end()) luids.push_back(luid);
    };
    for (const DisplayPath& path : paths) {
        meet(path.SourceAdapter());
        meet(path.TargetAdapter());
    }
    for (const DisplayMode& mode : modes) meet(mode.Adapter());

    std::vector<DisplayAdapterRef> adapters;
    for (const std::int64_t luid : luids) {
        std::wstring devicePath;
        // An adapter whose name cannot be read is left out rather than failing the whole list, so
        // the result may be shorter than the ids found.
        if (calls_.AdapterName(luid, devicePath) == 0)
            adapters.push_back(DisplayAdapterRef{.Luid = luid, .DevicePath = std::move(devicePath)});
    }
    return adapters;
}

std::pair<DisplayPaths, DisplayModes> DisplayConfigApi::ActiveOnly(const DisplayPaths& paths,
                                                                   const DisplayModes& modes) {
    DisplayPaths kept;
    DisplayModes used;
    std::map<std::uint32_t, std::uint32_t> moved;
    // Renumbers modes in the order they are first used: paths that refer to modes 2 and 0 get 0
    // and 1, and a later path sharing mode 2 gets 0 again. An index outside the list becomes
    // NoMode instead of pointing at a wrong mode.
    const auto indexOf = [&](std::uint32_t index) {
        if (index == NoMode || index >= modes.size()) return NoMode;
        const auto [at, added] = moved.try_emplace(index, static_cast<std::uint32_t>(used.size()));
        if (added) used.push_back(modes[index]);
        return at->second;
    };
    for (const DisplayPath& path : paths) {
        if (!path.Active()) continue;
        DisplayPath copy = path;
        copy.SetSourceModeIndex(indexOf(path.SourceModeIndex()));
        copy.SetTargetModeIndex(indexOf(path.TargetModeIndex()));
        kept.push_back(copy);
    }
    return {std::move(kept), std::move(used)};
}

void DisplayConfigApi::RemapLuids(DisplayPaths& paths, DisplayModes& modes, const DisplayAdapters::LuidMap& map) {
    // Ids absent from the map stay as they are. Each field is looked up once from its old value,
    // so a swap such as 1 to 2 and 2 to 1 comes out right.
    const auto mapped = [&](std::int64_t luid) {
        const auto found = map.find(luid);
        return found == map.end() ? luid : found->second;
    };
    for (DisplayPath& path : paths) {
        path.SetSourceAdapter(mapped(path.SourceAdapter()));
        path.SetTargetAdapter(mapped(path.TargetAdapter()));
    }
    for (DisplayMode& mode : modes) mode.SetAdapter(mapped(mode.Adapter()));
}

bool DisplayConfigApi::TargetAvailable(const DisplayPaths& paths, std::int64_t adapter, std::uint32_t targetId) {
    // A target can occur in several paths, one for each possible source, and a single available
    // one is enough.
    return std::any_of(paths.begin(), paths.end(), [&](const DisplayPath& path) {
        return path.TargetAdapter() == adapter && path.TargetId() == targetId && path.TargetAvailable();
    });
}

bool DisplayConfigApi::SameActive(const DisplayPaths& savedPaths, const DisplayModes& savedModes,
                                  const DisplayPaths& currentPaths, const DisplayModes& currentModes) {
    const auto active = [](const DisplayPaths& paths) {
        return std::count_if(paths.begin(), paths.end(), [](const DisplayPath& path) { return path.Active(); });
    };
    // With equal counts, finding each saved path among the current ones is enough; without this
    // test an additional current monitor would go unnoticed.
    if (active(savedPaths) != active(currentPaths)) return false;
    const auto sameSourceMode = [&](const DisplayPath& saved, const DisplayPath& current) {
        // Without a mode on either side the size and position are unknown, so the paths count as
        // different and the layout is applied rather than skipped. This also catches NoMode.
        if (saved.SourceModeIndex() >= savedModes.size() || current.SourceModeIndex() >= currentModes.size())
            return false;
        const DisplayMode& a = savedModes[saved.SourceModeIndex()];
        const DisplayMode& b = currentModes[current.SourceModeIndex()];
        return a.Width() == b.Width() && a.Height() == b.Height() && a.X() == b.X() && a.Y() == b.Y();
    };
    // The order of the paths does not matter. Neither side is tested for Active here, so callers
    // pass lists already reduced by ActiveOnly, as Restore does.
    return std::all_of(savedPaths.begin(), savedPaths.end(), [&](const DisplayPath& saved) {
        return std::any_of(currentPaths.begin(), currentPaths.end(), [&](const DisplayPath& current) {
            return current.SourceAdapter() == saved.SourceAdapter() && current.SourceId() == saved.SourceId() &&
                   current.TargetAdapter() == saved.TargetAdapter() && current.TargetId() == saved.TargetId() &&
                   current.TargetRotation() == saved.TargetRotation() && sameSourceMode(saved, current);
        });
    });
}

// Looks in one direction only: saved monitor 1 with current 1 and 2 gives true, while saved 1 and
// 2 with current 1 gives false.
bool DisplayConfigApi::HasNewTarget(const DisplayPaths& saved, const DisplayPaths& current) {
    return std::any_of(current.begin(), current.end(), [&](const DisplayPath& now) {
        return now.Active() && std::none_of(saved.begin(), saved.end(), [&](const DisplayPath& before) {
                   return before.Active() && before.TargetAdapter() == now.TargetAdapter() &&
                          before.TargetId() == now.TargetId();
               });
    });
}

template <class Record>
std::vector<Record> DisplayConfigApi::FromBytes(const std::optional<std::wstring>& text, std::int32_t count,
                                                std::int32_t size) {
    const std::wstring expected = L"expected " + std::to_wstring(count) + L" \u00D7 " + std::to_wstring(size);
    const auto bytes = Core::Base64::Decode(text.value_or(std::wstring()));
    if (!bytes) throw InvalidOperationError(L"the saved display record is corrupt: not Base64 text, " + expected);
    // In 64 bits: a stored count times a stored size can pass any 32-bit range.
    const auto length = static_cast<std::int64_t>(bytes->size());
    // The count must not be negative, the size must be this record type's, and the bytes must fit
    // exactly: two paths of 72 bytes need 144, and 143 or 145 are refused. The copies below rely
    // on this.
    if (count < 0 || size != static_cast<std::int32_t>(Record::Size) ||
        length != static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size))
        throw InvalidOperationError(L"the saved display record is corrupt: " + std::to_wstring(length) + L" bytes, " +
                                    expected);
    std::vector<Record> records(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(records[i].Bytes.data(), bytes->data() + i * Record::Size, Record::Size);
    return records;
}

// The template's body is in this source file, so other units can link only to the types
// instantiated here; a further record type needs its own line.
template std::vector<DisplayPath> DisplayConfigApi::FromBytes<DisplayPath>(const std::optional<std::wstring>&,
                                                                           std::int32_t, std::int32_t);
template std::vector<DisplayMode> DisplayConfigApi::FromBytes<DisplayMode>(const std::optional<std::wstring>&,
                                                                           std::int32_t, std::int32_t);

}  // namespace Veltrane::Native::Displays
