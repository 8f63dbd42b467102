/*
 * Undoes one recorded registry value change, with IsOurKey as the gate that Undo passes before it
 * touches the registry. Undo then compares the value as it is now with the applied data and
 * restores the earlier state only if they agree.
 */
#include "core/Health/CrashFixes.h"

#include <string>

#include "core/Common/Strings.h"
#include "core/Tweaks/TweakErrors.h"
#include "core/Tweaks/WriteGuard.h"

namespace Veltrane::Core::Health {

using Tweaks::RegHive;

bool CrashFixes::IsOurKey(std::wstring_view keyPath) {
    for (const std::wstring_view key : Keys)
        if (Tweaks::WriteGuard::IsKeyOrTestCopy(keyPath, key)) return true;
    return false;
}

void CrashFixes::Undo(const Journal::HkcuValueSet& entry, Tweaks::IRegistryAccess& registry) {
    const std::wstring keyPath = entry.KeyPath.value_or(L"");
    if (!IsOurKey(keyPath)) throw Tweaks::TweakRecordRefusedException(L"crash fix: not a crash fix key: " + keyPath);
    const std::wstring path(Strings::TrimChar(keyPath, L'\\'));
    const std::wstring name = entry.Name.value_or(L"");
    const auto now = registry.Read(RegHive::CurrentUser, path, name);
    // A missing value becomes nullopt, so it matches an entry without applied data, and the
    // previous data is still written back.
    const Journal::Text current = now ? Journal::Text(now->Data) : std::nullopt;
    if (current != entry.AppliedData) return;  // changed since: the newer value stays
    if (entry.PreviousData)
        registry.Write(RegHive::CurrentUser, path, name, {Tweaks::RegType::String, *entry.PreviousData});
    else
        registry.DeleteValue(RegHive::CurrentUser, path, name);
}

}  // namespace Veltrane::Core::Health
