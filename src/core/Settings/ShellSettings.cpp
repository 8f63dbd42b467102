/*
 * Gives the settings record its text form and its hash, and wraps lists and maps for sharing.
 * ToString and Hash both expand the member table, so a member's type alone selects the TextOf
 * overload or Hasher::Add that handles it. A new member type therefore needs a TextOf overload and
 * a std::hash, unless it is an enumeration, which Hasher takes by its number.
 */
#include "core/Settings/ShellSettings.h"

#include <charconv>

#include "core/Common/HashCombine.h"
#include "core/Common/Utf.h"

namespace Veltrane::Core::Settings {
namespace {

std::wstring TextOf(bool value) { return value ? L"True" : L"False"; }
std::wstring TextOf(std::int32_t value) { return std::to_wstring(value); }

// Without a format argument to_chars gives the shortest digits that read back as the same float,
// with a dot in every locale: 0.1f prints as 0.1. That form always fits the buffer.
std::wstring TextOf(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Utf8ToWide(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::wstring TextOf(const std::wstring& value) { return value; }

// The overloads for bool, numbers and strings must stand above this template: argument-dependent
// lookup does not search this namespace for such types, so later ones would not be found. Unset
// and a set but empty string both print as nothing.
template <typename T>
std::wstring TextOf(const std::optional<T>& value) {
    return value ? TextOf(*value) : std::wstring();
}

std::wstring TextOf(Palette::PaletteMode value) {
    switch (value) {
        case Palette::PaletteMode::Uyum: return L"Uyum";
        case Palette::PaletteMode::Sabit: return L"Sabit";
    }
    // Reached only by a value that is none of the named members; it prints as its number.
    return std::to_wstring(static_cast<std::int32_t>(value));
}

std::wstring TextOf(Shell::GroupingMode value) {
    switch (value) {
        case Shell::GroupingMode::Always: return L"Always";
        case Shell::GroupingMode::WhenFull: return L"WhenFull";
        case Shell::GroupingMode::Never: return L"Never";
    }
    return std::to_wstring(static_cast<std::int32_t>(value));
}

std::wstring TextOf(Animation::MotionMode value) {
    switch (value) {
        case Animation::MotionMode::Full: return L"Full";
        case Animation::MotionMode::Calm: return L"Calm";
        case Animation::MotionMode::Off: return L"Off";
    }
    return std::to_wstring(static_cast<std::int32_t>(value));
}

// An unset list prints as nothing, an empty one as "[]". An absent entry keeps its place: a,
// absent, b gives "[a, , b]".
std::wstring TextOf(const Shared<TextList>& list) {
    if (!list) return {};
    std::wstring text = L"[";
    for (std::size_t i = 0; i < list->size(); ++i) text += (i ? L", " : L"") + TextOf((*list)[i]);
    return text + L"]";
}

// An empty map prints as "{}"; entries a = 0.5 and b = 1 give "{ a = 0.5, b = 1 }".
template <typename V>
std::wstring TextOf(const Shared<OrderedTextMap<V>>& map) {
    if (!map) return {};
    std::wstring text = L"{";
    bool first = true;
    for (const auto& [key, value] : *map) {
        text += (first ? L" " : L", ") + key + L" = " + TextOf(value);
        first = false;
    }
    return text + (first ? L"}" : L" }");
}

// Folds the members one after another into a running value, so equal records, added in the same
// order, end with equal hashes.
class Hasher {
public:
    void Mix(std::size_t v) noexcept { HashCombine(h_, v); }
    template <typename T>
    void Add(const T& value) noexcept {
        if constexpr (std::is_enum_v<T>) {
            Mix(static_cast<std::size_t>(value));
        } else {
            Mix(std::hash<T>{}(value));
        }
    }
    template <typename T>
    void Add(const std::optional<T>& value) noexcept {
        if (value) {
            Add(*value);
        } else {
            // Unset mixes a fixed number rather than nothing, so each member adds exactly one step
            // whatever its state.
            Mix(0x5bd1e995);
        }
    }
    std::size_t Value() const noexcept { return h_; }

private:
    std::size_t h_ = 0;
};

}  // namespace

// Each call makes a new shared object. As records compare lists and maps by identity, two calls
// with equal entries give records that are not equal.
Shared<TextList> MakeTextList(TextList entries) { return std::make_shared<const TextList>(std::move(entries)); }
Shared<TextMap> MakeTextMap(TextMap entries) { return std::make_shared<const TextMap>(std::move(entries)); }
Shared<FloatMap> MakeFloatMap(FloatMap entries) { return std::make_shared<const FloatMap>(std::move(entries)); }

std::wstring ShellSettings::ToString() const {
    std::wstring text = L"ShellSettings { ";
    // The flag first lives in the closure and changes after the first call, hence mutable; it
    // keeps the separator away from the first member.
    auto add = [&text, first = true](const wchar_t* name, const std::wstring& value) mutable {
        text += (first ? L"" : L", ") + std::wstring(name) + L" = " + value;
        first = false;
    };
// Covers the stored members only. The computed ones are not in the table and have to be added by
// hand below.
#define VELTRANE_TEXT(Name, Type, Omit, Converter) add(L## #Name, TextOf(values_.Name));
    VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_TEXT)
#undef VELTRANE_TEXT
    add(L"RoomsEchoCancel", TextOf(RoomsEchoCancel()));
    add(L"OcrCopyAtOnceOn", TextOf(OcrCopyAtOnceOn()));
    add(L"OcrKeepLineBreaksOn", TextOf(OcrKeepLineBreaksOn()));
    add(L"RoomsOff", TextOf(RoomsOff()));
    add(L"WinHoldSheetOn", TextOf(WinHoldSheetOn()));
    add(L"HintsOn", TextOf(HintsOn()));
    add(L"ShelfOn", TextOf(ShelfOn()));
    add(L"IslandPeeksOn", TextOf(IslandPeeksOn()));
    add(L"IslandOn", TextOf(IslandOn()));
    add(L"ClipboardHistoryOn", TextOf(ClipboardHistoryOn()));
    add(L"BrightnessKeysOn", TextOf(BrightnessKeysOn()));
    add(L"QuickLookOn", TextOf(QuickLookOn()));
    return text + L" }";
}

std::size_t ShellSettings::Hash() const noexcept {
    // Lists and maps hash by identity, as they compare.
    Hasher h;
#define VELTRANE_HASH(Name, Type, Omit, Converter) h.Add(values_.Name);
    VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_HASH)
#undef VELTRANE_HASH
    return h.Value();
}

}  // namespace Veltrane::Core::Settings
