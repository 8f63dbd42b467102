/*
 * Reads the two small text formats that describe the pack, the pins and the manifest, into records
 * that can be compared with each other. Both take the same path: the text is cut into trimmed
 * lines, a line into fields, and size and digest are checked in one shared helper. A pack's
 * manifest is then judged by comparing its record with the one ExpectedManifest builds from the
 * pins.
 */
#include "core/Rooms/RoomsPackPins.h"

#include <limits>

#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Rooms/WebAddress.h"

namespace Veltrane::Core::Rooms {
namespace {

// Splits at every single space: "a  b" has an empty middle field.
std::vector<std::wstring_view> Fields(std::wstring_view line) {
    std::vector<std::wstring_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(L' ', start);
        fields.push_back(line.substr(start, space == std::wstring_view::npos ? std::wstring_view::npos : space - start));
        // The last field is stored before the return, so an empty line gives one empty field and a
        // trailing space gives an empty last one.
        if (space == std::wstring_view::npos) return fields;
        start = space + 1;
    }
}

// A size of 0 is refused like a malformed one, so a record from here holds at least 1 byte. The
// digest is folded to upper case so that records compare with plain string equality.
std::optional<RoomsPackFile> SizeAndDigest(std::wstring_view name, std::wstring_view sizeText,
                                           std::wstring_view digest) {
    const auto size = RoomsPackText::Digits(sizeText, std::numeric_limits<std::int64_t>::max());
    if (!size || *size <= 0 || !Sha256::IsHex(digest)) return std::nullopt;
    return RoomsPackFile{std::wstring(name), *size, Strings::ToUpperInvariant(digest)};
}

}  // namespace

// The views point into the caller's text, which must outlive them.
std::vector<std::wstring_view> RoomsPackText::Lines(std::wstring_view text) {
    if (!text.empty() && text.front() == L'\uFEFF') text.remove_prefix(1);
    std::vector<std::wstring_view> lines;
    std::size_t start = 0;
    // The test allows start to equal the size: for "a\n" start becomes 2, the tail is empty and is
    // dropped, and the search that finds no line feed ends the loop.
    while (start <= text.size()) {
        const std::size_t end = text.find(L'\n', start);
        const std::wstring_view line =
            Strings::Trim(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
        if (!line.empty()) lines.push_back(line);
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::int64_t> RoomsPackText::Digits(std::wstring_view text, std::int64_t max) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        const int digit = c - L'0';
        // Tested before the multiplication, so the next value cannot pass max or overflow. With
        // max 2147483647 and value 214748364, digit 7 gives a bound of 214748364 and passes, digit
        // 8 gives 214748363 and fails. Leading zeros are accepted.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::wstring RoomsPackFile::ToString() const {
    return L"RoomsPackFile { Name = " + Name + L", Bytes = " + std::to_wstring(Bytes) + L", Sha256 = " + Sha256 + L" }";
}

// The name must match in exact case, and a doubled space makes a fifth, empty field, which fails
// the count.
std::optional<RoomsPackFile> RoomsPackManifest::File(std::wstring_view line, std::wstring_view expectedName) {
    const auto fields = Fields(line);
    if (fields.size() != 4 || fields[0] != L"file" || fields[1] != expectedName) return std::nullopt;
    return SizeAndDigest(expectedName, fields[2], fields[3]);
}

std::optional<RoomsPackManifest> RoomsPackManifest::TryParse(std::wstring_view text) {
    const auto lines = RoomsPackText::Lines(text);
    if (lines.size() != 4 || lines[0] != FormatTag) return std::nullopt;
    // The space belongs to the word, so digits must follow at once: "protocol 3" gives 3, while a
    // second space would stay in the rest and fail.
    constexpr std::wstring_view protocolWord = L"protocol ";
    if (lines[1].size() < protocolWord.size() || lines[1].substr(0, protocolWord.size()) != protocolWord)
        return std::nullopt;
    const auto protocol =
        RoomsPackText::Digits(lines[1].substr(protocolWord.size()), std::numeric_limits<std::int32_t>::max());
    if (!protocol) return std::nullopt;
    auto exe = File(lines[2], RoomsPackNames::Exe);
    auto dll = File(lines[3], RoomsPackNames::Dll);
    if (!exe || !dll) return std::nullopt;
    return RoomsPackManifest{static_cast<std::int32_t>(*protocol), std::move(*exe), std::move(*dll)};
}

std::wstring RoomsPackManifest::ToString() const {
    return L"RoomsPackManifest { Protocol = " + std::to_wstring(Protocol) + L", Exe = " + Exe.ToString() +
           L", Dll = " + Dll.ToString() + L" }";
}

std::vector<std::wstring> RoomsPackPins::Urls() const {
    std::vector<std::wstring> urls{ZipUrl};
    if (MirrorUrl) urls.push_back(*MirrorUrl);
    return urls;
}

// Compared as a whole with a parsed manifest, so both files must carry their file names here and
// not the keys of the pins.
RoomsPackManifest RoomsPackPins::ExpectedManifest() const { return RoomsPackManifest{Protocol, Exe, Dll}; }

bool RoomsPackPins::WebUrl(const std::optional<std::wstring>& text) {
    if (!text) return false;
    const auto address = WebAddress::TryParse(*text);
    return address && address->IsHttp();
}

std::optional<RoomsPackFile> RoomsPackPins::SizeHash(const Table& table, std::wstring_view key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    const auto fields = Fields(found->second);
    if (fields.size() != 2) return std::nullopt;
    return SizeAndDigest(key, fields[0], fields[1]);
}

std::optional<RoomsPackPins> RoomsPackPins::TryParse(std::wstring_view text) {
    Table table;
    for (const auto line : RoomsPackText::Lines(text)) {
        // Only the first equals sign separates, so an address may contain more of them. Spaces
        // around the sign are not trimmed and would become part of the key or the value.
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos || equals == 0) return std::nullopt;
        // A key that is already in the table rejects the whole text, so neither of two values wins
        // silently.
        if (!table.emplace(std::wstring(line.substr(0, equals)), std::wstring(line.substr(equals + 1))).second)
            return std::nullopt;
    }
    const bool hasMirror = table.contains(L"mirror");
    // A key outside the six makes the count wrong.
    if (table.size() != (hasMirror ? 6u : 5u)) return std::nullopt;

    // The count alone does not settle the keys: with "exe" missing and an unknown key in its place
    // the size is still 5, and the lookup of "exe" below rejects the text.
    const auto value = [&](std::wstring_view key) -> std::optional<std::wstring> {
        const auto found = table.find(key);
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
    const auto url = value(L"url");
    const auto mirror = value(L"mirror");
    // The mirror may be absent, but a bad one rejects the pins instead of being dropped.
    if (!WebUrl(url) || (mirror && !WebUrl(mirror))) return std::nullopt;
    const auto protocolText = value(L"protocol");
    if (!protocolText) return std::nullopt;
    const auto protocol = RoomsPackText::Digits(*protocolText, std::numeric_limits<std::int32_t>::max());
    if (!protocol) return std::nullopt;
    auto zip = SizeHash(table, L"zip");
    if (!zip) return std::nullopt;
    auto exe = SizeHash(table, L"exe");
    if (!exe) return std::nullopt;
    auto dll = SizeHash(table, L"dll");
    if (!dll) return std::nullopt;

    RoomsPackPins pins;
    pins.ZipUrl = *url;
    pins.ZipSha256 = zip->Sha256;
    pins.ZipBytes = zip->Bytes;
    pins.Protocol = static_cast<std::int32_t>(*protocol);
    pins.Exe = std::move(*exe);
    // SizeHash named the record after its key; the manifest comparison needs the file name.
    pins.Exe.Name = std::wstring(RoomsPackNames::Exe);
    pins.Dll = std::move(*dll);
    pins.Dll.Name = std::wstring(RoomsPackNames::Dll);
    pins.MirrorUrl = mirror;
    return pins;
}

std::wstring RoomsPackPins::ToString() const {
    return L"RoomsPackPins { ZipUrl = " + ZipUrl + L", ZipSha256 = " + ZipSha256 + L", ZipBytes = " +
           std::to_wstring(ZipBytes) + L", Protocol = " + std::to_wstring(Protocol) + L", Exe = " + Exe.ToString() +
           L", Dll = " + Dll.ToString() + L", MirrorUrl = " + MirrorUrl.value_or(L"") + L", Urls = [" +
           Strings::Join(Urls(), L", ") + L"], ExpectedManifest = " + ExpectedManifest().ToString() + L" }";
}

}  // namespace Veltrane::Core::Rooms
