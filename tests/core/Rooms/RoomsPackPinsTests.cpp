// The pins and the manifest of the voice rooms pack: the formats as written
// by hand, the variants that must read the same, and the texts that must
// give nothing; and the web addresses the pins accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Rooms/RoomsPackPins.h"
#include "core/Rooms/WebAddress.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Rooms;

namespace {

const std::wstring ZipHex = L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::wstring ExeHex = L"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::wstring DllHex = L"FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'F') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The shipped form: six keys in order, line feeds, a final line feed.
std::wstring ShippedPins() {
    return L"url=https://packs.example.com/rooms/pack-1.zip\n"
           L"zip=48000000 " + ZipHex + L"\n"
           L"protocol=1\n"
           L"exe=1500000 " + ExeHex + L"\n"
           L"dll=45000000 " + DllHex + L"\n"
           L"mirror=https://mirror.example.org/kestrin/pack-1.zip\n";
}

RoomsPackPins ExpectedPins() {
    RoomsPackPins pins;
    pins.ZipUrl = L"https://packs.example.com/rooms/pack-1.zip";
    pins.ZipSha256 = ZipHex;
    pins.ZipBytes = 48000000;
    pins.Protocol = 1;
    pins.Exe = {L"KestrinRooms.exe", 1500000, ExeHex};
    pins.Dll = {L"livekit_ffi.dll", 45000000, DllHex};
    pins.MirrorUrl = L"https://mirror.example.org/kestrin/pack-1.zip";
    return pins;
}

std::wstring Manifest(std::wstring protocolLine = L"protocol 1") {
    return L"kestrin-zozuve-pack 1\n" + protocolLine + L"\nfile KestrinRooms.exe 1500000 " + ExeHex +
           L"\nfile livekit_ffi.dll 45000000 " + DllHex + L"\n";
}

std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
    const auto at = text.find(from);
    if (at != std::wstring::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(RoomsPackPinsTests, TheShippedFormAndItsHarmlessVariantsReadTheSame) {
    const RoomsPackPins expected = ExpectedPins();
    const std::wstring shipped = ShippedPins();
    struct Case {
        const char* name;
        std::wstring text;
    } cases[] = {
        {"shipped", shipped},
        {"blank lines and spaces around lines", L"\n\n  " + Replace(shipped, L"protocol=1\n", L"\n\t protocol=1 \n\n")},
        {"another order",
         L"dll=45000000 " + DllHex + L"\nmirror=https://mirror.example.org/kestrin/pack-1.zip\nprotocol=1\n"
         L"url=https://packs.example.com/rooms/pack-1.zip\nexe=1500000 " + ExeHex + L"\nzip=48000000 " + ZipHex},
        {"byte-order mark", L"\uFEFF" + shipped},
        {"lower-case digests", Replace(Replace(Replace(shipped, ZipHex, Lower(ZipHex)), ExeHex, Lower(ExeHex)), DllHex,
                                       Lower(DllHex))},
    };
    for (const auto& c : cases) {
        const auto pins = RoomsPackPins::TryParse(c.text);
        ASSERT_TRUE(pins.has_value()) << c.name;
        EXPECT_EQ(*pins, expected) << c.name << ": " << WideToUtf8(pins->ToString());
    }
    // CR LF throughout.
    std::wstring crlf;
    for (const wchar_t ch : shipped) crlf += ch == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, ch);
    EXPECT_EQ(RoomsPackPins::TryParse(crlf), expected);
    // The scheme's letter case does not matter; the address is kept as written.
    const auto capitals = RoomsPackPins::TryParse(Replace(shipped, L"url=https://", L"url=HTTPS://"));
    ASSERT_TRUE(capitals.has_value());
    EXPECT_EQ(capitals->ZipUrl, L"HTTPS://packs.example.com/rooms/pack-1.zip");
}

TEST(RoomsPackPinsTests, ComputedMembersAndTheMirrorThatMayBeMissing) {
    const RoomsPackPins pins = ExpectedPins();
    EXPECT_EQ(pins.Urls(), (std::vector<std::wstring>{L"https://packs.example.com/rooms/pack-1.zip",
                                                      L"https://mirror.example.org/kestrin/pack-1.zip"}));
    EXPECT_EQ(pins.ExpectedManifest(), (RoomsPackManifest{1, pins.Exe, pins.Dll}));

    const auto withoutMirror =
        RoomsPackPins::TryParse(Replace(ShippedPins(), L"mirror=https://mirror.example.org/kestrin/pack-1.zip\n", L""));
    ASSERT_TRUE(withoutMirror.has_value());
    EXPECT_FALSE(withoutMirror->MirrorUrl.has_value());
    EXPECT_EQ(withoutMirror->Urls(), std::vector<std::wstring>{L"https://packs.example.com/rooms/pack-1.zip"});

    // Only the first equals sign splits a line.
    const auto query = RoomsPackPins::TryParse(Replace(ShippedPins(), L"pack-1.zip\nzip", L"get?name=pack&v=1\nzip"));
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->ZipUrl, L"https://packs.example.com/rooms/get?name=pack&v=1");
    // Protocol 0 reads; whether it is spoken is the store's question.
    EXPECT_EQ(RoomsPackPins::TryParse(Replace(ShippedPins(), L"protocol=1", L"protocol=0"))->Protocol, 0);
}

TEST(RoomsPackPinsTests, EveryDeviationGivesNothing) {
    const std::wstring shipped = ShippedPins();
    struct Case {
        const char* name;
        std::wstring text;
    } cases[] = {
        {"empty", L""},
        {"a duplicate key", shipped + L"protocol=1\n"},
        {"a key in another case", Replace(shipped, L"url=", L"Url=")},
        {"a key outside the table", shipped + L"size=1\n"},
        {"a line without an equals sign", shipped + L"note\n"},
        {"a line that begins with one", shipped + L"=x\n"},
        {"a space before the equals sign", Replace(shipped, L"protocol=1", L"protocol =1")},
        {"url missing", Replace(shipped, L"url=https://packs.example.com/rooms/pack-1.zip\n", L"")},
        {"two spaces between size and digest", Replace(shipped, L"zip=48000000 ", L"zip=48000000  ")},
        {"a third field", Replace(shipped, L"exe=1500000 " + ExeHex, L"exe=1500000 " + ExeHex + L" x")},
        {"size 0", Replace(shipped, L"exe=1500000", L"exe=0")},
        {"size with a plus sign", Replace(shipped, L"exe=1500000", L"exe=+1500000")},
        {"size past 64 bits", Replace(shipped, L"zip=48000000", L"zip=9223372036854775808")},
        {"digest of 63", Replace(shipped, ExeHex, ExeHex.substr(1))},
        {"digest of 65", Replace(shipped, ExeHex, ExeHex + L"0")},
        {"digest with a g", Replace(shipped, ExeHex, L"g" + ExeHex.substr(1))},
        {"protocol with a minus sign", Replace(shipped, L"protocol=1", L"protocol=-1")},
        {"protocol with a leading space", Replace(shipped, L"protocol=1", L"protocol= 1")},
        {"protocol past 32 bits", Replace(shipped, L"protocol=1", L"protocol=2147483648")},
        {"an ftp address", Replace(shipped, L"url=https://", L"url=ftp://")},
        {"a relative address", Replace(shipped, L"url=https://packs.example.com", L"url=")},
        {"a mirror with another scheme", Replace(shipped, L"mirror=https://", L"mirror=file://")},
        {"an empty mirror", Replace(shipped, L"mirror=https://mirror.example.org/kestrin/pack-1.zip", L"mirror=")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(RoomsPackPins::TryParse(c.text).has_value()) << c.name;
}

// The pins files that the configure's check (cmake/CheckRoomsPins.py) is
// tested against too: both must give each case the verdict it names, read as
// the setup reads the embedded file.
TEST(RoomsPackPinsTests, TheConfiguresCasesReadAsTheBuildCheckSays) {
    std::wstring path = Utf8ToWide(VELTRANE_SOURCE_DIR) + L"/tests/core/Rooms/pins-cases.json";
    if (path[0] == L'/') path = L"Z:" + path;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const auto cases = nlohmann::json::parse(Files::ReadAll(path)).at("cases");
    ASSERT_GE(cases.size(), 40u);
    for (const auto& c : cases) {
        const std::string name = c.at("name");
        std::string bytes;
        if (c.contains("hex")) {
            const std::string hex = c.at("hex");
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        } else {
            const std::string text = c.at("text");
            const std::string encoding = c.value("encoding", "utf-8");
            const std::wstring wide = Utf8ToWide(text);
            const auto units = [&](bool bigEndian) {
                std::string out;
                for (const wchar_t u : wide) {
                    const char low = static_cast<char>(u & 0xFF), high = static_cast<char>((u >> 8) & 0xFF);
                    out += bigEndian ? std::string{high, low} : std::string{low, high};
                }
                return out;
            };
            if (encoding == "utf-8") bytes = text;
            else if (encoding == "utf-8-bom") bytes = "\xEF\xBB\xBF" + text;
            else if (encoding == "utf-16-le") bytes = units(false);
            else if (encoding == "utf-16-le-bom") bytes = "\xFF\xFE" + units(false);
            else if (encoding == "utf-16-be-bom") bytes = "\xFE\xFF" + units(true);
            else FAIL() << name << ": unknown encoding " << encoding;
        }
        const bool pins = c.at("pins");
        EXPECT_EQ(RoomsPackPins::TryParse(DecodeWithByteOrderMark(bytes)).has_value(), pins) << name;
    }
}

TEST(RoomsPackPinsTests, ManifestReadsOnlyItsFixedForm) {
    const auto manifest = RoomsPackManifest::TryParse(Manifest());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(*manifest, ExpectedPins().ExpectedManifest());
    // Lower-case digests are kept in upper case, so they still equal the pins'.
    EXPECT_EQ(RoomsPackManifest::TryParse(Replace(Replace(Manifest(), ExeHex, Lower(ExeHex)), DllHex, Lower(DllHex))),
              ExpectedPins().ExpectedManifest());
    EXPECT_EQ(RoomsPackManifest::TryParse(L"\r\n" + Replace(Manifest(), L"\n", L"\r\n\r\n"))->Protocol, 1);
    EXPECT_EQ(RoomsPackManifest::TryParse(Manifest(L"protocol 0"))->Protocol, 0) << "the protocol check is the store's";

    struct Case {
        const char* name;
        std::wstring text;
    } refused[] = {
        {"a fifth line", Manifest() + L"extra\n"},
        {"three lines", Replace(Manifest(), L"protocol 1\n", L"")},
        {"two spaces after protocol", Manifest(L"protocol  1")},
        {"a capital P", Manifest(L"Protocol 1")},
        {"no number", Manifest(L"protocol ")},
        {"swapped file lines",
         L"kestrin-zozuve-pack 1\nprotocol 1\nfile livekit_ffi.dll 45000000 " + DllHex +
             L"\nfile KestrinRooms.exe 1500000 " + ExeHex + L"\n"},
        {"another format tag", Replace(Manifest(), L"pack 1", L"pack 2")},
        {"a file name in another case", Replace(Manifest(), L"KestrinRooms.exe", L"kestrinrooms.exe")},
        {"a file line with five fields", Replace(Manifest(), L"file KestrinRooms.exe", L"file  KestrinRooms.exe")},
        {"size 0", Replace(Manifest(), L"1500000", L"0")},
    };
    for (const auto& c : refused) EXPECT_FALSE(RoomsPackManifest::TryParse(c.text).has_value()) << c.name;

    EXPECT_EQ(RoomsPackManifest::File(L"file livekit_ffi.dll 7 " + Lower(DllHex), L"livekit_ffi.dll"),
              (RoomsPackFile{L"livekit_ffi.dll", 7, DllHex}));
    EXPECT_FALSE(RoomsPackManifest::File(L"file livekit_ffi.dll 7 " + DllHex, L"KestrinRooms.exe").has_value());
}

TEST(RoomsPackPinsTests, WebAddressesTakenApart) {
    struct Case {
        const char* text;
        std::optional<WebAddress> expected;
    } cases[] = {
        {"https://packs.example.com/rooms/pack.zip", WebAddress{L"https", L"packs.example.com", 443, L"/rooms/pack.zip"}},
        {"HTTP://127.0.0.1:8080/a.zip?x=1&y=2#top", WebAddress{L"http", L"127.0.0.1", 8080, L"/a.zip?x=1&y=2"}},
        {"http://host", WebAddress{L"http", L"host", 80, L"/"}},
        {"http://host?q", WebAddress{L"http", L"host", 80, L"/?q"}},
        {"http://user:secret@host:81/p", WebAddress{L"http", L"host", 81, L"/p"}},
        {"http://[::1]:9000/p%20q", WebAddress{L"http", L"::1", 9000, L"/p%20q"}},
        {"ftp://host/p", WebAddress{L"ftp", L"host", 0, L"/p"}},
        {"/relative/pack.zip", std::nullopt},
        {"pack.zip", std::nullopt},
        {"http:pack.zip", std::nullopt},
        {"http://", std::nullopt},
        {"http://:80/p", std::nullopt},
        {"http://host:65536/p", std::nullopt},
        {"http://host:8o/p", std::nullopt},
        {"http://ho st/p", std::nullopt},
        {"http://host/p q", std::nullopt},
        {"http://host\\p", std::nullopt},
        {"http://host/%zz", std::nullopt},
        {"1http://host/p", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WebAddress::TryParse(Utf8ToWide(c.text)), c.expected) << c.text;
    EXPECT_TRUE(RoomsPackPins::WebUrl(L"http://host/p"));
    EXPECT_FALSE(RoomsPackPins::WebUrl(L"ftp://host/p"));
    EXPECT_FALSE(RoomsPackPins::WebUrl(std::nullopt));
}
