/*
 * Defines the identifiers of the power modes and maps an identifier to a text key, which Tx turns
 * into the name shown.
 */
#include "core/Health/PowerModes.h"

#include "core/Text/Tx.h"

namespace Veltrane::Core::Health {
namespace {

Guid Parse(const wchar_t* text) { return Guid::ParseHyphenated(text).value(); }

}  // namespace

// These are set during static initialization. A static initializer in another source file must not
// rely on them, since the order between files is unspecified.
const Guid PowerModes::BestEfficiency = Parse(L"961cc777-2547-4f9d-8174-7d86181b8a7a");
const Guid PowerModes::Balanced = Guid();
const Guid PowerModes::BetterPerformance = Parse(L"3af9b8d9-7c97-431d-ad78-34a8bfea439f");
const Guid PowerModes::BestPerformance = Parse(L"ded574b5-45a0-4f42-8737-46345c09c238");

std::wstring PowerModes::Name(const Guid& mode) {
    const wchar_t* key = L"p17.power.mode.other";
    if (mode == BestEfficiency) key = L"p17.power.mode.efficiency";
    else if (mode == Balanced) key = L"p17.power.mode.balanced";
    else if (mode == BetterPerformance) key = L"p17.power.mode.better";
    else if (mode == BestPerformance) key = L"p17.power.mode.best";
    return Text::Tx::Get(key);
}

}  // namespace Veltrane::Core::Health
