// The voice rooms pack as the setup pins it: the embedded "rooms-pack.pins"
// text (where the archive comes from, its exact size and SHA-256, the pack
// protocol and the two program files) and the pack's own "manifest.txt",
// which repeats the protocol and the files in a fixed four-line form.
//
// Both parsers are strict and total: any deviation from the format gives
// none, never a partial record and never an error. Digests are kept in
// upper case whatever case they were written in. Plain values and pure
// functions; safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Rooms {

struct RoomsPackNames {
    static constexpr std::wstring_view Exe = L"KestrinRooms.exe";
    static constexpr std::wstring_view Dll = L"livekit_ffi.dll";
    static constexpr std::wstring_view Manifest = L"manifest.txt";
    static constexpr std::wstring_view PinsResource = L"rooms-pack.pins";
};

// One pinned file: its name (the key "zip" for the archive), exact size and
// SHA-256 as 64 upper-case hexadecimal digits.
struct RoomsPackFile {
    std::wstring Name;
    std::int64_t Bytes = 0;
    std::wstring Sha256;

    bool operator==(const RoomsPackFile&) const = default;
    std::wstring ToString() const;
};

struct RoomsPackManifest {
    static constexpr std::wstring_view FormatTag = L"kestrin-zozuve-pack 1";

    std::int32_t Protocol = 0;
    RoomsPackFile Exe;
    RoomsPackFile Dll;

    // Exactly four non-empty lines: the format tag, "protocol N" and the file
    // lines of the program and of its library, in this order.
    static std::optional<RoomsPackManifest> TryParse(std::wstring_view text);
    // "file <expected name> <size> <64 hex digits>", single spaces.
    static std::optional<RoomsPackFile> File(std::wstring_view line, std::wstring_view expectedName);

    bool operator==(const RoomsPackManifest&) const = default;
    std::wstring ToString() const;
};

struct RoomsPackPins {
    // Key-value lines as read, keys compared exactly.
    using Table = std::map<std::wstring, std::wstring, std::less<>>;

    std::wstring ZipUrl;
    std::wstring ZipSha256;
    std::int64_t ZipBytes = 0;
    std::int32_t Protocol = 0;
    RoomsPackFile Exe;
    RoomsPackFile Dll;
    std::optional<std::wstring> MirrorUrl;

    // The primary address, then the mirror when there is one: the order of the download's tries.
    std::vector<std::wstring> Urls() const;
    // What a genuine pack's "manifest.txt" parses to.
    RoomsPackManifest ExpectedManifest() const;

    // Lines of "key=value" with the keys url, zip, protocol, exe, dll and
    // optionally mirror, each once, in any order.
    static std::optional<RoomsPackPins> TryParse(std::wstring_view text);
    // An absolute http or https address.
    static bool WebUrl(const std::optional<std::wstring>& text);
    // The key's "size digest" value as a file named by the key.
    static std::optional<RoomsPackFile> SizeHash(const Table& table, std::wstring_view key);

    bool operator==(const RoomsPackPins&) const = default;
    std::wstring ToString() const;
};

// The pure text rules the two formats share.
struct RoomsPackText {
    // The text split at line feeds, each line trimmed of white space, empty
    // lines dropped. A leading byte-order mark is skipped.
    static std::vector<std::wstring_view> Lines(std::wstring_view text);
    // One or more ASCII digits and nothing else, within the range.
    static std::optional<std::int64_t> Digits(std::wstring_view text, std::int64_t max);
};

}  // namespace Veltrane::Core::Rooms
