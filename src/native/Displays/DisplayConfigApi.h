// Puts a saved Windows display layout back, for the undo of a display
// journal entry.
//
// The saved records are mapped onto the adapters present now by their device
// paths, since adapter identifiers (LUIDs) change. A layout that needs an
// adapter or monitor that is not there is not forced (Missing decides whether
// the entry leaves the journal); a layout already in place is not applied
// again; when a monitor was connected since an unconfirmed change, Windows'
// own saved layout for the present monitors comes back instead. Every
// SetDisplayConfig call is validated first and then applied; the flag that
// lets Windows change the layout on its own is never sent.
//
// The display-configuration calls (buffer sizes, query, adapter name, set)
// are given when the object is made; the defaults are the real ones. Each
// Restore queries the system afresh; the layout can change between the query
// and the apply, which the validation then reports. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Journal/JournalEntryKinds.h"
#include "core/Journal/JournalRecords.h"
#include "core/Displays/DisplayAdapters.h"
#include "core/Displays/DisplayConfigRecords.h"

namespace Veltrane::Native::Displays {

using Core::Displays::DisplayAdapters;
using Core::Displays::DisplayMode;
using Core::Displays::DisplayPath;
using Core::Displays::NoMode;

// A saved layout that cannot be restored right now: its entry stays in the
// journal and is tried again on the next display change.
class DisplayHardwareMissingException : public Core::Error {
public:
    using Core::Error::Error;
    std::wstring_view TypeName() const noexcept override { return L"DisplayHardwareMissingException"; }
};

using DisplayPaths = std::vector<DisplayPath>;
using DisplayModes = std::vector<DisplayMode>;

class DisplayConfigApi {
public:
    // SetDisplayConfig: the records and flags; Windows' error code.
    using SetDisplayConfigFn =
        std::function<long(const DisplayPaths& paths, const DisplayModes& modes, std::uint32_t flags)>;
    using LogFn = std::function<void(std::wstring_view line)>;

    // The display-configuration calls the restore makes.
    struct Calls {
        // GetDisplayConfigBufferSizes: the record counts a query with these flags needs.
        std::function<long(std::uint32_t flags, std::uint32_t& pathCount, std::uint32_t& modeCount)> BufferSizes;
        // QueryDisplayConfig into records of the sizes given; on success the
        // lists hold exactly the records Windows returned.
        std::function<long(std::uint32_t flags, DisplayPaths& paths, DisplayModes& modes)> Query;
        // DisplayConfigGetDeviceInfo for the adapter's name: its device path.
        std::function<long(std::int64_t luid, std::wstring& devicePath)> AdapterName;
        SetDisplayConfigFn Set;

        static Calls Native();
    };

    // The SetDisplayConfig flag sets used; every other set is never made.
    static constexpr std::uint32_t ValidateSupplied = 0x60;     // USE_SUPPLIED_DISPLAY_CONFIG | VALIDATE
    static constexpr std::uint32_t ApplySupplied = 0x2A0;       // USE_SUPPLIED_DISPLAY_CONFIG | APPLY | SAVE_TO_DATABASE
    static constexpr std::uint32_t ValidateDatabase = 0x4F;     // USE_DATABASE_CURRENT | VALIDATE
    static constexpr std::uint32_t ApplyDatabase = 0x8F;        // USE_DATABASE_CURRENT | APPLY
    static constexpr std::uint32_t SdcApply = 0x80;
    static constexpr std::uint32_t SdcAllowChanges = 0x400;
    static constexpr std::uint32_t QdcAllPaths = 1;
    static constexpr long ErrorInsufficientBuffer = 122;
    static constexpr int QueryAttempts = 4;

    // The real calls; log lines appended to the named log file.
    DisplayConfigApi(bool dryRun, std::wstring logFile);
    // The real calls but the given setter; no log function logs nothing.
    DisplayConfigApi(bool dryRun, SetDisplayConfigFn setter, LogFn log);
    DisplayConfigApi(bool dryRun, Calls calls, LogFn log);

    // Puts the entry's layout back, or logs why not, or throws.
    void Restore(const Core::Journal::DisplayConfigChanged& entry) const;
    // Windows' own saved layout for the monitors present now.
    void RevertFromDatabase(const Core::Journal::DisplayConfigChanged& entry) const;
    // A saved layout that needs hardware that is not there: a confirmed entry
    // is skipped and a neither-confirmed-nor-topology entry dropped (both
    // return), a topology entry throws DisplayHardwareMissingException.
    void Missing(const Core::Journal::DisplayConfigChanged& entry, std::wstring_view reason) const;

    // SetDisplayConfig through the setter; refuses SDC_APPLY in a dry run and
    // SDC_ALLOW_CHANGES always (InvalidOperationError).
    long Call(const DisplayPaths& paths, const DisplayModes& modes, std::uint32_t flags) const;
    // The layout as Windows reports it, with up to four attempts while it
    // grows between the size query and the query.
    std::pair<DisplayPaths, DisplayModes> Query(std::uint32_t flags) const;
    // The distinct adapters the records name, with their device paths; an
    // adapter whose name cannot be read is left out.
    std::vector<Core::Journal::DisplayAdapterRef> AdaptersOf(const DisplayPaths& paths, const DisplayModes& modes) const;

    // The active paths in order, with a mode list of only the modes they use
    // and their indexes rewritten into it.
    static std::pair<DisplayPaths, DisplayModes> ActiveOnly(const DisplayPaths& paths, const DisplayModes& modes);
    // Replaces every adapter LUID of the records that the map holds.
    static void RemapLuids(DisplayPaths& paths, DisplayModes& modes, const DisplayAdapters::LuidMap& map);
    // Some path has this target (active or not) and the monitor is connected.
    static bool TargetAvailable(const DisplayPaths& paths, std::int64_t adapter, std::uint32_t targetId);
    // The two active layouts are the same: sources, targets, rotation, and
    // the source modes' size and position.
    static bool SameActive(const DisplayPaths& savedPaths, const DisplayModes& savedModes,
                           const DisplayPaths& currentPaths, const DisplayModes& currentModes);
    // A current active target that the saved layout does not have.
    static bool HasNewTarget(const DisplayPaths& saved, const DisplayPaths& current);
    // The records of a Base64 text; InvalidOperationError "the saved display
    // record is corrupt: ..." unless the text is Base64 of exactly count
    // records of the record's own size. Sizes are computed in 64 bits.
    template <class Record>
    static std::vector<Record> FromBytes(const std::optional<std::wstring>& text, std::int32_t count,
                                         std::int32_t size);

    // SetDisplayConfig with the records' counts and arrays (no array for an empty list).
    static long RealSetDisplayConfig(const DisplayPaths& paths, const DisplayModes& modes, std::uint32_t flags);

private:
    void Log(std::wstring_view line) const;

    bool dryRun_;
    Calls calls_;
    LogFn log_;
};

}  // namespace Veltrane::Native::Displays
