/*
 * Turns the registry priors of a journal entry into steps and the steps into PowerShell text,
 * without touching the registry or starting a process itself. UndoOps builds the steps, Of checks
 * and renders them in the order given, and Kind, Literal and Quote supply the parts of each
 * command. A throw from any of these drops the partly built text, so a caller gets a script for
 * all steps or none.
 */
#include "core/Tweaks/ElevatedScript.h"

#include <cstdint>
#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/HashCombine.h"
#include "core/Common/Hex.h"
#include "core/Common/PowerShellText.h"
#include "core/Common/Strings.h"
#include "core/Tweaks/WriteGuard.h"

namespace Veltrane::Core::Tweaks {
namespace {

std::wstring_view Trimmed(std::wstring_view path) noexcept { return Strings::TrimChar(path, L'\\'); }

bool IsControl(wchar_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::size_t ElevatedOp::Hash() const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t v) { HashCombine(seed, v); };
    const std::hash<std::wstring> text;
    mix(text(Path));
    mix(text(Name));
    // The + 1 keeps a present value apart from a missing one: Dword is 0, so a text hashing to 0
    // would otherwise mix in the same 0 as no value.
    mix(Value ? text(Value->Data) * 31 + static_cast<std::size_t>(Value->Type) + 1 : 0);
    mix(RemoveEmptyKeysUpTo ? text(*RemoveEmptyKeysUpTo) + 1 : 0);
    return seed;
}

std::wstring ElevatedOp::ToString() const {
    return L"ElevatedOp { Path = " + Path + L", Name = " + Name + L", Value = " + (Value ? Value->ToString() : L"") +
           L", RemoveEmptyKeysUpTo = " + RemoveEmptyKeysUpTo.value_or(L"") + L" }";
}

std::vector<ElevatedOp> ElevatedScript::UndoOps(const Journal::TweakApplied& entry) {
    std::vector<ElevatedOp> ops;
    const auto priors = Journal::Elements(entry.Registry);
    for (auto it = priors.rbegin(); it != priors.rend(); ++it) {
        // An element of the list can be empty; it yields no step.
        if (!*it) continue;
        const Journal::RegistryPrior& prior = **it;
        ElevatedOp op{.Path = prior.Path.value_or(L""), .Name = prior.Name.value_or(L"")};
        // Both type and data are needed to restore a value. Otherwise the step deletes it, and
        // keys are cleaned up only if the prior names a created key.
        if (prior.Type && prior.Data)
            op.Value = RegValue{*prior.Type, *prior.Data};
        else
            op.RemoveEmptyKeysUpTo = prior.CreatedKey;
        ops.push_back(std::move(op));
    }
    return ops;
}

std::wstring ElevatedScript::Of(const std::vector<ElevatedOp>& ops) {
    // 'Stop' turns ordinary cmdlet errors into terminating ones. Without it they would pass by the
    // catch block and the script would still reach exit 0.
    std::wstring script = L"$ErrorActionPreference = 'Stop'; try { ";
    for (const ElevatedOp& op : ops) {
        if (const auto reason = WriteGuard::CheckElevated(RegHive::LocalMachine, op.Path, op.Name))
            throw ArgumentError(*reason + L": HKLM\\" + op.Path + L"\\" + op.Name);
        const std::wstring k = Quote(L"HKLM:\\" + std::wstring(Trimmed(op.Path)));
        if (op.Value) {
            // The key is created only when missing, because New-Item -Force on an existing
            // registry key replaces it and loses its contents. On New-ItemProperty, -Force just
            // overwrites the value.
            script += L"$k = " + k +
                      L"; if (-not (Test-Path -LiteralPath $k)) { New-Item -Path $k -Force | Out-Null }; " +
                      L"New-ItemProperty -LiteralPath $k -Name " + Quote(op.Name) + L" -PropertyType " +
                      Kind(op.Value->Type) + L" -Value " + Literal(*op.Value) + L" -Force | Out-Null; ";
        } else {
            // A key or value that is already missing counts as undone: Test-Path skips the missing
            // key, and SilentlyContinue overrides 'Stop' for the missing value.
            script += L"if (Test-Path -LiteralPath " + k + L") { Remove-ItemProperty -LiteralPath " + k + L" -Name " +
                      Quote(op.Name) + L" -ErrorAction SilentlyContinue }; ";
        }
        if (op.RemoveEmptyKeysUpTo) {
            // Climbs from the step's key towards $top, removing each key that has no value and no
            // subkey. With SOFTWARE\A\B\C and a top of SOFTWARE\A it tries C, B and A, then stops.
            // A missing key is passed over, the first key still in use ends the climb, and so does
            // a path shorter than $top.
            script += L"$p = " + Quote(Trimmed(op.Path)) + L"; $top = " + Quote(Trimmed(*op.RemoveEmptyKeysUpTo)) +
                      L"; " +
                      L"while ($p.Length -ge $top.Length) { $kk = 'HKLM:\\' + $p; if (-not (Test-Path -LiteralPath "
                      L"$kk)) { } " +
                      L"elseif ((Get-Item -LiteralPath $kk).ValueCount -eq 0 -and -not (Get-ChildItem -LiteralPath "
                      L"$kk)) { Remove-Item -LiteralPath $kk } else { break }; " +
                      L"if ($p -ieq $top) { break }; $i = $p.LastIndexOf('\\'); if ($i -lt 0) { break }; $p = "
                      L"$p.Substring(0, $i) }; ";
        }
    }
    return script + L"exit 0 } catch { exit 1 }";
}

std::wstring ElevatedScript::Kind(RegType type) {
    switch (type) {
        case RegType::Dword:
            return L"DWord";
        case RegType::Qword:
            return L"QWord";
        case RegType::String:
            return L"String";
        case RegType::ExpandString:
            return L"ExpandString";
        case RegType::Binary:
            return L"Binary";
        case RegType::MultiString:
            return L"MultiString";
        default:
            throw ArgumentError(L"not a stored kind: " + NameOf(type));
    }
}

std::wstring ElevatedScript::Literal(const RegValue& value) {
    switch (value.Type) {
        case RegType::Dword: {
            // PowerShell's [int] is signed and rejects numbers above 2147483647, so the same 32
            // bits are written as a signed number: "4294967295" becomes ([int]-1).
            const auto bits = static_cast<std::uint32_t>(ParseUnsignedDecimal(value.Data, UINT32_MAX));
            return L"([int]" + std::to_wstring(static_cast<std::int32_t>(bits)) + L")";
        }
        case RegType::Qword: {
            // The same reinterpretation at 64 bits: "18446744073709551615" becomes ([long]-1).
            const std::uint64_t bits = ParseUnsignedDecimal(value.Data, UINT64_MAX);
            return L"([long]" + std::to_wstring(static_cast<std::int64_t>(bits)) + L")";
        }
        case RegType::Binary: {
            std::wstring list;
            for (const char b : ParseHexBytes(value.Data))
                list += (list.empty() ? L"0x" : L",0x") + Hex::Encode(std::string_view(&b, 1), Hex::Case::Lower);
            return L"([byte[]](" + list + L"))";
        }
        case RegType::MultiString: {
            std::wstring list;
            // The parts are split at line feeds before quoting, so the separators never meet
            // Quote's control character check. Empty parts are dropped: "a", an empty line and "b"
            // give 'a','b'.
            for (const auto& part : Strings::Split(value.Data, L'\n'))
                if (!part.empty()) list += (list.empty() ? L"" : L",") + Quote(part);
            return L"([string[]]@(" + list + L"))";
        }
        default:
            // Single quotes keep PowerShell from expanding anything, so an ExpandString such as
            // %SystemRoot% is stored with its reference intact.
            return Quote(value.Data);
    }
}

std::wstring ElevatedScript::Quote(std::wstring_view s) {
    // Line breaks count as control characters, so no path, name or text can split the one-line
    // script.
    for (const wchar_t c : s)
        if (IsControl(c)) throw ArgumentError(L"a control character in an elevated datum");
    return PowerShellText::SingleQuoted(s);
}

}  // namespace Veltrane::Core::Tweaks
