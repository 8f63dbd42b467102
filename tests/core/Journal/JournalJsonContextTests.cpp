/*
 * Checks the JSON line of a journal entry in both directions. GoldenLines pairs an entry of every
 * kind with a line written by hand; one test serializes the entries and compares the text, another
 * reads the lines and compares the values through SameValues. Tables of single lines then mark the
 * border between what a reader accepts and what it refuses, and which of two errors it throws.
 * TryDeserialize is held against Deserialize throughout: it has to give an entry for the same
 * lines and nothing where the other throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Journal/JournalJsonContext.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using Tweaks::RegHive;
using Tweaks::RegType;
using Tweaks::SpiSet;

namespace {

// For well-formed literals only: the parse result is dereferenced without a check, so a mistyped
// GUID would break the tests while their constants are set up.
Guid G(const wchar_t* text) { return *Guid::ParseHyphenated(text); }
// The hour is the local one, the offset is in minutes and the fraction counts ten-millionths of a
// second. T(10, 5000000, 180) is written as 10:00:00.5+03:00, and an offset of -345 as -05:45,
// five hours and 45 minutes.
DateTimeOffset T(int hour, int fraction, int offset) {
    return DateTimeOffset::FromCivil({2025, 3, 7, hour, 0, 0, fraction}, offset);
}
// The bytes within each group differ, so a GUID whose bytes were swapped while writing or reading
// would not match its text. Two different Ids also reveal members that were mixed up, such as
// Before and Id.
const Guid Id1 = G(L"0123abcd-4567-89ef-0123-456789abcdef");
const Guid Id2 = G(L"fedcba98-7654-3210-fedc-ba9876543210");
const DateTimeOffset At = T(10, 0, 180);

struct Golden {
    const char* name;
    JournalEntry entry;
    std::string line;  // written out by hand, not produced by the code under test
};

// The lines fix the format that stored journals depend on, so a change that breaks one also
// changes how existing files are read. $kind comes first, then the kind's own members in a fixed
// order, then Id and At. Nothing is left out: an unset text or list is written as null, a Boolean
// as false and a number as 0. A null list and an empty one stay different, as SendToFiles shows
// with [].
std::vector<Golden> GoldenLines() {
    return {
        {"TaskbarAutoHideSet", TaskbarAutoHideSet{.PreviousState = 4294967295u, .Id = Id1, .At = At},
         R"({"$kind":"taskbarAutoHideSet","PreviousState":4294967295,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"TaskbarHidden", TaskbarHidden{.Id = Id1, .At = T(10, 5000000, 180)},
         R"({"$kind":"taskbarHidden","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00.5+03:00"})"},
        {"TaskbandRedirected", TaskbandRedirected{.OriginalHwnd = INT64_MIN, .Id = Id1, .At = T(7, 0, 0)},
         R"({"$kind":"taskbandRedirected","OriginalHwnd":-9223372036854775808,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T07:00:00+00:00"})"},
        {"TrayIconDemoted",
         TrayIconDemoted{.SubKey = L"Tray\\Icon 1", .PreviousIsPromoted = -1, .Id = Id1, .At = T(4, 1234567, -345)},
         R"({"$kind":"trayIconDemoted","SubKey":"Tray\\Icon 1","ExecutablePath":null,"PreviousIsPromoted":-1,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T04:00:00.1234567-05:45"})"},
        {"PackageIdentityRegistered",
         PackageIdentityRegistered{.PackageName = L"Morvik.Kestrin", .Publisher = L"CN=Morvik", .Id = Id1, .At = At},
         R"({"$kind":"packageIdentityRegistered","PackageName":"Morvik.Kestrin","Publisher":"CN=Morvik","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"DisplayConfigChanged",
         DisplayConfigChanged{.Change = L"a+b",
                              .Paths = L"AAAA",
                              .PathCount = 1,
                              .Modes = L"BBBB",
                              .ModeCount = 2,
                              .PathSize = 72,
                              .ModeSize = 64,
                              .Adapters = MakeList<std::optional<DisplayAdapterRef>>(
                                  {DisplayAdapterRef{-5, L"\\\\?\\PCI#1"}, std::nullopt}),
                              .Confirmed = true,
                              .Count = 3,
                              .Id = Id1,
                              .At = T(10, 1200000, 180)},
         R"({"$kind":"displayConfigChanged","Change":"a\u002Bb","Paths":"AAAA","PathCount":1,"Modes":"BBBB","ModeCount":2,"PathSize":72,"ModeSize":64,"Adapters":[{"Luid":-5,"DevicePath":"\\\\?\\PCI#1"},null],"Confirmed":true,"Count":3,"Topology":false,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00.12+03:00"})"},
        {"InstallFolderCreated",
         InstallFolderCreated{.Path = L"C:\\Users\\\u015Fule\\AppData\\Local\\Programs\\Kestrin", .Id = Id1, .At = At},
         R"({"$kind":"installFolderCreated","Path":"C:\\Users\\\u015Fule\\AppData\\Local\\Programs\\Kestrin","Adopted":false,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"UninstallEntryRegistered",
         UninstallEntryRegistered{
             .KeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin", .Id = Id2, .At = At},
         R"({"$kind":"uninstallEntryRegistered","KeyPath":"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin","Id":"fedcba98-7654-3210-fedc-ba9876543210","At":"2025-03-07T10:00:00+03:00"})"},
        {"ShortcutCreated",
         ShortcutCreated{.Path = L"C:\\Start\\Kestrin.lnk", .PreviousBase64 = L"TA+/Ag==", .Id = Id1, .At = At},
         R"({"$kind":"shortcutCreated","Path":"C:\\Start\\Kestrin.lnk","PreviousBase64":"TA\u002B/Ag==","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"AutostartRegistered",
         AutostartRegistered{.RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             .ValueName = L"Kestrin",
                             .PreviousCommand = L"\"C:\\Old\\app.exe\" --autostart",
                             .PreviousApprovedHex = L"0200000000000000",
                             .Id = Id1,
                             .At = At},
         R"({"$kind":"autostartRegistered","RunKey":"Software\\Microsoft\\Windows\\CurrentVersion\\Run","ValueName":"Kestrin","PreviousCommand":"\u0022C:\\Old\\app.exe\u0022 --autostart","ApprovedKey":null,"PreviousApprovedHex":"0200000000000000","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"CertificateTrusted",
         CertificateTrusted{.StoreLocation = L"CurrentUser",
                            .StoreName = L"TrustedPeople",
                            .Subject = L"CN=Morvik",
                            .Thumbprint = L"AB12",
                            .PendingVerification = true,
                            .Id = Id1,
                            .At = T(7, 0, 0)},
         R"({"$kind":"certificateTrusted","StoreLocation":"CurrentUser","StoreName":"TrustedPeople","Subject":"CN=Morvik","Thumbprint":"AB12","PendingVerification":true,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T07:00:00+00:00"})"},
        {"TweakApplied",
         TweakApplied{.TweakId = L"visual.anim",
                      .Title = L"Animations <off> & 'fast'",
                      .Group = Id2,
                      .Registry = MakeList<std::optional<RegistryPrior>>(
                          {RegistryPrior{RegHive::ClassesRoot, L"x", std::nullopt, std::nullopt, L"1", std::nullopt},
                           RegistryPrior{RegHive::Users, L"y", L"v", RegType::MultiString, std::nullopt, L"k"}}),
                      .Power = MakeList<std::optional<PowerPrior>>(
                          {PowerPrior{Id1, Id2, 4294967295u, std::nullopt, std::nullopt}}),
                      .Id = Id1,
                      .At = At},
         R"({"$kind":"tweakApplied","TweakId":"visual.anim","Title":"Animations \u003Coff\u003E \u0026 \u0027fast\u0027","Group":"fedcba98-7654-3210-fedc-ba9876543210","GroupName":null,"Registry":[{"Hive":"ClassesRoot","Path":"x","Name":null,"Type":null,"Data":"1","CreatedKey":null},{"Hive":"Users","Path":"y","Name":"v","Type":"MultiString","Data":null,"CreatedKey":"k"}],"Power":[{"Subgroup":"0123abcd-4567-89ef-0123-456789abcdef","Setting":"fedcba98-7654-3210-fedc-ba9876543210","Ac":4294967295,"Dc":null,"Scheme":null}],"Elevated":false,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"IndexServiceInstalled",
         IndexServiceInstalled{.OwnerSid = L"S-1-5-21-0-0-0-1000", .ExeSha256 = L"ABCDEF", .Id = Id1, .At = T(7, 0, 0)},
         R"({"$kind":"indexServiceInstalled","OwnerSid":"S-1-5-21-0-0-0-1000","ExeSha256":"ABCDEF","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T07:00:00+00:00"})"},
        {"ExplorerVerbsRegistered",
         ExplorerVerbsRegistered{.ClassesRoot = L"Software\\Classes",
                                 .Keys = MakeList<Text>({L"*\\shell\\Kestrin - Open", std::nullopt}),
                                 .SendToFiles = MakeList<Text>({}),
                                 .ExePath = L"C:\\K\\Kestrin.exe",
                                 .Id = Id1,
                                 .At = At},
         R"({"$kind":"explorerVerbsRegistered","ClassesRoot":"Software\\Classes","Keys":["*\\shell\\Kestrin - Open",null],"SendToDir":null,"SendToFiles":[],"ExePath":"C:\\K\\Kestrin.exe","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"PowerSchemeSwitched", PowerSchemeSwitched{.Before = Id2, .Set = Guid(), .Id = Id1, .At = At},
         R"({"$kind":"powerSchemeSwitched","Before":"fedcba98-7654-3210-fedc-ba9876543210","Set":"00000000-0000-0000-0000-000000000000","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"GpuPreferenceSet",
         GpuPreferenceSet{.KeyPath = L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                          .ExePath = L"C:\\K\\Kestrin.exe",
                          .AppliedValue = L"GpuPreference=2;",
                          .Id = Id1,
                          .At = At},
         R"({"$kind":"gpuPreferenceSet","KeyPath":"Software\\Microsoft\\DirectX\\UserGpuPreferences","ExePath":"C:\\K\\Kestrin.exe","PreviousValue":null,"AppliedValue":"GpuPreference=2;","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"PowerModeSet", PowerModeSet{.PreviousAcMode = Id1, .AppliedAcMode = Id2, .Id = Id1, .At = At},
         R"({"$kind":"powerModeSet","PreviousAcMode":"0123abcd-4567-89ef-0123-456789abcdef","AppliedAcMode":"fedcba98-7654-3210-fedc-ba9876543210","Group":null,"GroupName":null,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"HkcuValueSet",
         HkcuValueSet{.KeyPath = L"Software\\Kestrin",
                      .Name = L"Tab\tLine\nEnd\r",
                      .PreviousData = L"\b\f\x01\x7F",
                      .AppliedData = L"\U0001F600",
                      .Thing = L"`grave`",
                      .Id = Id1,
                      .At = At},
         R"({"$kind":"hkcuValueSet","KeyPath":"Software\\Kestrin","Name":"Tab\tLine\nEnd\r","PreviousData":"\b\f\u0001\u007F","AppliedData":"\uD83D\uDE00","Thing":"\u0060grave\u0060","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"CleanupDone", CleanupDone{.Item = L"RecycleBin", .Bytes = -1, .Files = 2147483647, .Id = Id1, .At = At},
         R"({"$kind":"cleanupDone","Item":"RecycleBin","Bytes":-1,"Files":2147483647,"Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
        {"SpiSet",
         SpiSet{.TweakId = L"spi.menu",
                .Title = L"\u00f6",
                .SetAction = 4098,
                .Applied = 1,
                .Group = Id2,
                .GroupName = L"G\u00f6r\u00fcn\u00fcm",
                .Id = Id1,
                .At = At},
         R"({"$kind":"spiSet","TweakId":"spi.menu","Title":"\u00F6","SetAction":4098,"Previous":0,"Applied":1,"Group":"fedcba98-7654-3210-fedc-ba9876543210","GroupName":"G\u00F6r\u00FCn\u00FCm","Id":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})"},
    };
}

// Equality with lists compared element by element (entries compare lists by identity).
template <class T>
bool SameElements(const List<T>& a, const List<T>& b) {
    // Two null lists are equal, but a null list and an empty one are not, since the format writes
    // them differently. The test also keeps the line below from dereferencing null.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// A list read from a line is a new object, so plain equality would call it different even when its
// elements match. Each kind that holds lists needs a branch here. A new kind with a list and no
// branch would end at the plain comparison on the last line and fail although its values are
// right.
bool SameValues(const JournalEntry& a, const JournalEntry& b) {
    // The branches below look up b as the same type as a and dereference the result at once, which
    // is valid only after this check.
    if (a.Kind().index() != b.Kind().index()) return false;
    if (const auto* x = a.As<DisplayConfigChanged>()) {
        // A copy, because its lists are about to be replaced.
        auto y = *b.As<DisplayConfigChanged>();
        if (!SameElements(x->Adapters, y.Adapters)) return false;
        // The elements have just been found equal. Giving the copy the other entry's list makes
        // the lists identical as objects, so the comparison below decides on the remaining members
        // alone. The two branches after this one work the same way with two lists each.
        y.Adapters = x->Adapters;
        return *x == y;
    }
    if (const auto* x = a.As<TweakApplied>()) {
        auto y = *b.As<TweakApplied>();
        if (!SameElements(x->Registry, y.Registry) || !SameElements(x->Power, y.Power)) return false;
        y.Registry = x->Registry, y.Power = x->Power;
        return *x == y;
    }
    if (const auto* x = a.As<ExplorerVerbsRegistered>()) {
        auto y = *b.As<ExplorerVerbsRegistered>();
        if (!SameElements(x->Keys, y.Keys) || !SameElements(x->SendToFiles, y.SendToFiles)) return false;
        y.Keys = x->Keys, y.SendToFiles = x->SendToFiles;
        return *x == y;
    }
    // What arrives here holds no list, so the entry's own equality is enough.
    return a == b;
}

}  // namespace

TEST(JournalJsonContextTests, EveryKindIsWrittenAsItsGoldenLine) {
    const auto goldens = GoldenLines();
    // Fails as soon as a kind is added to the variant without a golden line, so that no kind's
    // format goes unchecked.
    ASSERT_EQ(goldens.size(), std::variant_size_v<EntryVariant>);
    std::set<std::size_t> kinds;
    for (const auto& g : goldens) {
        // The count alone would also be right with one kind listed twice and another forgotten. As
        // many different indexes as lines, and as many lines as kinds, means that each kind has
        // exactly one.
        kinds.insert(g.entry.Kind().index());
        EXPECT_EQ(JournalJsonContext::Serialize(g.entry), g.line) << g.name;
    }
    EXPECT_EQ(kinds.size(), goldens.size()) << "one golden line per kind";
}

TEST(JournalJsonContextTests, EveryKindReadsBackToTheSameValues) {
    for (const auto& g : GoldenLines()) {
        // Reads the line written by hand and not what Serialize produced. An error made the same
        // way in writing and reading would cancel out in a round trip, but not here.
        const auto read = JournalJsonContext::Deserialize(g.line);
        ASSERT_TRUE(read) << g.name;
        EXPECT_TRUE(SameValues(*read, g.entry)) << g.name << ": " << WideToUtf8(read->ToString());
        EXPECT_EQ(read->TypeName(), g.entry.TypeName()) << g.name;
        // 10:00 at +03:00 and 07:00 at +00:00 are the same instant. Offset and ticks are compared
        // separately so that the result does not depend on how the equality of two times treats
        // the offset.
        EXPECT_EQ(read->At().OffsetMinutes(), g.entry.At().OffsetMinutes()) << g.name;
        EXPECT_EQ(read->At().ClockTicks(), g.entry.At().ClockTicks()) << g.name;
    }
}

TEST(JournalJsonContextTests, DefaultValuesRoundTrip) {
    // Every kind made with nothing set: null texts and lists, zeros, the zero GUID, the earliest time.
    const auto check = [](const JournalEntry& entry) {
        const std::string line = JournalJsonContext::Serialize(entry);
        const auto read = JournalJsonContext::Deserialize(line);
        ASSERT_TRUE(read) << line;
        EXPECT_TRUE(SameValues(*read, entry)) << line;
        // Also pins the order: Id and At have to be neighbours, with the closing brace right
        // behind them. The zero GUID and the earliest time are written out in full and not skipped
        // as defaults.
        EXPECT_NE(line.find(R"("Id":"00000000-0000-0000-0000-000000000000","At":"0001-01-01T00:00:00+00:00"})"),
                  std::string::npos)
            << line;
    };
    // Calls check once for each alternative of the variant, with an entry made from nothing. The
    // index sequence comes from the variant's size, so a new kind is covered without a change
    // here. The ASSERT inside check leaves only that call, so one failing kind does not hide the
    // ones after it.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (check(JournalEntry(std::variant_alternative_t<I, EntryVariant>{})), ...);
    }
    (std::make_index_sequence<std::variant_size_v<EntryVariant>>{});
}

TEST(JournalJsonContextTests, TextsWithEveryCharacterClassRoundTrip) {
    std::wstring all;
    // Runs from 1 to 0x2FF: control characters, the quote and the backslash, the rest of ASCII,
    // and letters beyond it. Zero is left out.
    for (wchar_t c = 1; c < 0x300; ++c) all.push_back(c);
    // Adds characters that are easily lost: the replacement character itself, the byte-order mark
    // as part of a text, the highest code point as a surrogate pair, and two letters above the
    // range of the loop.
    all += L"\uFFFD\uFEFF\U0010FFFF\u015F\u0131";
    const JournalEntry entry = HkcuValueSet{.Name = all, .Id = Id1, .At = At};
    const std::string line = JournalJsonContext::Serialize(entry);
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " written raw";
    EXPECT_EQ(JournalJsonContext::Deserialize(line)->As<HkcuValueSet>()->Name, all);
    // A lone surrogate has no form a reader takes back; it is written as the replacement character.
    const JournalEntry lone = HkcuValueSet{.Name = std::wstring(L"a\xD800z"), .Id = Id1, .At = At};
    // The lone D800 does not come back as it was, so this text is no round trip. What counts is
    // that the line is valid and that its neighbours a and z survive.
    const std::string loneLine = JournalJsonContext::Serialize(lone);
    EXPECT_NE(loneLine.find(R"("Name":"a\uFFFDz")"), std::string::npos) << loneLine;
    EXPECT_EQ(JournalJsonContext::Deserialize(loneLine)->As<HkcuValueSet>()->Name, L"a\uFFFDz");
}

TEST(JournalJsonContextTests, ReadingToleratesWhatTheFormatAllows) {
    const std::string id = "0123abcd-4567-89ef-0123-456789abcdef";
    // Each case is a line that Serialize would not write in this form but a reader has to accept,
    // with a check of the values it gives. Member names count only in their exact case: "path" is
    // skipped like any unknown member and Path stays null. A $kind deep inside a skipped member is
    // no second kind. Hives and types are written by name but may also be read by number.
    struct Case {
        const char* name;
        std::string line;
        std::function<void(const JournalEntry&)> check;
    } cases[] = {
        {"upper-case GUID", R"({"$kind":"taskbarHidden","Id":"0123ABCD-4567-89EF-0123-456789ABCDEF"})",
         [&](const JournalEntry& e) { EXPECT_EQ(e.Id(), Id1); }},
        {"lower-case member name is skipped", R"({"$kind":"installFolderCreated","path":"C:\\x","Id":")" + id + R"("})",
         [](const JournalEntry& e) { EXPECT_EQ(e.As<InstallFolderCreated>()->Path, std::nullopt); }},
        {"unknown member with nested values is skipped",
         R"({"$kind":"installFolderCreated","Extra":{"a":[1,{"b":null}],"$kind":"x"},"Path":"C:\\x"})",
         [](const JournalEntry& e) { EXPECT_EQ(e.As<InstallFolderCreated>()->Path, L"C:\\x"); }},
        {"missing defaults", R"({"$kind":"certificateTrusted"})",
         [](const JournalEntry& e) {
             // Only the kind is given. Each missing member takes the value a new entry has: false,
             // null, the zero GUID and the earliest time. A missing member is thus allowed where
             // an explicit null is not, as the refused lines for Id and Bytes show.
             const auto* c = e.As<CertificateTrusted>();
             EXPECT_FALSE(c->PendingVerification);
             EXPECT_EQ(c->Subject, std::nullopt);
             EXPECT_EQ(e.Id(), Guid());
             EXPECT_EQ(e.At(), DateTimeOffset());
         }},
        {"Adopted missing is false", R"({"$kind":"installFolderCreated","Path":"p"})",
         [](const JournalEntry& e) { EXPECT_FALSE(e.As<InstallFolderCreated>()->Adopted); }},
        {"members in another order", R"({"$kind":"cleanupDone","Files":2,"At":"2025-03-07T10:00:00+03:00","Bytes":5})",
         [](const JournalEntry& e) {
             // Files stands before At and Bytes here. Only $kind is tied to its place; the other
             // members are found by name.
             EXPECT_EQ(e.As<CleanupDone>()->Bytes, 5);
             EXPECT_EQ(e.As<CleanupDone>()->Files, 2);
             EXPECT_EQ(e.At(), At);
         }},
        {"white space between tokens and after", " { \"$kind\" : \"taskbarHidden\" , \"Id\" : \"" + id + "\" }\t ",
         [&](const JournalEntry& e) { EXPECT_EQ(e.Id(), Id1); }},
        {"every escape of the standard", R"({"$kind":"hkcuValueSet","Name":"\"\/\u00e9\ud83d\ude00\\"})",
         [](const JournalEntry& e) { EXPECT_EQ(e.As<HkcuValueSet>()->Name, L"\"/\u00e9\U0001F600\\"); }},
        {"registry hive and type by number", R"({"$kind":"tweakApplied","Registry":[{"Hive":1,"Type":7}]})",
         [](const JournalEntry& e) {
             // The list holds optional records, so this takes the first element and then the
             // record in it. Hive 1 and type 7 have to come out as the same values their names
             // give.
             const auto& prior = *Elements(e.As<TweakApplied>()->Registry)[0];
             EXPECT_EQ(prior.Hive, RegHive::LocalMachine);
             EXPECT_EQ(prior.Type, RegType::MultiString);
         }},
        {"seven fraction digits with trailing zeros",
         R"({"$kind":"taskbarHidden","At":"2025-03-07T10:00:00.5000000+03:00"})",
         [](const JournalEntry& e) { EXPECT_EQ(e.At(), T(10, 5000000, 180)); }},
        {"minus zero is zero", R"({"$kind":"cleanupDone","Files":-0})",
         [](const JournalEntry& e) { EXPECT_EQ(e.As<CleanupDone>()->Files, 0); }},
    };
    for (const auto& c : cases) {
        std::optional<JournalEntry> entry;
        // An exception is turned into a failure that names its case, and the loop goes on, so one
        // refused line does not hide the results of the rest.
        try {
            entry = JournalJsonContext::Deserialize(c.line);
        } catch (const Error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        ASSERT_TRUE(entry) << c.name;
        SCOPED_TRACE(c.name);
        c.check(*entry);
    }
    // The word null is valid and means no entry. It gives an empty result, while every line in the
    // next test throws.
    EXPECT_EQ(JournalJsonContext::Deserialize("null"), std::nullopt);
    EXPECT_EQ(JournalJsonContext::Deserialize(" null "), std::nullopt);
}

TEST(JournalJsonContextTests, LinesThatAreNoEntryAreRefused) {
    // The two values stand for the two errors. Shape expects InvalidDataError: broken JSON, an
    // unknown kind, or a member that does not fit. NoKind expects NotSupportedError: a sound
    // object whose first member is not $kind, which covers the empty object and one with $kind in
    // second place.
    enum Sort { Shape, NoKind };
    // Many of the lines lie one step beyond a value that is accepted elsewhere. 2147483647 is a
    // golden value for Files and 2147483648 is refused; 4294967295 is fine for PreviousState and
    // 4294967296 is not; seven fraction digits pass and eight do not. Numbers have to be plain
    // integers, so 1.0 and 1e3 fail although their values are whole. Invalid UTF-8 is refused
    // here, whereas the store reads such a byte in an entry as U+FFFD.
    struct Case {
        const char* name;
        std::string line;
        Sort sort;
    } cases[] = {
        {"empty", "", Shape},
        {"array", "[]", Shape},
        {"number", "5", Shape},
        {"string", R"("taskbarHidden")", Shape},
        {"syntax error", R"({"$kind":"taskbarHidden",)", Shape},
        {"trailing comma", R"({"$kind":"taskbarHidden",})", Shape},
        {"comment", R"({"$kind":"taskbarHidden"/*x*/})", Shape},
        {"second value", R"({"$kind":"taskbarHidden"}{})", Shape},
        {"byte-order mark", "\xEF\xBB\xBF{\"$kind\":\"taskbarHidden\"}", Shape},
        {"invalid UTF-8", "{\"$kind\":\"hkcuValueSet\",\"Name\":\"\xC3\x28\"}", Shape},
        {"NUL, then a second object", std::string(R"({"$kind":"taskbarHidden"})") + '\0' + "{}", Shape},
        {"entry, then NUL and more", std::string(R"({"$kind":"taskbarHidden"})") + '\0' + "junk", Shape},
        {"kind in other case", R"({"$kind":"InstallFolderCreated"})", Shape},
        {"unknown kind", R"({"$kind":"futureKind","Id":"0123abcd-4567-89ef-0123-456789abcdef"})", Shape},
        {"kind not a string", R"({"$kind":7})", Shape},
        {"kind twice", R"({"$kind":"taskbarHidden","$kind":"cleanupDone"})", Shape},
        {"member twice", R"({"$kind":"cleanupDone","Files":1,"Files":2})", Shape},
        {"GUID in braces", R"({"$kind":"taskbarHidden","Id":"{0123abcd-4567-89ef-0123-456789abcdef}"})", Shape},
        {"GUID without hyphens", R"({"$kind":"taskbarHidden","Id":"0123abcd456789ef0123456789abcdef"})", Shape},
        {"GUID null", R"({"$kind":"taskbarHidden","Id":null})", Shape},
        {"time with Z", R"({"$kind":"taskbarHidden","At":"2025-03-07T10:00:00Z"})", Shape},
        {"time without offset", R"({"$kind":"taskbarHidden","At":"2025-03-07T10:00:00"})", Shape},
        {"time of a day that does not exist", R"({"$kind":"taskbarHidden","At":"2025-02-29T10:00:00+00:00"})", Shape},
        {"time with eight fraction digits", R"({"$kind":"taskbarHidden","At":"2025-03-07T10:00:00.12345678+00:00"})",
         Shape},
        {"number as string", R"({"$kind":"cleanupDone","Files":"2"})", Shape},
        {"number with fraction", R"({"$kind":"cleanupDone","Files":1.0})", Shape},
        {"number with exponent", R"({"$kind":"cleanupDone","Files":1e3})", Shape},
        {"number above Int32", R"({"$kind":"cleanupDone","Files":2147483648})", Shape},
        {"number below Int32", R"({"$kind":"cleanupDone","Files":-2147483649})", Shape},
        {"negative UInt32", R"({"$kind":"taskbarAutoHideSet","PreviousState":-1})", Shape},
        {"number above UInt32", R"({"$kind":"taskbarAutoHideSet","PreviousState":4294967296})", Shape},
        {"number above Int64", R"({"$kind":"cleanupDone","Bytes":9223372036854775808})", Shape},
        {"null number", R"({"$kind":"cleanupDone","Bytes":null})", Shape},
        {"Boolean as number", R"({"$kind":"installFolderCreated","Adopted":1})", Shape},
        {"Boolean as string", R"({"$kind":"installFolderCreated","Adopted":"true"})", Shape},
        {"null Boolean", R"({"$kind":"installFolderCreated","Adopted":null})", Shape},
        {"text as number", R"({"$kind":"installFolderCreated","Path":5})", Shape},
        {"list as object", R"({"$kind":"explorerVerbsRegistered","Keys":{}})", Shape},
        {"list element of wrong type", R"({"$kind":"explorerVerbsRegistered","Keys":["a",1]})", Shape},
        {"record as array", R"({"$kind":"displayConfigChanged","Adapters":[[]]})", Shape},
        {"hive name in other case", R"({"$kind":"tweakApplied","Registry":[{"Hive":"currentUser"}]})", Shape},
        {"hive number out of range", R"({"$kind":"tweakApplied","Registry":[{"Hive":4}]})", Shape},
        {"null hive", R"({"$kind":"tweakApplied","Registry":[{"Hive":null}]})", Shape},
        {"too deep", R"({"$kind":"taskbarHidden","X":)" + std::string(40, '[') + std::string(40, ']') + "}", Shape},
        {"empty object", "{}", NoKind},
        {"kind second", R"({"Id":"0123abcd-4567-89ef-0123-456789abcdef","$kind":"taskbarHidden"})", NoKind},
    };
    for (const auto& c : cases) {
        try {
            // Any return is a failure, also an empty one, since only the word null may give that.
            // The message shows what the line was taken for.
            const auto entry = JournalJsonContext::Deserialize(c.line);
            ADD_FAILURE() << c.name << ": read as " << (entry ? WideToUtf8(entry->ToString()) : "null");
        } catch (const InvalidDataError&) {
            // Checks which of the two errors came, not just that one did. An exception of another
            // type is not caught here and fails the test as a whole.
            EXPECT_EQ(c.sort, Shape) << c.name;
        } catch (const NotSupportedError&) {
            EXPECT_EQ(c.sort, NoKind) << c.name;
        }
        // The same lines once more through the call that does not throw. It has to answer both
        // kinds of error with an empty result.
        EXPECT_EQ(JournalJsonContext::TryDeserialize(c.line), std::nullopt) << c.name;
    }
}

// TryDeserialize tells most lines that hold no entry from their start alone:
// it must answer what the full read answers, however the start is written.
TEST(JournalJsonContextTests, TryDeserializeAnswersWhatTheFullReadAnswers) {
    const std::string id = R"("Id":"0123abcd-4567-89ef-0123-456789abcdef")";
    std::vector<std::pair<std::string, std::string>> lines = {
        {"white space of every kind before each token", " \t\r {\n \"$kind\"\t:\r \"taskbarHidden\" ," + id + "}"},
        {"the member name escaped", R"({"\u0024kind":"taskbarHidden",)" + id + "}"},
        {"the kind escaped", R"({"$kind":"taskbar\u0048idden",)" + id + "}"},
        {"an escaped name that is another name", R"({"\u0024kinds":"taskbarHidden",)" + id + "}"},
        {"an escaped kind no program knows", R"({"$kind":"future\u004bind",)" + id + "}"},
        {"a kind that is a known kind's start", R"({"$kind":"taskbar",)" + id + "}"},
        {"a known kind with more after it", R"({"$kind":"taskbarHiddenToo",)" + id + "}"},
        {"a known kind, then broken JSON", R"({"$kind":"taskbarHidden",)" + id},
        {"an unknown kind, then broken JSON", R"({"$kind":"futureKind",)"},
        {"the name never ends", R"({"$kind)"},
        {"the kind never ends", R"({"$kind":"taskbarHidd)"},
        {"no colon", R"({"$kind" "taskbarHidden"})"},
        {"an entry with members named twice later", R"({"$kind":"cleanupDone","Files":1,"Files":2})"},
        {"null with white space", " null "},
        {"a kind of several cases", R"({"$kind":"TASKBARHIDDEN"})"},
    };
    // Adds a valid line of every kind. A kind that the quick look at the start did not know would
    // be lost without an error, and this is where it would show.
    for (const auto& g : GoldenLines()) lines.emplace_back(g.name, g.line);
    for (const auto& [name, line] : lines) {
        // Stays empty when the full read throws either error and also when it returns null.
        // TryDeserialize makes no difference between these cases, so neither does the comparison.
        std::optional<JournalEntry> full;
        try {
            full = JournalJsonContext::Deserialize(line);
        } catch (const InvalidDataError&) {
        } catch (const NotSupportedError&) {
        }
        const auto tried = JournalJsonContext::TryDeserialize(line);
        ASSERT_EQ(tried.has_value(), full.has_value()) << name;
        if (full) {
            // Compares the serialized text and not the entries, because each read makes its own
            // list objects and the entries would then count as different.
            EXPECT_EQ(JournalJsonContext::Serialize(*tried), JournalJsonContext::Serialize(*full)) << name;
        }
    }
    // The escaped forms are entries.
    EXPECT_TRUE(JournalJsonContext::TryDeserialize(lines[1].second));
    // Both reads would also agree if both refused the escaped forms, which the loop could not
    // notice. These last checks rule that out.
    EXPECT_TRUE(JournalJsonContext::TryDeserialize(lines[2].second));
}

TEST(JournalJsonContextTests, ValidJsonThatTheParserCannotHoldIsSkippedOrReadAsItsWriterWouldWriteIt) {
    // A double ends near 1.8e308, so 1e400 and a row of 400 nines are beyond it, yet both are
    // valid JSON. A member the entry does not know may hold such values, or half a surrogate pair,
    // without costing the whole entry.
    const std::string id = R"("Id":"0123abcd-4567-89ef-0123-456789abcdef")";
    // Skipped members: whatever valid JSON they hold, the entry is read.
    for (const std::string& skipped : std::vector<std::string>{R"("Size":1e400)", R"("Size":-1e400)", "\"Size\":" + std::string(400, '9'),
                                      R"("Note":"\uD800")", R"("Note":"a\uDC00b")", R"("Deep":[{"x":1e999}])"}) {
        // The odd member stands between Files and Id, so the reader has to find its end and carry
        // on, not just stop after the members it needs.
        const auto entry = JournalJsonContext::Deserialize(R"({"$kind":"cleanupDone","Files":3,)" + skipped + "," + id + "}");
        ASSERT_TRUE(entry) << skipped;
        EXPECT_EQ(entry->As<CleanupDone>()->Files, 3) << skipped;
    }
    // A read member: too large a number is a number out of range; a lone
    // surrogate reads as U+FFFD, which is how the writer writes one.
    EXPECT_THROW(JournalJsonContext::Deserialize(R"({"$kind":"cleanupDone","Files":1e400})"), InvalidDataError);
    // Holds both cases in one text: d800 has no partner and turns into U+FFFD, while d83d and de00
    // belong together and have to give the single character U+1F600. Replacing every surrogate
    // would break the second.
    const auto text = JournalJsonContext::Deserialize(R"({"$kind":"hkcuValueSet","Name":"a\ud800b\ud83d\ude00"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->As<HkcuValueSet>()->Name, std::optional<std::wstring>(L"a\uFFFDb\U0001F600"));
}

TEST(JournalJsonContextTests, AHostileDepthIsRefusedWithoutTrouble) {
    // The brackets are balanced and the kind is known, so the depth is the only reason to refuse
    // the line. A reader that called itself once for each of the 200000 levels could use up the
    // stack, so the limit has to stop it long before the end.
    const std::string deep =
        R"({"$kind":"taskbarHidden","X":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The same error as for the 40 levels in the table of refused lines: beyond the limit, the
    // depth makes no further difference to the caller.
    EXPECT_THROW(JournalJsonContext::Deserialize(deep), InvalidDataError);
}
