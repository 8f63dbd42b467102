// The journal's line format: one compact JSON object per entry, "$kind" with
// the kind's discriminator first, then the kind's members in their order,
// then "Id" and "At". Every other program of the product writes and reads
// the same lines, so both directions are exact:
//
// - Writing never fails: an absent value is written as null, a GUID in lower
//   case with hyphens, a time as "2025-03-07T09:05:01.5+03:00" (the fraction
//   only when not zero), a registry hive or type by its name, and texts with
//   the journal's escaping (JournalJsonWriter).
// - Reading is strict: one JSON object and nothing after it but white space;
//   "$kind" must come first and name a known kind in its exact case; members
//   are matched by exact name (others are skipped with their values) and take
//   their defaults when missing; a value of the wrong type or range, a member
//   named twice, or nesting deeper than any entry needs makes the line no
//   entry. A line is never guessed at.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Journal {

class JournalJsonContext {
public:
    // The line in UTF-8 (plain ASCII in fact), without its line feed.
    static std::string Serialize(const JournalEntry& entry);

    // The entry the UTF-8 line holds, or none when the line is the JSON
    // literal null. Raises InvalidDataError when the text is not valid JSON of
    // an entry's shape (a syntax error, a value of the wrong type or range, an
    // unknown "$kind", a root that is not an object), and NotSupportedError
    // when the object carries no "$kind" as its first member.
    static std::optional<JournalEntry> Deserialize(std::string_view line);

    // The entry the UTF-8 line holds, or none when it holds none: every line
    // that Deserialize refuses or reads as null. The lines other programs
    // write, of kinds this program does not know, are told by their first
    // member alone, with no parse of the rest and no exception.
    static std::optional<JournalEntry> TryDeserialize(std::string_view line);
};

}  // namespace Veltrane::Core::Journal
