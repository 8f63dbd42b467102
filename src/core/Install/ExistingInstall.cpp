/*
 * Renders the record as text for people to read. A missing string and an empty one both leave
 * nothing after the "=", so the text can't tell them apart; byte values can be told apart, since a
 * present but empty one shows as "byte[0]".
 */
#include "core/Install/ExistingInstall.h"

namespace Veltrane::Core::Install {
namespace {

std::wstring Text(const std::optional<std::wstring>& v) { return v ? *v : std::wstring(); }
std::wstring Bytes(const std::optional<std::string>& v) {
    return v ? L"byte[" + std::to_wstring(v->size()) + L"]" : std::wstring();
}

}  // namespace

std::wstring ExistingInstall::ToString() const {
    return L"ExistingInstall { RunCommand = " + Text(RunCommand) + L", Approved = " + Bytes(Approved) +
           L", ShortcutBytes = " + Bytes(ShortcutBytes) + L", ShortcutTarget = " + Text(ShortcutTarget) +
           L", UninstallLocation = " + Text(UninstallLocation) + L", InstallDirExists = " +
           (InstallDirExists ? L"True" : L"False") + L", InstalledVersion = " + Text(InstalledVersion) +
           L", Pending = JournalEntry[" + std::to_wstring(Pending.size()) + L"] }";
}

}  // namespace Veltrane::Core::Install
