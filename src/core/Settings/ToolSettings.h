// A light, tolerant reader of the settings file for callers that need a few
// members early and must never be stopped by a damaged file (the UI-language
// start-up reads the saved language through it).
//
// Read takes ten members by their exact JSON names, in file order (of two
// with one name the later one counts when its value has the right kind), and
// ignores everything else: a member of the wrong kind is ignored on its own,
// other members are never examined, and nothing after the top-level object's
// closing brace is read. One leading byte-order mark is accepted. Anything it
// cannot read (no file, a locked file, malformed JSON, a comment, a trailing
// comma, nesting deeper than 64 levels, no top-level object) gives the
// default record. It logs nothing and never changes the file.
//
// Stateless: any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Animation/MotionMode.h"
#include "core/Settings/JsonTokenReader.h"
#include "core/Settings/ShellSettings.h"

namespace Veltrane::Core::Settings {

class ToolSettings {
public:
    static constexpr int MaxDepth = 64;

    // Only Language, OcrLanguage, MotionMode, OledMode, OcrCopyAtOnce,
    // OcrKeepLineBreaks, OcrTurkishHintSeen, DiskMapRemember, DiskMapOldDays
    // and DiskMapDupMinMb can differ from the default record.
    static ShellSettings Read(std::wstring_view path);
    // The record of the file's bytes, by the same rules.
    static ShellSettings ReadBytes(std::string_view bytes);

    // The bytes without one leading UTF-8 byte-order mark (EF BB BF).
    static std::string_view WithoutBom(std::string_view bytes) noexcept;
    // true or false; none for any other kind.
    static std::optional<bool> Flag(const JsonToken& value) noexcept;
    // A whole number without fraction or exponent in the signed 32-bit range.
    static std::optional<std::int32_t> Number(const JsonToken& value) noexcept;
    // "sakin" gives Calm, "kapali" Off (ASCII letters in any case); else Full.
    static Animation::MotionMode Motion(std::string_view utf8) noexcept;
};

}  // namespace Veltrane::Core::Settings
