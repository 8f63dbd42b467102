// The elevated undo script of a tweak under HKEY_LOCAL_MACHINE, and the
// key=value list rules: golden texts written by hand.
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Journal/JournalEntryKinds.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/ElevatedScript.h"
#include "core/Tweaks/KeyValues.h"
#include "support/PowerShellLiteral.h"
#include "support/ThrownMessage.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using Veltrane::Core::Journal::MakeList;
using Veltrane::Core::Journal::RegistryPrior;
using Veltrane::Core::Journal::TweakApplied;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::ThrownMessage;
using Veltrane::Tests::UiLanguageScope;

// UndoOps walks the recorded list backwards, skips empty slots and drops the hive: three slots
// give two steps, the last one first. Of then joins the steps into one script.
TEST(ElevatedScriptTests, OneStepPerPriorLastFirstEachUnderTheMachineHive) {
    const TweakApplied entry{
        .TweakId = L"HB.fast",
        .Registry = MakeList<std::optional<RegistryPrior>>({
            RegistryPrior{.Hive = RegHive::LocalMachine,
                          .Path = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power",
                          .Name = L"HiberbootEnabled",
                          .Type = RegType::Dword,
                          .Data = L"1"},
            std::nullopt,
            // Recorded under the user's hive: the script acts under HKLM all the same.
            RegistryPrior{.Hive = RegHive::CurrentUser,
                          .Path = L"SOFTWARE\\Policies\\Microsoft\\Dsh",
                          .Name = L"AllowNewsAndInterests",
                          .CreatedKey = L"SOFTWARE\\Policies\\Microsoft\\Dsh"},
        }),
        .Elevated = true,
    };
    // The Dsh prior has no type or data, so its step has no value and removes the name; its
    // CreatedKey becomes the key up to which emptied keys are deleted. The Power prior had a
    // value, so its step writes Dword 1 back.
    const std::vector<ElevatedOp> expected = {
        {L"SOFTWARE\\Policies\\Microsoft\\Dsh", L"AllowNewsAndInterests", std::nullopt,
         L"SOFTWARE\\Policies\\Microsoft\\Dsh"},
        {L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power", L"HiberbootEnabled",
         RegValue{RegType::Dword, L"1"}, std::nullopt},
    };
    const auto ops = ElevatedScript::UndoOps(entry);
    EXPECT_EQ(ops, expected);
    // An absent RemoveEmptyKeysUpTo prints as nothing, which leaves the two spaces before the
    // closing brace.
    EXPECT_EQ(ops[1].ToString(),
              L"ElevatedOp { Path = SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power, Name = "
              L"HiberbootEnabled, Value = RegValue { Type = Dword, Data = 1 }, RemoveEmptyKeysUpTo =  }");
    EXPECT_EQ(ops[1].Hash(), expected[1].Hash());

    // The Stop preference turns a failing command into an exception, so the catch can report it as
    // exit code 1. A value that is already gone is no failure, as that removal has its own
    // SilentlyContinue. The loop then climbs from the key towards $top, passes over missing keys,
    // deletes those with no values and no subkeys, and stops at the first that still holds
    // something. Here both paths are the same, so it makes one pass.
    EXPECT_EQ(
        ElevatedScript::Of(ops),
        L"$ErrorActionPreference = 'Stop'; try { "
        L"if (Test-Path -LiteralPath 'HKLM:\\SOFTWARE\\Policies\\Microsoft\\Dsh') { Remove-ItemProperty -LiteralPath "
        L"'HKLM:\\SOFTWARE\\Policies\\Microsoft\\Dsh' -Name 'AllowNewsAndInterests' -ErrorAction SilentlyContinue }; "
        L"$p = 'SOFTWARE\\Policies\\Microsoft\\Dsh'; $top = 'SOFTWARE\\Policies\\Microsoft\\Dsh'; "
        L"while ($p.Length -ge $top.Length) { $kk = 'HKLM:\\' + $p; if (-not (Test-Path -LiteralPath $kk)) { } "
        L"elseif ((Get-Item -LiteralPath $kk).ValueCount -eq 0 -and -not (Get-ChildItem -LiteralPath $kk)) { "
        L"Remove-Item -LiteralPath $kk } else { break }; if ($p -ieq $top) { break }; $i = $p.LastIndexOf('\\'); if "
        L"($i -lt 0) { break }; $p = $p.Substring(0, $i) }; "
        L"$k = 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power'; if (-not (Test-Path -LiteralPath "
        L"$k)) { New-Item -Path $k -Force | Out-Null }; New-ItemProperty -LiteralPath $k -Name 'HiberbootEnabled' "
        L"-PropertyType DWord -Value ([int]1) -Force | Out-Null; "
        L"exit 0 } catch { exit 1 }");
}

TEST(ElevatedScriptTests, LiteralsKindsAndQuotes) {
    // Numbers are stored as unsigned decimals but written as signed ones with the same bits:
    // 2147483648 - 4294967296 = -2147483648, and the largest value becomes -1. Binary data is read
    // as pairs of hex digits, so 0AfF gives 0x0a and 0xff. A multi-string is split at line feeds
    // and its empty line is dropped, which leaves two strings out of three. Typographic quotes are
    // doubled too, because PowerShell accepts them as single quotes.
    const struct {
        RegValue value;
        const wchar_t* literal;
    } cases[] = {
        {{RegType::Dword, L"4294967295"}, L"([int]-1)"},
        {{RegType::Dword, L"2147483648"}, L"([int]-2147483648)"},
        {{RegType::Qword, L"18446744073709551615"}, L"([long]-1)"},
        {{RegType::Binary, L"0AfF"}, L"([byte[]](0x0a,0xff))"},
        {{RegType::MultiString, L"a\n\nit's"}, L"([string[]]@('a','it''s'))"},
        {{RegType::String, L"C:\\x \u2019y\u2019"}, L"'C:\\x \u2019\u2019y\u2019\u2019'"},
        {{RegType::ExpandString, L"%TEMP%"}, L"'%TEMP%'"},
    };
    for (const auto& c : cases) EXPECT_EQ(ElevatedScript::Literal(c.value), c.literal) << WideToUtf8(c.literal);
    // One above the 32-bit maximum overflows, while a sign or an odd number of hex digits is a
    // format error.
    EXPECT_THROW(ElevatedScript::Literal({RegType::Dword, L"4294967296"}), OverflowError);
    EXPECT_THROW(ElevatedScript::Literal({RegType::Dword, L"-1"}), FormatError);
    EXPECT_THROW(ElevatedScript::Literal({RegType::Binary, L"abc"}), FormatError);

    EXPECT_EQ(ElevatedScript::Kind(RegType::Qword), L"QWord");
    EXPECT_EQ(ThrownMessage<ArgumentError>([] { ElevatedScript::Kind(RegType::StartupState); }), L"not a stored kind: StartupState");
    // Each quote is doubled with its own character, not replaced by a plain one.
    EXPECT_EQ(ElevatedScript::Quote(L"a'\u2018\u201b"), L"'a''\u2018\u2018\u201b\u201b'");
    EXPECT_EQ(ThrownMessage<ArgumentError>([] { ElevatedScript::Quote(L"a\tb"); }), L"a control character in an elevated datum");
}

TEST(ElevatedScriptTests, ARefusedStepOrAControlCharacterGivesNoScript) {
    UiLanguageScope language;
    // The refusal is compared word for word below, so the language is set before it is raised.
    Tx::Use(true);
    const ElevatedOp allowed{L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start", RegValue{RegType::Dword, L"2"},
                             std::nullopt};
    const ElevatedOp refused{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Evil",
                             RegValue{RegType::String, L"x"}, std::nullopt};
    // The allowed step comes first, yet the call throws: one refused step means no script at all,
    // not a shorter one.
    EXPECT_EQ(ThrownMessage<ArgumentError>([&] {
                  ElevatedScript::Of({allowed, refused});
              }),
              L"This key isn't written (outside the allowed settings): "
              L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Evil");
    // The key itself is accepted, as the quote test below builds scripts for it, so the error
    // comes from the line feed in the name.
    const ElevatedOp lineFeed{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", L"a\nb",
                              std::nullopt, std::nullopt};
    EXPECT_EQ(ThrownMessage<ArgumentError>([&] { ElevatedScript::Of({lineFeed}); }), L"a control character in an elevated datum");
}

TEST(KeyValuesTests, MergeReplacesTheItemOfTheKeyOrAppendsIt) {
    // Keys are compared without case or surrounding spaces, and the new pair takes the place of
    // the whole old item: b=3 replaces " B=2" along with its leading space. Untouched items keep
    // their spacing, as " C =4" does, but empty ones are dropped. Only the first of two equal keys
    // is replaced, so A=1;a=2 with A=9 keeps a=2. An item without an equals sign is all key, and
    // each item in the result ends with a semicolon.
    const struct {
        std::optional<std::wstring> list;
        const wchar_t* pair;
        const wchar_t* merged;
    } cases[] = {
        {L"A=1; B=2", L"b=3", L"A=1;b=3;"},
        {L"A=1;; C =4;", L"D=5", L"A=1; C =4;D=5;"},
        {std::nullopt, L"GpuPreference=2", L"GpuPreference=2;"},
        {L"", L"x=1", L"x=1;"},
        {L"A=1;a=2", L"A=9", L"A=9;a=2;"},
        {L"flag;B=2", L"flag", L"flag;B=2;"},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyValues::Merge(c.list, c.pair), c.merged) << WideToUtf8(c.merged);
    // The key ends at the first equals sign and is then trimmed, so the second one belongs to the
    // value.
    EXPECT_EQ(KeyValues::KeyOf(L"  Key = value=x"), L"Key");
    EXPECT_EQ(KeyValues::KeyOf(L" lone "), L"lone");
}

TEST(ElevatedScriptTests, AValueNameWithAQuoteStaysOneLiteralInTheRemovalStepAndInTheSetStep) {
    // A startup entry named by a program of the user's.
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    // The value decides the step: without one the name is removed, with one the key is created if
    // missing and the value is set.
    const struct {
        const char* name;
        std::optional<RegValue> value;
        std::wstring step;
    } cases[] = {
        {"removal", std::nullopt,
         L"if (Test-Path -LiteralPath 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run') "
         L"{ Remove-ItemProperty -LiteralPath 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
         L"StartupApproved\\Run' -Name 'it''s' -ErrorAction SilentlyContinue }; "},
        {"set", RegValue{RegType::Binary, L"02"},
         L"$k = 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run'; if (-not "
         L"(Test-Path -LiteralPath $k)) { New-Item -Path $k -Force | Out-Null }; New-ItemProperty -LiteralPath $k "
         L"-Name 'it''s' -PropertyType Binary -Value ([byte[]](0x02)) -Force | Out-Null; "},
    };
    for (const auto& c : cases) {
        const std::wstring script = ElevatedScript::Of({ElevatedOp{key, L"it's", c.value, std::nullopt}});
        EXPECT_EQ(script, L"$ErrorActionPreference = 'Stop'; try { " + c.step + L"exit 0 } catch { exit 1 }") << c.name;
        // As PowerShell reads it: the name is one literal holding the quote, and the command goes on after it.
        const std::size_t at = script.find(L"-Name ");
        ASSERT_NE(at, std::wstring::npos) << c.name;
        // "-Name " is six characters long, so reading starts at the opening quote.
        const auto literal = Veltrane::Tests::ReadSingleQuoted(script, at + 6);
        ASSERT_TRUE(literal.has_value()) << c.name;
        EXPECT_EQ(literal->Value, L"it's") << c.name;
        // End lies just past the closing quote, so the next two characters must begin the
        // following parameter, -ErrorAction or -PropertyType. Had the quote in the name ended the
        // literal early, other text would stand here.
        EXPECT_EQ(script.substr(literal->End, 2), L" -") << c.name;
    }
}
