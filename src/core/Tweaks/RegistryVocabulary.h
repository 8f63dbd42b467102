// The registry vocabulary of the journal's registry priors and of the undo:
// the hive of a key and the type of a value. The numbers are part of the
// journal format (a reader accepts a member's number as well as its name).
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Tweaks {

enum class RegHive : std::int32_t {
    CurrentUser = 0,
    LocalMachine = 1,
    ClassesRoot = 2,
    Users = 3,
};

enum class RegType : std::int32_t {
    Dword = 0,
    Qword = 1,
    String = 2,
    ExpandString = 3,
    Binary = 4,
    KeyValue = 5,
    StartupState = 6,
    MultiString = 7,
};

// The member's name ("CurrentUser"); a value outside the enumeration gives
// its number in decimal.
std::wstring NameOf(RegHive hive);
std::wstring NameOf(RegType type);
// The member of exactly that name (case included), or none.
std::optional<RegHive> RegHiveNamed(std::string_view name) noexcept;
std::optional<RegType> RegTypeNamed(std::string_view name) noexcept;
// The member of that number, or none when no member has it.
std::optional<RegHive> RegHiveNumbered(std::int64_t number) noexcept;
std::optional<RegType> RegTypeNumbered(std::int64_t number) noexcept;

}  // namespace Veltrane::Core::Tweaks
