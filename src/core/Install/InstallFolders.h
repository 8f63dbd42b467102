// How the product proves that an install folder is its own, and removes it
// without touching anything else.
//
// A folder the installer created carries the hidden marker file ".kestrin"
// naming the journal entry that recorded its creation; an adopted folder
// carries no claim beyond the product's own file names. Deletion removes
// only what it may, never follows a reparse point (a link is at most removed
// itself, never entered), retries briefly on files in use, counts a vanished
// entry as deleted, and reports what is left instead of stopping half-way.
//
// The installer writes the marker and lists foreign entries; the change
// applier checks the marker and deletes. Static rules without state; they
// run on the caller's thread and may sleep while files are in use.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Common/Guid.h"
#include "core/Install/InstallBrand.h"

namespace Veltrane::Core::Install {

struct FolderDeleteResult {
    // Full paths that could not be deleted, in the order they failed.
    std::vector<std::wstring> Left;

    bool Ok() const noexcept { return Left.empty(); }
    // "FolderDeleteResult { Left = [C:\a\x.exe], Ok = False }"
    std::wstring ToString() const;
    bool operator==(const FolderDeleteResult& other) const { return Left == other.Left; }
};

class InstallFolders {
public:
    static constexpr int RetryTries = 6;
    static constexpr std::chrono::milliseconds RetryPause{100};
    // What happens between two tries, told the number of the try that
    // failed; empty: a pause of RetryPause. Tests act there at the exact moment.
    using BetweenTries = std::function<void(int failedTry)>;
    // Told after each step of a deletion walk (an entry's attributes read, a
    // folder listed, an entry removed). Tests end the process there, as a
    // kill would.
    using StepObserver = std::function<void()>;
    // Longer markers are never read.
    static constexpr std::uint64_t MarkerMaxBytes = 64;

    // Writes the current brand's marker into the folder: the id as 32
    // lower-case hexadecimal digits, UTF-8, no line break, hidden. It is
    // written to a temporary file beside it first and moved into place, so
    // the marker is there whole or not at all; temporary files of an earlier
    // write that was cut off are removed. An existing marker is replaced (a
    // link in its place is removed, never written through).
    static void WriteMarker(const std::wstring& folder, const Guid& id);
    // The brand's marker is a regular file of at most 64 bytes whose trimmed
    // text is the id in the 32-digit form (either case). Input/output and
    // access errors answer false.
    static bool MarkerMatches(const std::wstring& folder, const Guid& id,
                              const InstallBrand& brand = InstallBrand::Current());
    // The marker is missing, or a regular file holding nothing but white
    // space or the start of this id: what a marker write that was cut off
    // leaves. A marker naming another id, or that is no regular file, is not
    // torn. Input/output and access errors are raised.
    static bool MarkerIsTorn(const std::wstring& folder, const Guid& id,
                             const InstallBrand& brand = InstallBrand::Current());
    // The names of the folder's direct entries that are not the product's
    // own (every reparse point among them), in listing order.
    static std::vector<std::wstring> ForeignEntries(const std::wstring& folder);

    // Deletes only the product's own entries (reparse points are never
    // touched), the one named lastName last, and the folder when it ends up
    // empty. A listing error is raised.
    static FolderDeleteResult DeleteOwnEntries(const std::wstring& folder,
                                               const std::optional<std::wstring>& lastName,
                                               const InstallBrand& brand = InstallBrand::Current());
    // Deletes the whole tree but the entries with kept names, lastName last,
    // and the folder itself when nothing failed and no names are kept. A
    // folder that is a link is only unlinked. A listing error is raised.
    static FolderDeleteResult DeleteTree(const std::wstring& folder, const std::vector<std::wstring>& keptNames,
                                         const std::optional<std::wstring>& lastName,
                                         const StepObserver& observer = {});
    // Deletes a folder the installer created once the brand's marker proves
    // it is the one the record with this id made: everything but the marker
    // (the restore tool last), then the marker, then the folder. The marker
    // goes only after everything else, so a deletion cut short before then
    // leaves a folder that is still provably ours; cut short after it, the
    // folder is empty, and an empty folder holds nothing of anyone's: it goes
    // without a marker (removed itself, never as a tree). None, with nothing
    // touched, when the folder is not provably ours: its marker is missing or
    // names another record while anything is in it. A folder that does not
    // exist gives an empty result.
    static std::optional<FolderDeleteResult> DeleteCreated(const std::wstring& folder, const Guid& id,
                                                           const InstallBrand& brand = InstallBrand::Current(),
                                                           const StepObserver& observer = {});
    // Deletes one file, or one folder with everything in it, appending what
    // could not be deleted to left.
    static void Delete(const std::wstring& path, std::vector<std::wstring>& left, const BetweenTries& between = {},
                       const StepObserver& observer = {});
    // Runs one deletion step up to RetryTries times, RetryPause apart, while
    // it fails with an input/output or access error. True when it succeeded
    // or the thing was already gone; false at once for a link that the step
    // refused to act through (waiting does not change it); other errors
    // propagate.
    static bool Retry(const std::function<void()>& action, const BetweenTries& between = {});
};

}  // namespace Veltrane::Core::Install
