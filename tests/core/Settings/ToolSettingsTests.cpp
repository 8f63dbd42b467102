/*
 * Checks the tolerant reader that takes a few members out of a settings file and turns them into a
 * settings record. ReadBytes is tested on raw bytes, its helpers for the byte-order mark, flags,
 * numbers and motion words on their own, and Read on real files. Two kinds of bad input have to be
 * told apart: a member of the wrong kind is skipped alone, while text that is broken as JSON gives
 * the default record even when good members came first.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Common/Utf.h"
#include "core/Settings/ToolSettings.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Settings;
using namespace Veltrane::Tests;
using Animation::MotionMode;

namespace {

// Nested(2) gives "[[]]". The object around it counts as a level too, so Nested(63) reaches the
// accepted depth of 64 and Nested(64) goes one beyond it.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(ToolSettingsTests, ReadsTheTenMembersAndToleratesEverythingElse) {
    // Rows that expect this record mean that nothing was taken from the bytes.
    const ShellSettings none;
    const ShellSettings tr = none.WithLanguage(L"tr");
    // Some rows place a good language before the fault, as in the trailing comma, the invalid
    // UTF-8 and the 65 levels. They expect the default record, so values already read must be
    // dropped when the text proves broken later. Text after the closing brace is different:
    // reading has ended by then and the language stays. For a repeated name the last value of the
    // right kind wins, so "tr" followed by 7 keeps "tr".
    struct Case {
        const char* name;
        std::string bytes;
        ShellSettings expected;
    } cases[] = {
        {"empty file", "", none},
        {"only a byte-order mark", "\xEF\xBB\xBF", none},
        {"language", R"({"language":"tr"})", tr},
        {"language after a byte-order mark", "\xEF\xBB\xBF{\"language\":\"tr\"}", tr},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"language\":\"tr\"}", none},
        {"empty language is kept", R"({"language":""})", none.WithLanguage(L"")},
        {"members the strict reader refuses do not matter", R"({"language":"tr","palette":"x","roomsHue":"5"})", tr},
        {"wrong kinds are ignored one by one",
         R"({"language":5,"oledMode":"yes","diskMapOldDays":1.5,"ocrCopyAtOnce":null})", none},
        {"a later value of the wrong kind keeps the earlier one", R"({"language":"tr","language":7})", tr},
        {"the later value wins", R"({"language":"tr","language":"en"})", none.WithLanguage(L"en")},
        {"names match case exactly", R"({"Language":"tr"})", none},
        {"trailing comma", R"({"language":"tr",})", none},
        {"comment", R"({"language":"tr"/*x*/})", none},
        {"unterminated", R"({"language":"tr")", none},
        {"trailing text is not read", R"({"language":"tr"} trailing text)", tr},
        {"top-level array", R"([{"language":"tr"}])", none},
        {"top-level string", R"("tr")", none},
        {"top-level null", "null", none},
        {"motion ignores ASCII case", R"({"motionMode":"Sakin"})", none.WithMotionMode(MotionMode::Calm)},
        {"motion off", R"({"motionMode":"KAPALI"})", none.WithMotionMode(MotionMode::Off)},
        {"motion dotless i is not i", "{\"motionMode\":\"kapal\xC4\xB1\"}", none},
        {"motion number is ignored", R"({"motionMode":1})", none},
        {"number beyond 32 bits", R"({"diskMapOldDays":3000000000})", none},
        {"negative number", R"({"diskMapOldDays":-2})", none.WithDiskMapOldDays(-2)},
        {"number with exponent", R"({"diskMapDupMinMb":1e3})", none},
        {"nested member is not taken", R"({"x":{"language":"tr"}})", none},
        {"nested arrays are skipped", R"({"x":[{"language":"en"},[1,[2]]],"language":"tr"})", tr},
        {"every member",
         R"({"language":"tr","ocrLanguage":"de","motionMode":"sakin","oledMode":true,"ocrCopyAtOnce":false,)"
         R"("ocrKeepLineBreaks":true,"ocrTurkishHintSeen":true,"diskMapRemember":false,"diskMapOldDays":30,)"
         R"("diskMapDupMinMb":0,"palette":"sabit","keepTaskbar":true})",
         ShellSettings({.Language = L"tr",
                        .MotionMode = MotionMode::Calm,
                        .OcrLanguage = L"de",
                        .OcrCopyAtOnce = false,
                        .OcrKeepLineBreaks = true,
                        .OcrTurkishHintSeen = true,
                        .DiskMapRemember = false,
                        .DiskMapOldDays = 30,
                        .DiskMapDupMinMb = 0,
                        .OledMode = true})},
        {"text is decoded", "{\"language\":\"\\u0131\xC5\x9F\"}", none.WithLanguage(L"\u0131\u015F")},
        {"invalid UTF-8", "{\"language\":\"tr\",\"x\":\"\xFF\"}", none},
        {"skipped members hold what the parser cannot", R"({"x":1e400,"y":"\ud800","z":[-1e999],"language":"tr"})", tr},
        {"a language with a lone surrogate", R"({"language":"t\udc00r"})", none.WithLanguage(L"t\uFFFDr")},
        {"a number beyond a double is no number of 32 bits", R"({"language":"tr","diskMapOldDays":1e400})", tr},
        {"64 levels deep", "{\"language\":\"tr\",\"x\":" + Nested(63) + "}", tr},
        {"65 levels deep", "{\"language\":\"tr\",\"x\":" + Nested(64) + "}", none},
    };
    // The comparison covers the whole record, so a member that is set by mistake fails a row too.
    // The text form is printed because it shows which member differs.
    for (const auto& c : cases) {
        EXPECT_EQ(ToolSettings::ReadBytes(c.bytes), c.expected) << c.name << "\n got "
                                                                 << WideToUtf8(ToolSettings::ReadBytes(c.bytes).ToString());
    }
}

TEST(ToolSettingsTests, SmallParts) {
    // Just one complete mark of three bytes at the very start is removed; a partial mark and one
    // at the end stay in the text.
    EXPECT_EQ(ToolSettings::WithoutBom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(ToolSettings::WithoutBom("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(ToolSettings::WithoutBom("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
    JsonToken t;
    t.Kind = JsonTokenKind::True;
    EXPECT_EQ(ToolSettings::Flag(t), true);
    // Null is neither true nor false, so it gives no value and leaves the member unset.
    t.Kind = JsonTokenKind::Null;
    EXPECT_EQ(ToolSettings::Flag(t), std::nullopt);
    EXPECT_EQ(ToolSettings::Number(t), std::nullopt);
    t.Kind = JsonTokenKind::Number;
    t.Form = JsonNumberForm::Integer;
    // The smallest 32-bit value is still accepted, and one less gives no value instead of wrapping
    // round.
    t.Integer = -2147483648LL;
    // Written as a subtraction because 2147483648 does not fit an int, so the negative value
    // cannot be written as a plain int literal.
    EXPECT_EQ(ToolSettings::Number(t), -2147483647 - 1);
    t.Integer = -2147483649LL;
    EXPECT_EQ(ToolSettings::Number(t), std::nullopt);
    // Form selects which field is read. Integer still holds the refused value from above, and the
    // result must now come from Unsigned.
    t.Form = JsonNumberForm::Unsigned;
    t.Unsigned = 2147483647u;
    EXPECT_EQ(ToolSettings::Number(t), 2147483647);
    t.Unsigned = 2147483648u;
    EXPECT_EQ(ToolSettings::Number(t), std::nullopt);
    // Letter case is ignored for ASCII only. The spelling with a dotless i in the last line is an
    // unknown word, and unknown words give Full.
    EXPECT_EQ(ToolSettings::Motion("SAKIN"), MotionMode::Calm);
    EXPECT_EQ(ToolSettings::Motion("tam"), MotionMode::Full);
    EXPECT_EQ(ToolSettings::Motion("sak\xC4\xB1n"), MotionMode::Full);
}

TEST(ToolSettingsTests, FilesItCannotReadGiveTheDefaultRecordAndStayUnchanged) {
    TestFolder dir(L"toolsettings");
    EXPECT_EQ(ToolSettings::Read(dir / L"missing\\settings.json"), ShellSettings());
    // A path that names a folder is handled like a missing file: the default record comes back and
    // no error is raised.
    EXPECT_EQ(ToolSettings::Read(dir.Path()), ShellSettings()) << "a folder";

    const std::wstring path = dir / L"settings.json";
    WriteFileBytes(path, "\xEF\xBB\xBF{\"language\":\"tr\"}");
    EXPECT_EQ(ToolSettings::Read(path).Language(), L"tr");

    // The trailing comma makes the whole text invalid, so the language is lost for this read.
    const std::string damaged = "{\"language\":\"tr\",}";
    WriteFileBytes(path, damaged);
    EXPECT_EQ(ToolSettings::Read(path), ShellSettings());
    // Reading must not repair or rewrite the file; a user's damaged settings stay on disk byte for
    // byte.
    EXPECT_EQ(ReadFileBytes(path), damaged);

    WriteFileBytes(path, "{\"language\":\"en\"}");
    // The file is valid here, so only the lock can cause the default record. Once the holder is
    // killed the same path reads normally, which shows that the failure was not remembered.
    auto holder = HoldFile(path, L"none");
    EXPECT_EQ(ToolSettings::Read(path), ShellSettings()) << "held open without sharing";
    holder->Kill();
    EXPECT_EQ(ToolSettings::Read(path).Language(), L"en");
}
