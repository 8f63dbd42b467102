/*
 * Translates hives and value types to names and back through two tables, where an entry's position
 * is the enumerator's number. The public functions only pick the table or its size for the shared
 * templates.
 */
#include "core/Tweaks/RegistryVocabulary.h"

#include <array>

namespace Veltrane::Core::Tweaks {
namespace {

// The order must follow the enumerators' numbers. A name inserted in the middle would shift the
// meaning of those after it in both directions.
constexpr std::array<std::string_view, 4> HiveNames = {"CurrentUser", "LocalMachine", "ClassesRoot", "Users"};
constexpr std::array<std::string_view, 8> TypeNames = {"Dword",  "Qword",    "String",       "ExpandString",
                                                       "Binary", "KeyValue", "StartupState", "MultiString"};

template <class E, std::size_t N>
std::optional<E> Named(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

template <class E, std::size_t N>
std::optional<E> Numbered(std::int64_t number) noexcept {
    // The range is checked at 64 bits before the cast, so 4294967296 is refused instead of being
    // narrowed to 0.
    if (number < 0 || number >= static_cast<std::int64_t>(N)) return std::nullopt;
    return static_cast<E>(number);
}

template <class E, std::size_t N>
std::wstring NameIn(const std::array<std::string_view, N>& names, E value) {
    const auto number = static_cast<std::int32_t>(value);
    // The names are plain ASCII, so widening them character by character is enough.
    if (number >= 0 && number < static_cast<std::int32_t>(N)) return {names[number].begin(), names[number].end()};
    return std::to_wstring(number);
}

}  // namespace

std::wstring NameOf(RegHive hive) { return NameIn(HiveNames, hive); }
std::wstring NameOf(RegType type) { return NameIn(TypeNames, type); }

std::optional<RegHive> RegHiveNamed(std::string_view name) noexcept { return Named<RegHive>(HiveNames, name); }
std::optional<RegType> RegTypeNamed(std::string_view name) noexcept { return Named<RegType>(TypeNames, name); }
// The counts 4 and 8 here must grow together with the tables and the enumerations.
std::optional<RegHive> RegHiveNumbered(std::int64_t number) noexcept { return Numbered<RegHive, 4>(number); }
std::optional<RegType> RegTypeNumbered(std::int64_t number) noexcept { return Numbered<RegType, 8>(number); }

}  // namespace Veltrane::Core::Tweaks
