/*
 * Fills one record from the autostart values, the shortcut file, the Apps entry's strings, the
 * install folder and the journal, in that order. Only the shortcut part catches errors; one thrown
 * by another read leaves at once, and the partly filled record is lost.
 */
#include "native/Install/InstallProbe.h"

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Text/Tx.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Install/ShellLinks.h"
#include "native/Install/UninstallRegistry.h"

namespace Veltrane::Native::Install {

using Core::Install::ExistingInstall;

ExistingInstall InstallProbe::Read(const Core::Install::InstallTargets& t, Core::Journal::ChangeJournal& journal) {
    ExistingInstall existing;
    AutostartValues autostart = AutostartRegistry::Read(t.RunKey, t.ApprovedKey, t.Brand->RunValueName);
    existing.RunCommand = std::move(autostart.Command);
    existing.Approved = std::move(autostart.Approved);

    const std::wstring shortcut = t.ShortcutPath();
    if (Core::Files::FileExists(shortcut)) {
        try {
            existing.ShortcutBytes = Core::Files::ReadAll(shortcut, MaxShortcutBytes);
        } catch (const Core::Error& error) {
            // Tested before the I/O and access filter, so that a file over 16 << 20 = 16,777,216
            // bytes stops the probe instead of passing as a shortcut without bytes.
            if (Core::Files::IsTooLarge(error))
                throw Core::IoError(Core::Text::Tx::Format(L"setup.probe.shortcutTooLarge", shortcut), error.Win32Code());
            if (!Core::IsIoOrAccess(error)) throw;
        }
        // Independently of the bytes: a link that cannot be asked in time reads as one without a target.
        try {
            existing.ShortcutTarget = ShellLinks::TargetOf(shortcut);
        } catch (const Core::TimeoutError&) {
        } catch (const Core::Error& error) {
            // Bytes already read stay in the record when the target fails, so either field can be
            // filled without the other.
            if (!Core::IsIoOrAccess(error)) throw;
        }
    }

    existing.UninstallLocation = UninstallRegistry::StringOf(t.UninstallKey, L"InstallLocation");
    existing.InstalledVersion = UninstallRegistry::StringOf(t.UninstallKey, L"DisplayVersion");
    existing.InstallDirExists = Core::Files::DirectoryExists(t.InstallDir);
    existing.Pending = journal.Pending();
    return existing;
}

}  // namespace Veltrane::Native::Install
