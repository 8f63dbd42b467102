#include "core/Install/DataFolderMigration.h"

#include "core/Common/Errors.h"
#include "core/Common/Paths.h"

namespace Veltrane::Core::Install {

std::wstring DataFolderMigration::Resolve(std::wstring_view root, const DirectoryExistsTest& directoryExists) {
    if (!directoryExists) throw ArgumentNullError(L"directoryExists");
    std::wstring current = Paths::Combine(root, CurrentFolderName);
    if (directoryExists(current)) return current;
    std::wstring legacy = Paths::Combine(root, LegacyFolderName);
    return directoryExists(legacy) ? legacy : current;
}

}  // namespace Veltrane::Core::Install
