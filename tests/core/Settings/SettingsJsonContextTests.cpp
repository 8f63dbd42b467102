/*
 * Pins down how settings JSON is read and written, byte for byte. The main path is a round trip:
 * Reparsed hands file bytes to SettingsJsonContext::Parse, serializes the resulting record and
 * gives back the text, or nothing when a JsonError was thrown. Expected texts start from
 * DefaultFile, to which WithDefaults appends the members that are off their defaults. One long
 * literal covers the full round trip, a case table covers odd input, and the last test writes
 * records built in code. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Settings/SettingsConverters.h"
#include "core/Settings/SettingsJsonContext.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Settings;

namespace {

// These four members are written even at their default values, while the other members show up
// only once they differ. The expected texts below extend this one, so its order and spelling must
// match the writer exactly.
constexpr const char* DefaultFile =
    R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always"})";

// Every stored member off its default, in declaration order, written as the
// writer writes it.
const std::string EveryMemberSet =
    R"json({"palette":"sabit","notificationsOptIn":true,"keepTaskbar":true,"grouping":"whenFull",)json"
    R"json("edgeHandles":{"left":0.5,"Right":-0.0,"top":1e+38,"bottom":1e-45,"x":0.1,"y":-16777216},)json"
    R"json("quickLook":false,"overviewOff":true,"overviewCornerOff":true,"windowTilingOff":true,)json"
    R"json("altDragOff":true,"altDragMagnetOff":true,"altDragExclusions":["a",null,""],"shelf":true,)json"
    R"json("clipboardHistory":false,"quickToggleOrder":["quickToggleOrder","ü"],"brightnessKeys":false,)json"
    R"json("shortcuts":{},"islandPeeks":false,"island":true,"eyeBreak":true,"weather":true,)json"
    R"json("islandHintShown":true,"powerOff":true,"powerConfirmOff":true,"notesOff":true,"agendaOff":true,)json"
    R"json("islandDayOff":true,"tourDone":true,"winHoldSheet":true,"hints":false,"commandBarOff":true,)json"
    R"json("hintsSeen":[],"hintDay":"","updateCheckOff":true,"crashAskOff":true,"language":"tr",)json"
    R"json("islandTabs":["islandTabs","ü"],"motionMode":"kapali","lyrics":true,"hudInAdaOff":true,)json"
    R"json("islandStats":true,"islandStatsPill":true,"gesturesOff":true,"batteryPeeksOff":true,)json"
    R"json("batteryFull":true,"privacyDotOff":true,"meetingOff":true,"powerButtonOff":true,"onTopOff":true,)json"
    R"json("colorPickerOff":true,"measureOff":true,"highlighterOff":true,"findMouse":true,"lockToolOff":true,)json"
    R"json("renameToolOff":true,"resizeToolOff":true,"ownPreviewOff":true,"cornersOff":true,)json"
    R"json("corners":{"topLeft":"overview","Top-Right":"ş"},"cornerDwellMs":-2147483648,)json"
    R"json("brightnessFollow":true,"brightnessOffsets":{"brightnessOffsets":"v"},"brightnessAllMonitors":true,)json"
    R"json("panelMixerOff":true,"stripPrimaryOnly":true,"stripAllWindows":true,"zones":true,"zonesAlways":true,)json"
    R"json("zoneLayouts":{"zoneLayouts":"v"},"tiling":true,"tilingMonitors":{"tilingMonitors":"v"},)json"
    R"json("tilingExclusions":["tilingExclusions","ü"],"dockMagnify":true,"textExpander":true,)json"
    R"json("focusGuard":true,"focusGuardAllow":["focusGuardAllow","ü"],"calendarOff":true,)json"
    R"json("calendarRemindOff":true,"stickyNotesOff":true,"ocrLanguage":"ocrLanguage","ocrCopyAtOnce":true,)json"
    R"json("ocrKeepLineBreaks":false,"ocrTurkishHintSeen":true,"ocrOff":true,"gameModeOff":true,)json"
    R"json("gameModeQuietOff":true,"gameModeSurfacesOff":true,"gameModeAllow":["gameModeAllow","ü"],)json"
    R"json("gameModeDeny":["gameModeDeny","ü"],"gameModeHintShown":true,"gameModePauseIndexOff":true,)json"
    R"json("gameModeHighPerf":true,"gameModeAppsOn":true,"gameModeApps":["gameModeApps","ü"],)json"
    R"json("diskMapOff":true,"diskMapRemember":false,"diskMapOldDays":0,"diskMapDupMinMb":97000,)json"
    R"json("roomsEnabled":true,"roomsGameOverlayOff":true,"roomsPeeksOff":true,"roomsSoundsOff":true,)json"
    R"json("roomsClipboardOff":true,"roomsHue":-5,"roomsVoice":"roomsVoice","roomsPtt":"q\"\\\n\u0001ç😀",)json"
    R"json("roomsMicChecked":true,"roomsHeadset":true,"panelWirelessPagesOff":true,"saglikOff":true,)json"
    R"json("healthWeekly":true,"healthDismissed":["healthDismissed","ü"],"oledMode":true,)json"
    R"json("oledOffered":true,"roomsPackSkipped":true,"roomsShareOff":true,"roomsSharePreset":2147483647,)json"
    R"json("roomsShareAudio":false})json"
    ;

// What a file reads as, written back; none when the file is unreadable.
std::optional<std::string> Reparsed(const std::string& bytes) {
    // Serializing sits inside the try as well, so a JsonError from either direction counts as
    // unreadable. An exception of an unrelated type is not caught here and fails the test.
    try {
        const auto record = SettingsJsonContext::Parse(bytes);
        // A JSON null parses without error but yields no record. The marker keeps that outcome
        // apart from a record of defaults and from an unreadable file, and since it is not valid
        // JSON it cannot be confused with serialized output.
        if (!record) return "<no record>";
        return SettingsJsonContext::Serialize(*record);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Builds an expected text by swapping the closing brace of DefaultFile for a comma, the given
// members and a new brace, so "tourDone":true gives ..."grouping":"always","tourDone":true}. The
// members must not be empty, or a trailing comma is left behind, and they must be in declaration
// order, because results are compared as text. A case that changes one of the four leading members
// has to spell out the full text instead.
std::string WithDefaults(const std::string& members) {
    std::string text = DefaultFile;
    text.pop_back();
    return text + "," + members + "}";
}

}  // namespace

TEST(SettingsJsonContextTests, DefaultRecordIsExactlyTheKnownBytes) {
    EXPECT_EQ(SettingsJsonContext::Serialize(ShellSettings()), DefaultFile);
    // Guards the literal itself: a change made to both the writer and DefaultFile would still pass
    // the comparison above, but not this one unless it kept the length.
    EXPECT_EQ(std::string(DefaultFile).size(), 85u);
    // A member left out of a file means its default, so the empty object and the full default text
    // must give equal records. Parse may also return no record, and that would not compare equal
    // here either.
    EXPECT_EQ(SettingsJsonContext::Parse("{}"), ShellSettings());
    EXPECT_EQ(SettingsJsonContext::Parse(DefaultFile), ShellSettings());
    EXPECT_EQ(SettingsJsonContext::Serialize(ShellSettings().WithLanguage(L"en").WithUpdateCheckOff(true)),
              WithDefaults(R"("updateCheckOff":true,"language":"en")"))
        << "declaration order, not the order of the changes";
}

TEST(SettingsJsonContextTests, EveryMemberOffItsDefaultRoundTripsByteForByte) {
    const auto record = SettingsJsonContext::Parse(EveryMemberSet);
    ASSERT_TRUE(record);
    EXPECT_EQ(SettingsJsonContext::Serialize(*record), EveryMemberSet);
    // A member forgotten in the text would stay at its default, be left out again on writing and
    // pass the comparison above. The count fails as soon as the member table grows or shrinks,
    // which is the sign that EveryMemberSet needs the same change.
    EXPECT_EQ(SettingsJsonContext::Instance().Members().size(), 118u);
    // A few values through the record itself, to catch a reader and writer that agree on a wrong value.
    EXPECT_EQ(record->Palette(), Palette::PaletteMode::Sabit);
    EXPECT_EQ(record->Grouping(), Shell::GroupingMode::WhenFull);
    EXPECT_EQ(record->MotionMode(), Animation::MotionMode::Off);
    EXPECT_EQ(record->RoomsHue(), -5);
    EXPECT_EQ(record->CornerDwellMs(), std::numeric_limits<std::int32_t>::min());
    // The quote, backslash, newline and U+0001 are escaped in the file, while the last two
    // characters stand there as plain UTF-8. Where wchar_t has 16 bits, as on Windows, the emoji
    // is a surrogate pair that the writer has to join into one four-byte sequence.
    EXPECT_EQ(record->RoomsPtt(), L"q\"\\\n\u0001\u00e7\U0001F600");
    ASSERT_TRUE(record->AltDragExclusions());
    // The null in the middle must stay an absent entry, distinct from the empty text that follows
    // it.
    EXPECT_EQ(*record->AltDragExclusions(), (TextList{L"a", std::nullopt, L""}));
    ASSERT_TRUE(record->EdgeHandles());
    // The file spells this key "Right". Finding it as "right" shows that lookup ignores case,
    // while the byte comparison above shows that the stored spelling is kept.
    const float* right = record->EdgeHandles()->Find(L"right");
    ASSERT_TRUE(right);
    // Negative zero compares equal to zero, so the sign bit needs a check of its own.
    EXPECT_TRUE(*right == 0 && std::signbit(*right));
    // The file's 1e-45 is the short form of the smallest subnormal float, about 1.4e-45. A reader
    // that flushed such values to zero would fail here.
    EXPECT_EQ(*record->EdgeHandles()->Find(L"bottom"), std::numeric_limits<float>::denorm_min());
    EXPECT_FALSE(record->QuickLookOn());
    EXPECT_FALSE(record->RoomsEchoCancel());
}

// Strict members, such as booleans, integers, language and altDragExclusions, make the whole file
// unreadable when the value has the wrong kind. Lenient ones, such as hintsSeen, shortcuts,
// corners and motionMode, drop the bad entries or fall back to their default, and the rest of the
// file still counts. Duplicates follow the same split: "tourDone":true followed by "tourDone":"x"
// fails although the first was valid, while hintsSeen given as ["a"] and then as 5 ends up unset.
TEST(SettingsJsonContextTests, FileTextsAndWhatTheyReadAs) {
    // Here the name means that nothing differs from the defaults, so the file was readable. An
    // unreadable file is expected as std::nullopt, and the two must not be mixed up when a case is
    // added.
    const std::string none = DefaultFile;
    // Integers must fit 32 bits, so -2147483648 is accepted and -2147483649 is not; 5.0 and 1e3
    // are refused for their form although they are whole numbers. Edge handles are judged after
    // rounding to float, whose maximum is about 3.4028235e38: 3.40282356e38 lies below the
    // midpoint to the next step and rounds down to that maximum, 3.4028236e38 lies above it and is
    // dropped, and 1e-50 underflows to 0 and is kept.
    struct Case {
        const char* name;
        // Holds a length of its own, because the NUL case passes 5 explicitly to keep the bytes
        // behind the NUL.
        std::string bytes;
        std::optional<std::string> expected;  // written back; none: unreadable
    } cases[] = {
        // Whole-document rules.
        {"empty object", "{}", none},
        {"white space around", " \r\n\t{}\n ", none},
        {"null document", "null", "<no record>"},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"array", "[]", std::nullopt},
        {"string", "\"x\"", std::nullopt},
        {"trailing comma", R"({"palette":"uyum",})", std::nullopt},
        {"comment", "{/*x*/}", std::nullopt},
        {"line comment", "{}\n// x", std::nullopt},
        {"trailing text", "{} x", std::nullopt},
        {"second value", "{}{}", std::nullopt},
        {"unterminated", R"({"language":"tr")", std::nullopt},
        {"invalid UTF-8", "{\"language\":\"\xC3\x28\"}", std::nullopt},
        {"NUL after the document", std::string("{}\0{}", 5), std::nullopt},
        // Valid JSON the parser cannot hold: a lone surrogate reads as U+FFFD, a
        // number beyond a double is no finite float, and skipped members never matter.
        {"lone surrogate escape", R"({"language":"\ud800"})", WithDefaults("\"language\":\"\xEF\xBF\xBD\"")},
        {"number beyond a double", R"({"edgeHandles":{"a":1e999,"b":2}})", WithDefaults(R"("edgeHandles":{"b":2})")},
        {"skipped members hold what the parser cannot", R"({"x":1e400,"y":"\uDC00","z":[-1e999],"language":"tr"})",
         WithDefaults(R"("language":"tr")")},
        // Names.
        {"upper-case name is unknown", R"({"Palette":"sabit"})", none},
        {"computed member is not read", R"({"roomsOff":true,"quickLookOn":false})", none},
        {"unknown member is skipped whole", R"({"futureSwitch":{"a":[1,{"palette":"sabit"}]},"tourDone":true})",
         WithDefaults(R"("tourDone":true)")},
        {"unknown member of any kind", R"({"x":"\u0000","y":-1.5e-3,"z":[[]],"tourDone":false})", none},
        {"duplicate strict member: the last counts", R"({"language":"tr","language":"en"})",
         WithDefaults(R"("language":"en")")},
        {"duplicate strict member: each must be valid", R"({"tourDone":true,"tourDone":"x"})", std::nullopt},
        {"duplicate lenient member: the last counts", R"({"hintsSeen":["a"],"hintsSeen":5})", none},
        // Strict members.
        {"quoted boolean", R"({"tourDone":"true"})", std::nullopt},
        {"null boolean", R"({"notificationsOptIn":null})", std::nullopt},
        {"quoted integer", R"({"roomsHue":"5"})", std::nullopt},
        {"integer with fraction", R"({"roomsHue":5.0})", std::nullopt},
        {"integer with exponent", R"({"roomsHue":1e3})", std::nullopt},
        {"integer too large", R"({"roomsHue":3000000000})", std::nullopt},
        {"integer too small", R"({"roomsHue":-2147483649})", std::nullopt},
        {"smallest integer", R"({"roomsHue":-2147483648})", WithDefaults(R"("roomsHue":-2147483648)")},
        {"negative zero integer", R"({"roomsHue":-0})", none},
        {"optional null stays unset", R"({"quickLook":null,"cornerDwellMs":null,"language":null})", none},
        {"optional false is written", R"({"quickLook":false})", WithDefaults(R"("quickLook":false)")},
        {"optional integer with fraction", R"({"cornerDwellMs":1.5})", std::nullopt},
        {"text of the wrong kind", R"({"language":5})", std::nullopt},
        {"strict list with a number", R"({"altDragExclusions":["a",1]})", std::nullopt},
        {"strict list keeps absent entries", R"({"altDragExclusions":["a",null]})",
         WithDefaults(R"("altDragExclusions":["a",null])")},
        {"strict list that is not a list", R"({"altDragExclusions":"a"})", std::nullopt},
        // Enumerations.
        {"palette ignores ASCII case", R"({"palette":"SABIT"})",
         R"({"palette":"sabit","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always"})"},
        {"palette with a dotless i", "{\"palette\":\"sab\xC4\xB1t\"}", std::nullopt},
        {"palette null", R"({"palette":null})", std::nullopt},
        {"palette number", R"({"palette":1})", std::nullopt},
        {"palette unknown text", R"({"palette":"x"})", std::nullopt},
        {"grouping ignores ASCII case", R"({"grouping":"WHENFULL"})",
         R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"whenFull"})"},
        {"grouping never", R"({"grouping":"Never"})",
         R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"never"})"},
        {"grouping with a dotless i", "{\"grouping\":\"whenFull\xC4\xB1\"}", std::nullopt},
        {"motion tam", R"({"motionMode":"tam"})", none},
        {"motion number", R"({"motionMode":7})", none},
        {"motion null", R"({"motionMode":null})", none},
        {"motion object", R"({"motionMode":{"a":[1]},"tourDone":true})", WithDefaults(R"("tourDone":true)")},
        {"motion upper case", R"({"motionMode":"KAPALI"})", WithDefaults(R"("motionMode":"kapali")")},
        {"motion with a dotless i", "{\"motionMode\":\"kapal\xC4\xB1\"}", none},
        // Lenient lists and maps.
        {"lenient list drops what is not a string", R"({"hintsSeen":["a",1,null,["x"],"b"]})",
         WithDefaults(R"("hintsSeen":["a","b"])")},
        {"lenient list from a string", R"({"hintsSeen":"a"})", none},
        {"lenient list from an object", R"({"hintsSeen":{}})", none},
        {"lenient list empty", R"({"hintsSeen":[]})", WithDefaults(R"("hintsSeen":[])")},
        {"lenient map keys ignore case", R"({"shortcuts":{"Win+A":"x","win+a":"y","k":2}})",
         WithDefaults(R"("shortcuts":{"Win+A":"y"})")},
        {"lenient map keeps first places", R"({"corners":{"b":"1","a":"2","B":"3"}})",
         WithDefaults(R"("corners":{"b":"3","a":"2"})")},
        {"lenient map from an array", R"({"corners":["a"]})", none},
        {"lenient map empty", R"({"zoneLayouts":{}})", WithDefaults(R"("zoneLayouts":{})")},
        {"edge handles take finite floats only",
         R"({"edgeHandles":{"left":0.5,"right":"0.5","top":true,"bottom":1e39,"n":null,"o":{"x":1}}})",
         R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always",)"
         R"("edgeHandles":{"left":0.5}})"},
        {"edge handles round to floats",
         R"({"edgeHandles":{"a":0.1000000001,"b":3.40282356e38,"e":3.4028236e38,"c":1e-50,"d":12345678901234567890}})",
         R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always",)"
         R"("edgeHandles":{"a":0.1,"b":3.4028235e+38,"c":0,"d":1.2345679e+19}})"},
    };
    // Names of enumeration values fold ASCII letters only. SABIT reads as sabit, but a text with
    // the dotless i (bytes C4 B1) matches nothing: palette and grouping then reject the file, and
    // motionMode goes back to its default. Map keys that differ only in case merge into one entry
    // with the first spelling and place and the last value, so b:1, a:2, B:3 becomes b:3, a:2.
    for (const auto& c : cases) {
        EXPECT_EQ(Reparsed(c.bytes), c.expected) << c.name;
    }
}

// Reparsed throws the error details away, so the message and type name are compared here.
TEST(SettingsJsonContextTests, ConverterErrorsCarryTheirMessages) {
    // Pair deduction turns the literals into pointers, so both entries have the same type despite
    // their different lengths and the braced list can be looped over.
    for (const auto& [bytes, message] : {std::pair{R"({"palette":"x"})", L"Unknown palette mode."},
                                         std::pair{R"({"grouping":null})", L"Unknown grouping mode."}}) {
        try {
            SettingsJsonContext::Parse(bytes);
            // Reached only when Parse accepts the bytes; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << bytes;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.Message(), message) << bytes;
            EXPECT_EQ(e.TypeName(), L"JsonException");
        }
    }
}

TEST(SettingsJsonContextTests, WritingValuesNoReadProduces) {
    // Enumeration values outside their members are written as the first member.
    const ShellSettings odd = ShellSettings({.Palette = static_cast<Palette::PaletteMode>(5),
                                             .Grouping = static_cast<Shell::GroupingMode>(-1),
                                             .MotionMode = static_cast<Animation::MotionMode>(9)});
    // Palette 5 and grouping -1 come out as the texts the defaults have. Mode 9 also falls back to
    // a default text, but the member is still written, because the stored 9 is not equal to the
    // default. A mode that really is tam would be left out.
    EXPECT_EQ(SettingsJsonContext::Serialize(odd), WithDefaults(R"("motionMode":"tam")"));

    // A float JSON cannot hold is written as null, so the file stays readable.
    const float inf = std::numeric_limits<float>::infinity();
    const ShellSettings floats =
        ShellSettings().WithEdgeHandles(MakeFloatMap({{L"a", inf}, {L"b", std::nanf("")}, {L"c", -1.5f}}));
    const std::string text = SettingsJsonContext::Serialize(floats);
    EXPECT_EQ(text, WithDefaults(R"("edgeHandles":{"a":null,"b":null,"c":-1.5})"));
    // The nulls are not numbers, so the edge handle reader drops their keys and keeps only c.
    // Saving a non-finite float therefore loses the entry at the next load.
    EXPECT_EQ(Reparsed(text), WithDefaults(R"("edgeHandles":{"c":-1.5})"));

    // Texts: a lone surrogate becomes U+FFFD; absent entries and values are null.
    const ShellSettings texts = ShellSettings({.Shortcuts = MakeTextMap({{L"k\"", std::nullopt}}),
                                               .HintsSeen = MakeTextList({std::nullopt}),
                                               .Language = std::wstring(L"a\xD800") + L'\0' + L"\x1F"});
    // The language is joined from pieces because a wide literal handed to the constructor would
    // end at the NUL. JSON forbids raw control characters in strings, so the NUL and U+001F reach
    // the file as six-character escapes.
    EXPECT_EQ(SettingsJsonContext::Serialize(texts),
              WithDefaults("\"shortcuts\":{\"k\\\"\":null},\"hintsSeen\":[null],\"language\":\"a\xEF\xBF\xBD"
                           "\\u0000\\u001f\""));

    // The lenient converters write an unset value as null when asked.
    JsonWriter writer;
    // Serialize leaves unset members out, so these null branches are reached by calling the
    // converters directly. The array supplies the commas that make three values one document.
    writer.StartArray();
    LenientStringListConverter::Write(writer, nullptr);
    LenientStringMapConverter::Write(writer, nullptr);
    EdgeHandlesConverter::Write(writer, nullptr);
    writer.EndArray();
    EXPECT_EQ(writer.Text(), "[null,null,null]");
}
