// The settings file's serializer: the record's member table as fixed
// metadata (JSON name, order, omit rule, converter of every member) and the
// writer and strict reader built on it.
//
// Serialize writes the compact form, members in declaration order, each
// subject to its omit rule. Parse reads the whole document or nothing: one
// JsonError for anything malformed or of the wrong kind, no partial record.
// Unknown names (matched exactly, case included) are skipped with their
// whole value; of a strict member written twice, the last one counts.
//
// The context is built once per process on first use and holds no mutable
// state afterwards: any thread may serialize or parse at the same time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Settings/JsonTokenReader.h"
#include "core/Settings/JsonWriter.h"
#include "core/Settings/ShellSettings.h"

namespace Veltrane::Core::Settings {

enum class OmitRule { Always, WhenDefault, WhenNull };

class SettingsJsonContext {
public:
    struct Member {
        std::string JsonName;
        OmitRule Omit;
        bool (*IsWritten)(const ShellSettings::Values& values);
        void (*Write)(JsonWriter& writer, const ShellSettings::Values& values);
        void (*Read)(JsonTokenReader& reader, ShellSettings::Values& values);
    };

    static const SettingsJsonContext& Instance();

    const std::vector<Member>& Members() const noexcept { return members_; }
    // The member with exactly this JSON name; null for any other name.
    const Member* Find(std::string_view jsonName) const;

    static std::string Serialize(const ShellSettings& settings);
    // The record of a document; none for the document null. Raises JsonError.
    static std::optional<ShellSettings> Parse(std::string_view utf8);

private:
    SettingsJsonContext();

    std::vector<Member> members_;
    std::unordered_map<std::string_view, std::size_t> byName_;
};

}  // namespace Veltrane::Core::Settings
