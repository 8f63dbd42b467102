// The focus-lock tweak: its catalog record, and the live time-out its undo
// sets once the registry value is back.
#include <gtest/gtest.h>

#include "core/Input/FocusLock.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/TweakUndoApplier.h"
#include "support/FakeSystemAccess.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Input;
using namespace Veltrane::Core::Tweaks;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::MakeList;
using Veltrane::Core::Journal::RegistryPrior;
using Veltrane::Core::Journal::TweakApplied;
using Veltrane::Core::Text::Tx;

namespace {

// Type and data are both left empty to record that the value did not exist before the tweak. The
// hive defaults to the current user, so only the row about the machine hive has to name one.
RegistryPrior Prior(std::wstring path, std::wstring name, std::optional<RegType> type, Journal::Text data,
                    RegHive hive = RegHive::CurrentUser) {
    return {.Hive = hive, .Path = std::move(path), .Name = std::move(name), .Type = type, .Data = std::move(data)};
}
TweakApplied Entry(std::wstring id, std::vector<std::optional<RegistryPrior>> priors) {
    return {.TweakId = std::move(id), .Registry = MakeList(std::move(priors))};
}

}  // namespace

// A live value comes back only if the tweak id matches exactly, the hive is the current user's,
// the whole path and the name match in any letter case, and the recorded data is a DWORD in plain
// decimal digits.
TEST(FocusLockTests, TheLiveValueIsTheDwordTheTimeOutHeldBefore) {
    const std::wstring desktop = L"Control Panel\\Desktop";
    const struct {
        const char* name;
        TweakApplied entry;
        // None means there is no live value to set. It differs from 0, which is a real time-out
        // and is expected as 0u in the second row.
        std::optional<std::uint32_t> live;
    } cases[] = {
        {"the default before", Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"200000")}),
         200000u},
        {"the path and name in other letter case",
         Entry(L"FG.lock", {Prior(L"CONTROL PANEL\\desktop", L"foregroundlocktimeout", RegType::Dword, L"0")}), 0u},
        {"the largest value",
         Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"4294967295")}), 4294967295u},
        {"a missing value before",
         Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", std::nullopt, std::nullopt)}), std::nullopt},
        {"a string value before", Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::String, L"5")}),
         std::nullopt},
        {"not a number", Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"+5")}),
         std::nullopt},
        {"too large", Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"4294967296")}),
         std::nullopt},
        {"another tweak", Entry(L"FG.lockx", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"1")}),
         std::nullopt},
        {"the tweak id in other letter case",
         Entry(L"fg.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"1")}), std::nullopt},
        {"a prior under a test root",
         Entry(L"FG.lock", {Prior(L"Software\\QVRN.Tests\\Control Panel\\Desktop", L"ForegroundLockTimeout",
                                  RegType::Dword, L"1")}),
         std::nullopt},
        {"the machine hive",
         Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"1", RegHive::LocalMachine)}),
         std::nullopt},
        {"the first prior of that name counts",
         Entry(L"FG.lock", {Prior(desktop, L"Other", RegType::Dword, L"9"),
                            Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"7"),
                            Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"8")}),
         7u},
    };
    // The limits are those of 32 bits: 4294967295 is accepted and 4294967296 gives none. "+5"
    // gives none too, because a sign is not a digit. With the priors 9, 7 and 8, the 9 is passed
    // over for its name and the 7 ends the search.
    for (const auto& c : cases) EXPECT_EQ(FocusLock::LiveValueOnUndo(c.entry), c.live) << c.name;
}

TEST(FocusLockTests, UndoingTheTweakPutsTheValueBackBeforeTheLiveOneIsAsked) {
    // The scope object is declared ahead of Tx::Use and lives to the end of the test, so it spans
    // the language switch.
    UiLanguageScope language;
    Tx::Use(true);
    FakeRegistry registry;
    const std::wstring desktop = L"Control Panel\\Desktop";
    // The current value differs from the recorded one, 200000 against 0, so the check below can
    // tell a write by the undo from a value that was left alone.
    registry.Set(RegHive::CurrentUser, desktop, L"ForegroundLockTimeout", {RegType::Dword, L"200000"});
    const TweakApplied entry = Entry(L"FG.lock", {Prior(desktop, L"ForegroundLockTimeout", RegType::Dword, L"0")});
    // The entry holds nothing but a registry prior, so the remaining arguments stay empty.
    TweakUndoApplier::Undo(entry, registry, nullptr, {}, {});
    EXPECT_EQ(registry.Value(RegHive::CurrentUser, desktop, L"ForegroundLockTimeout"),
              (RegValue{RegType::Dword, L"0"}));
    // The live value is worked out from the entry alone, without the registry, so it can still be
    // asked for after the undo has run. Here it is 0 and not none.
    EXPECT_EQ(FocusLock::LiveValueOnUndo(entry), 0u);
}

TEST(FocusLockTests, TheCatalogRecord) {
    UiLanguageScope language;
    Tx::Use(true);
    // This record is built while the first language is in use. The checks after the switch below
    // call Tweak() again to get the texts of the other one.
    const TweakDef def = FocusLock::Tweak();
    EXPECT_EQ(def.Id, L"FG.lock");
    EXPECT_EQ(def.Category, L"klavye-fare");
    EXPECT_EQ(def.Title, L"Focus lock back to the Windows default");
    EXPECT_EQ(
        def.Summary,
        L"While you type, other apps cannot jump to the front for 200 s; written when \"Don't steal my focus\" is on.");
    EXPECT_EQ(def.Keywords, (std::vector<std::wstring>{L"odak \u00e7alma", L"foreground lock", L"focus stealing",
                                                       L"foreground lock"}));
    // The registry value is in milliseconds, so 200000 is the 200 s that the summary promises. The
    // two have to be changed together.
    EXPECT_EQ(def.Writes, (std::vector<RegWrite>{{RegHive::CurrentUser, L"Control Panel\\Desktop",
                                                  L"ForegroundLockTimeout", RegType::Dword, L"200000"}}));
    EXPECT_EQ(def.Restart, TweakRestart::Live);
    EXPECT_TRUE(def.Applicable());
    // The only write goes to the current user's hive, which needs no administrator rights.
    EXPECT_FALSE(def.Elevated());
    Tx::Use(false);
    EXPECT_EQ(FocusLock::Tweak().Area, L"Odak");
    // The search words are one list for both languages, so switching must not change them, nor
    // their order, which the vector comparison also covers.
    EXPECT_EQ(FocusLock::Tweak().Keywords, def.Keywords);
}
