// What counts as the product's own: its shell's command line, locations
// deep enough and free of reparse points, numbered backups and staging
// folders, and the entries of an install folder that may be deleted.
//
// Pure rules (IsOwnLocation also reads file attributes). None of them
// throws for a bad path: they answer false. Safe on any thread.
#pragma once

#include <string_view>

#include "core/Install/InstallBrand.h"

namespace Veltrane::Core::Install {

struct OwnArtifacts {
    // Does the command line start the brand's shell from this install
    // folder? Only the executable is examined, not the arguments.
    static bool IsOwnCommand(std::wstring_view command, std::wstring_view installDir,
                             const InstallBrand& brand = InstallBrand::Current());
    // Does the path lie inside (or equal) a root at least three folders
    // below its drive or share, with no reparse point between them?
    static bool IsOwnLocation(std::wstring_view path, std::wstring_view root);
    // "<payload file>.old-<digits>", the numbered backup of a payload file.
    static bool IsOldBackupName(std::wstring_view name, const InstallBrand& brand = InstallBrand::Current());
    // ".staging-" followed by 32 hexadecimal digits.
    static bool IsStagingName(std::wstring_view name) noexcept;
    // The marker's name, ".", 32 hexadecimal digits and ".tmp": the
    // temporary file the marker is written to before it is moved into place.
    static bool IsMarkerTemporaryName(std::wstring_view name, const InstallBrand& brand = InstallBrand::Current());
    // May an entry of the install folder be deleted as the product's own?
    static bool IsOwnFolderEntry(std::wstring_view name, bool isFolder,
                                 const InstallBrand& brand = InstallBrand::Current());
    // Do two paths name the same location (the shared same-path rule).
    static bool SamePath(std::wstring_view a, std::wstring_view b) noexcept;
};

}  // namespace Veltrane::Core::Install
