/*
 * Turns version texts into numbers, orders them, and works out this build's own version from two
 * macros. Parse is the base: Compare orders two of its results, and ReadCurrent uses it for the
 * assembly version when the informational one is blank. Current keeps the first ReadCurrent result
 * for the life of the process.
 */
#include "core/Install/AppVersion.h"

#include <climits>
#include <vector>

#include "core/Common/Strings.h"

// Stamped by the build: "<product version>+<commit>" and "<major>.<minor>.<patch>".
#ifndef VELTRANE_INFORMATIONAL_VERSION
#define VELTRANE_INFORMATIONAL_VERSION ""
#endif
#ifndef VELTRANE_ASSEMBLY_VERSION
#define VELTRANE_ASSEMBLY_VERSION ""
#endif
// Two steps are needed: L##x applied directly would paste L onto the macro's name instead of its
// text.
#define VELTRANE_WIDEN2(x) L##x
#define VELTRANE_WIDEN(x) VELTRANE_WIDEN2(x)

namespace Veltrane::Core::Install {
namespace {

// Digits only, so a sign or space gives none. Testing the bound after each digit keeps value far
// below the long long limit, however long the text.
std::optional<int> Number(std::wstring_view digits) {
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(value);
}

int Order(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

std::optional<AppVersion::Version> AppVersion::Parse(std::wstring_view text) {
    const std::size_t cut = text.find_first_of(L"+-");
    std::wstring core(Strings::Trim(text.substr(0, cut)));
    std::size_t dots = 0;
    for (const wchar_t c : core) dots += c == L'.';
    for (; dots < 2; ++dots) core += L".0";
    const std::vector<std::wstring> parts = Strings::Split(core, L'.');
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    std::vector<int> numbers;
    for (const auto& part : parts) {
        const auto n = Number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    Version v;
    v.Major = numbers[0];
    v.Minor = numbers[1];
    if (numbers.size() > 2) v.Build = numbers[2];
    if (numbers.size() > 3) v.Revision = numbers[3];
    return v;
}

int AppVersion::Compare(std::wstring_view a, std::wstring_view b) {
    const auto x = Parse(a), y = Parse(b);
    if (!x && !y) return 0;
    if (!x) return -1;
    if (!y) return 1;
    // The first unequal part decides. Suffixes were cut by Parse, so "1.4.0-beta" and "1.4.0"
    // compare as 0.
    for (const int c : {Order(x->Major, y->Major), Order(x->Minor, y->Minor), Order(x->Build, y->Build),
                        Order(x->Revision, y->Revision)})
        if (c != 0) return c;
    return 0;
}

const std::wstring& AppVersion::Current() {
    static const std::wstring current = ReadCurrent();
    return current;
}

std::wstring AppVersion::ReadCurrent() {
    return ReadCurrent(VELTRANE_WIDEN(VELTRANE_INFORMATIONAL_VERSION), VELTRANE_WIDEN(VELTRANE_ASSEMBLY_VERSION));
}

std::wstring AppVersion::ReadCurrent(std::wstring_view informationalVersion, std::wstring_view assemblyVersion) {
    // Without a '+' the whole text stays, and a suffix such as "-beta" is kept.
    const std::wstring_view informational = informationalVersion.substr(0, informationalVersion.find(L'+'));
    if (!Strings::IsBlank(informational)) return std::wstring(informational);
    const auto assembly = Parse(assemblyVersion);
    if (!assembly || Strings::IsBlank(assemblyVersion)) return L"0.0.0";
    return std::to_wstring(assembly->Major) + L"." + std::to_wstring(assembly->Minor) + L"." +
           std::to_wstring(assembly->Build);
}

}  // namespace Veltrane::Core::Install
