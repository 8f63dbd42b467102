/*
 * Handles the Run value and the approval value of the same name as a pair, with the registry
 * access left to UserRegistry and UserKeyWriter. Undo depends on its order: check the entry,
 * compare the live command, decode the recorded bytes, and only then write.
 */
#include "native/Install/AutostartRegistry.h"

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Strings.h"
#include "native/Install/UserRegistry.h"

namespace Veltrane::Native::Install {
namespace {

const std::wstring& Required(const Core::Journal::Text& member, std::wstring_view name) {
    // Blank text counts as missing, so a name of spaces is refused too. The returned reference
    // points into the entry.
    if (!member || Core::Strings::IsBlank(*member))
        throw Core::InvalidDataError(L"autostart entry without " + std::wstring(name));
    return *member;
}

}  // namespace

AutostartValues AutostartRegistry::Read(std::wstring_view runKey, std::wstring_view approvedKey,
                                        std::wstring_view valueName) {
    AutostartValues values;
    values.Command = UserRegistry::TextOf(UserRegistry::Read(runKey, valueName));
    const std::optional<RegistryData> approved = UserRegistry::Read(approvedKey, valueName);
    if (approved && approved->Type == REG_BINARY) values.Approved = approved->Bytes;
    return values;
}

void AutostartRegistry::Write(std::wstring_view key, std::wstring_view valueName, std::wstring_view command) {
    UserKeyWriter(key).Set(valueName, RegistryData::String(command));
}

void AutostartRegistry::DeleteValue(std::wstring_view key, std::wstring_view valueName) {
    UserRegistry::DeleteValue(key, valueName);
}

bool AutostartRegistry::Undo(const Core::Journal::AutostartRegistered& entry, std::wstring_view expectedCommand) {
    const std::wstring& runKey = Required(entry.RunKey, L"RunKey");
    const std::wstring& valueName = Required(entry.ValueName, L"ValueName");
    const std::wstring& approvedKey = Required(entry.ApprovedKey, L"ApprovedKey");

    const AutostartValues current = Read(runKey, approvedKey, valueName);
    // Only a different string stops the undo. A Run value that is missing or not a string passes,
    // and the recorded state is still put back.
    if (current.Command && *current.Command != expectedCommand) return false;

    // Decoded before the first write, so that a damaged entry changes nothing.
    std::optional<std::string> previousApproved;
    if (entry.PreviousApprovedHex) {
        previousApproved = Core::Hex::Decode(*entry.PreviousApprovedHex);
        if (!previousApproved)
            throw Core::InvalidDataError(L"the recorded approval bytes are not hexadecimal: " +
                                         UserRegistry::Describe(approvedKey, valueName));
    }

    // No recorded command means there was no value to return to, so the present one is removed.
    if (entry.PreviousCommand)
        Write(runKey, valueName, *entry.PreviousCommand);
    else
        DeleteValue(runKey, valueName);

    // The same rule for the approval bytes: without recorded ones, those that appeared since the
    // registration are deleted.
    if (previousApproved)
        UserKeyWriter(approvedKey).Set(valueName, RegistryData::Binary(*previousApproved));
    else
        DeleteValue(approvedKey, valueName);
    return true;
}

}  // namespace Veltrane::Native::Install
