/*
 * Puts one item of a semicolon-separated registry string back to its journaled value while the
 * other items stay as they are now. Undo checks the key and program path before it touches the
 * registry, then compares the live item with the applied one. It edits the live text instead of
 * writing the old text back, so later changes to other items survive.
 */
#include "core/Tools/GpuPreferences.h"

#include <vector>

#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Tweaks/KeyValues.h"
#include "core/Tweaks/TweakErrors.h"
#include "core/Tweaks/WriteGuard.h"

namespace Veltrane::Core::Tools {
namespace {

using Tweaks::RegHive;

// The list's items, trimmed, empty ones dropped.
std::vector<std::wstring> Items(const std::optional<std::wstring>& list) {
    return Strings::SplitTrimmed(list.value_or(L""), L';');
}

}  // namespace

bool GpuPreferences::IsOurKey(std::wstring_view keyPath) {
    return Tweaks::WriteGuard::IsKeyOrTestCopy(keyPath, Key);
}

bool GpuPreferences::IsExe(std::wstring_view path) {
    if (path.size() <= 3 || !Paths::IsFullyQualified(path) || !Strings::EndsWithIgnoreCase(path, L".exe")) return false;
    return path.find_first_of(L"*?\"<>|") == std::wstring_view::npos;
}

std::optional<std::wstring> GpuPreferences::TokenValue(const std::optional<std::wstring>& list, std::wstring_view key) {
    for (const auto& item : Items(list)) {
        // The search starts at 1 so that an item needs at least one character before its "=": "=2"
        // is skipped, while "a=b=c" gives the value "b=c".
        const std::size_t eq = item.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        if (Strings::EqualsIgnoreCase(Strings::Trim(std::wstring_view(item).substr(0, eq)), key))
            return std::wstring(Strings::Trim(std::wstring_view(item).substr(eq + 1)));
    }
    return std::nullopt;
}

std::wstring GpuPreferences::Without(const std::optional<std::wstring>& list, std::wstring_view key) {
    std::wstring out;
    for (const auto& item : Items(list))
        if (!Strings::EqualsIgnoreCase(Tweaks::KeyValues::KeyOf(item), key)) out += item + L";";
    return out;
}

void GpuPreferences::Undo(const Journal::GpuPreferenceSet& entry, Tweaks::IRegistryAccess& registry) {
    const std::wstring keyPath = entry.KeyPath.value_or(L"");
    const std::wstring exe = entry.ExePath.value_or(L"");
    if (!IsOurKey(keyPath) || !IsExe(exe))
        throw Tweaks::TweakRecordRefusedException(L"gpu preference: not an app preference: " + keyPath + L"\\" + exe);
    const std::wstring path(Strings::TrimChar(keyPath, L'\\'));
    const auto now = registry.Read(RegHive::CurrentUser, path, exe);
    if (!now) return;
    const std::optional<std::wstring> current = now->Data;
    // Two missing items compare equal and the undo goes on; an item missing on one side only
    // counts as a change.
    if (TokenValue(current, Token) != TokenValue(entry.AppliedValue, Token)) return;  // changed since
    const auto previous = TokenValue(entry.PreviousValue, Token);
    // With a live "GpuPreference=2;X=1;", a previous item of 1 gives "GpuPreference=1;X=1;" and no
    // previous item gives "X=1;".
    const std::wstring text =
        previous ? Tweaks::KeyValues::Merge(current, std::wstring(Token) + L"=" + *previous) : Without(current, Token);
    // The value goes only if the journal recorded none before; one that existed but was empty is
    // written back as an empty string.
    if (text.empty() && !entry.PreviousValue)
        registry.DeleteValue(RegHive::CurrentUser, path, exe);
    else
        registry.Write(RegHive::CurrentUser, path, exe, {Tweaks::RegType::String, text});
}

}  // namespace Veltrane::Core::Tools
