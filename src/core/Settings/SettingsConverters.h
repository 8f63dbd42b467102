// The value converters of the settings file: how each member's value is
// read from and written to JSON.
//
// Read starts on the value's first token and returns with the whole value
// consumed (an object or array up to its end); a JSON null is handed to it
// like any other value. Write writes exactly one JSON value. The strict
// converters and the two enumeration converters for palette and grouping
// raise JsonError on a value they do not take, which makes the whole file
// unreadable; the motion and lenient converters skip such a value instead.
// Stateless: any thread may use them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Settings/JsonTokenReader.h"
#include "core/Settings/JsonWriter.h"
#include "core/Settings/ShellSettings.h"

namespace Veltrane::Core::Settings {

// Letters compared without regard to ASCII case; every other byte must match.
bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept;

// "uyum", "sabit"; anything else raises "Unknown palette mode.".
struct PaletteModeConverter {
    static Palette::PaletteMode Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, Palette::PaletteMode value);
};

// "always", "whenFull", "never"; anything else raises "Unknown grouping mode.".
struct GroupingModeConverter {
    static Shell::GroupingMode Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, Shell::GroupingMode value);
};

// "sakin", "kapali"; every other value gives Full. Never fails.
struct MotionModeConverter {
    static Animation::MotionMode Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, Animation::MotionMode value);
    static Animation::MotionMode FromText(std::string_view utf8) noexcept;
};

// Numbers whose value as a 32-bit float is finite; other members are dropped.
struct EdgeHandlesConverter {
    static Shared<FloatMap> Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const Shared<FloatMap>& value);
};

// An array's strings; other elements are dropped, a non-array leaves it unset.
struct LenientStringListConverter {
    static Shared<TextList> Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const Shared<TextList>& value);
};

// An object's string members, keys ignoring case; other members are dropped,
// a non-object leaves it unset.
struct LenientStringMapConverter {
    static Shared<TextMap> Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const Shared<TextMap>& value);
};

// The strict reader and writer of each plain member type.
template <typename T>
struct StrictConverter;

template <>
struct StrictConverter<bool> {
    static bool Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, bool value) { writer.Bool(value); }
};

template <>
struct StrictConverter<std::int32_t> {
    static std::int32_t Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, std::int32_t value) { writer.Int32(value); }
};

template <>
struct StrictConverter<OptionalBool> {
    static OptionalBool Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const OptionalBool& value);
};

template <>
struct StrictConverter<OptionalInt> {
    static OptionalInt Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const OptionalInt& value);
};

template <>
struct StrictConverter<OptionalText> {
    static OptionalText Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const OptionalText& value);
};

// Strings and null entries only.
template <>
struct StrictConverter<Shared<TextList>> {
    static Shared<TextList> Read(JsonTokenReader& reader);
    static void Write(JsonWriter& writer, const Shared<TextList>& value);
};

}  // namespace Veltrane::Core::Settings
