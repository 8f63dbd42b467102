/*
 * Builds the catalogue record of one registry tweak and works out, from the journal entry of its
 * earlier application, which time-out to set live again on undo. LiveValueOnUndo is the gate: it
 * checks the tweak id and the registry key, then hands the entry to PriorLive, which reads the old
 * value. No result from either means there is nothing to set live; neither writes anything itself.
 */
#include "core/Input/FocusLock.h"

#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/RegValue.h"

namespace Veltrane::Core::Input {
namespace {

using Text::Tx;
using Tweaks::RegHive;
using Tweaks::RegType;

// Cuts one table text at its semicolons, so a translator adds a keyword by editing that text
// alone.
std::vector<std::wstring> Words(std::wstring_view language) {
    return Strings::SplitTrimmed(Tx::Table().Get(L"core2.focusLock.keywords", language), L';');
}

}  // namespace

Tweaks::TweakDef FocusLock::Tweak() {
    std::vector<std::wstring> keywords = Words(L"tr");
    for (auto& word : Words(L"en")) keywords.push_back(std::move(word));
    return Tweaks::TweakDef{
        .Id = std::wstring(TweakId),
        .Category = L"klavye-fare",
        .Top = false,
        .Demand = 0,
        .Area = Tx::Get(L"core2.focusLock.area"),
        .Title = Tx::Get(L"core2.focusLock.title"),
        .Summary = Tx::Get(L"core2.focusLock.summary"),
        .Keywords = std::move(keywords),
        .Symptoms = {},
        .Kind = Tweaks::TweakKind::Registry,
        .Writes = {{RegHive::CurrentUser, L"Control Panel\\Desktop", L"ForegroundLockTimeout", RegType::Dword,
                    L"200000"}},
        .OffWrites = {},
        .Power = {},
        .NeedsAdmin = false,
        .Restart = Tweaks::TweakRestart::Live,
        .Risk = Tweaks::TweakRisk::Low,
        .Link = L"",
        .Source =
            L"Windows keeps a window from taking the foreground while the user has given input within "
            L"ForegroundLockTimeout milliseconds; the value is read at sign-in, SPI_SETFOREGROUNDLOCKTIMEOUT "
            L"changes it for the running session.",
        .Unverified = false,
        .Detail = L"HKCU\\Control Panel\\Desktop\\ForegroundLockTimeout = 200000 (+ SPI_SETFOREGROUNDLOCKTIMEOUT)",
    };
}

std::optional<std::uint32_t> FocusLock::LiveValueOnUndo(const Journal::TweakApplied& entry) {
    // An entry with no id compares unequal too, so it ends here.
    if (entry.TweakId != std::optional<std::wstring>(std::wstring(TweakId))) return std::nullopt;
    // This loop only proves that the entry touched the key; PriorLive then searches the registry
    // priors again by value name.
    for (const auto& prior : Journal::Elements(entry.Registry))
        if (prior && prior->Hive == RegHive::CurrentUser && prior->Path &&
            Strings::EqualsIgnoreCase(*prior->Path, L"Control Panel\\Desktop"))
            return PriorLive(entry);
    return std::nullopt;
}

std::optional<std::uint32_t> FocusLock::PriorLive(const Journal::TweakApplied& entry) {
    for (const auto& prior : Journal::Elements(entry.Registry)) {
        // The first prior of this name decides; later ones are not consulted, even when it yields
        // none.
        if (!prior || !prior->Name || !Strings::EqualsIgnoreCase(*prior->Name, L"ForegroundLockTimeout")) continue;
        if (prior->Type != RegType::Dword || !prior->Data) return std::nullopt;
        try {
            // A stored "200000" gives 200000; text that raises an Error while parsing counts as no
            // earlier value, so undo goes on.
            return static_cast<std::uint32_t>(Tweaks::ParseUnsignedDecimal(*prior->Data, UINT32_MAX));
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace Veltrane::Core::Input
