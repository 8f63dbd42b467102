#include "core/Settings/SettingsStore.h"

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Settings/SettingsJsonContext.h"

namespace Veltrane::Core::Settings {
namespace {

bool IsMissing(const IoError& error) noexcept {
    return error.Win32Code() == ERROR_FILE_NOT_FOUND || error.Win32Code() == ERROR_PATH_NOT_FOUND;
}

ShellSettings ReadAndParse(const std::wstring& path) {
    return SettingsJsonContext::Parse(Files::ReadAll(path, SettingsStore::MaxFileBytes)).value_or(ShellSettings());
}

}  // namespace

ShellSettings SettingsStore::Load() const { return LoadForUpdate().Settings; }

SettingsLoad SettingsStore::LoadForUpdate() const {
    try {
        return {ReadAndParse(path_), false};
    } catch (const IoError& error) {
        return {ShellSettings(), !IsMissing(error)};
    } catch (const AccessDeniedError&) {
    } catch (const InvalidDataError&) {
    }
    return {ShellSettings(), true};
}

void SettingsStore::Save(const ShellSettings& settings) const {
    const std::wstring full = Paths::Normalize(path_);
    const std::wstring folder = Paths::Parent(full);
    if (!folder.empty()) Files::CreateDirectories(folder);
    // The helper writes "<name>.<32 hex>.tmp" beside the file, flushes it to
    // the disk before the rename (so a power loss cannot leave an empty file,
    // which would read as unreadable and block every later write), and
    // always removes it.
    Files::ReplaceAtomically(full, SettingsJsonContext::Serialize(settings));
}

}  // namespace Veltrane::Core::Settings
