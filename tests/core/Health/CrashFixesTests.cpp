// The undo of a crash fix through a fake registry: only the two crash-fix
// keys (or their copies below the test roots), and only while the value
// still holds what was applied.
#include <gtest/gtest.h>

#include "core/Health/CrashFixes.h"
#include "core/Tweaks/TweakErrors.h"
#include "support/FakeSystemAccess.h"
#include "support/ThrownMessage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Health;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::HkcuValueSet;
using Veltrane::Core::Tweaks::RegHive;
using Veltrane::Core::Tweaks::RegType;
using Veltrane::Core::Tweaks::RegValue;
using Veltrane::Core::Tweaks::TweakRecordRefusedException;

namespace {

// Both keys are relative to the current user's hive. Windows names each value under Layers by a
// program's full path and keeps its compatibility flags as the data, which is why Game serves as a
// value name below.
const std::wstring Layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
const std::wstring Blocked = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";
const std::wstring Game = L"C:\\Games\\game.exe";

}  // namespace

// IsOurKey compares whole paths without regard to letter case or to a backslash at either end. The
// path may stand bare or behind one of two test roots, where the second root has one more part,
// k-1 here, before the copied path. A parent, a subkey or the same tail under some other root is
// refused, so matching by prefix or suffix alone would not do.
TEST(CrashFixesTests, OnlyTheTwoKeysAndTheirCopiesBelowTheTestRootsAreOurs) {
    const struct {
        const wchar_t* key;
        bool ours;
    } cases[] = {
        {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", true},
        {L"\\SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked\\", true},
        {L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
         true},
        {L"Software\\QVRN.Tests\\k-1\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked", true},
        {L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags", false},
        {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags", false},
        {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\Sub", false},
        {L"Software\\Kestrin-tests\\x\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", false},
        {L"Software\\Elsewhere\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashFixes::IsOurKey(c.key), c.ours) << c.key;
}

// Undo compares the value's present data with AppliedData exactly, letter case included. On a
// match it writes PreviousData back as a string, or deletes the value if there was none; otherwise
// the setting has changed since the fix and stays as it is.
TEST(CrashFixesTests, TheValueGoesBackOnlyWhileItHoldsTheAppliedData) {
    const struct {
        const char* name;
        std::optional<std::wstring> now;  // the value's data before the undo
        Journal::Text previous;
        // No applied data means the fix removed the value. An absent value then counts as still in
        // force, so the last case writes ~ WIN8RTM back, while an absent value against ~
        // RUNASADMIN stays absent.
        Journal::Text applied;
        std::optional<RegValue> after;
    } cases[] = {
        {"applied, with data before", L"~ RUNASADMIN", L"RUNASADMIN", L"~ RUNASADMIN",
         RegValue{RegType::String, L"RUNASADMIN"}},
        {"applied, no value before", L"~ DISABLEDXMAXIMIZEDWINDOWEDMODE", std::nullopt,
         L"~ DISABLEDXMAXIMIZEDWINDOWEDMODE", std::nullopt},
        {"changed since", L"~ HIGHDPIAWARE", std::nullopt, L"~ DISABLEDXMAXIMIZEDWINDOWEDMODE",
         RegValue{RegType::String, L"~ HIGHDPIAWARE"}},
        {"other letter case is another value", L"~ runasadmin", std::nullopt, L"~ RUNASADMIN",
         RegValue{RegType::String, L"~ runasadmin"}},
        {"removed since", std::nullopt, L"x", L"~ RUNASADMIN", std::nullopt},
        {"a removal that is still in force", std::nullopt, L"~ WIN8RTM", std::nullopt,
         RegValue{RegType::String, L"~ WIN8RTM"}},
    };
    for (const auto& c : cases) {
        FakeRegistry registry;
        if (c.now) registry.Set(RegHive::CurrentUser, Layers, Game, {RegType::String, *c.now});
        CrashFixes::Undo(HkcuValueSet{.KeyPath = Layers,
                                      .Name = Game,
                                      .PreviousData = c.previous,
                                      .AppliedData = c.applied,
                                      .Thing = L"game"},
                         registry);
        EXPECT_EQ(registry.Value(RegHive::CurrentUser, Layers, Game), c.after) << c.name;
    }

    FakeRegistry registry;
    registry.Set(RegHive::CurrentUser, Blocked + L"\\..", L"x", {RegType::String, L"y"});
    EXPECT_EQ(ThrownMessage<TweakRecordRefusedException>([&] {
                  CrashFixes::Undo(HkcuValueSet{.KeyPath = L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                                .Name = L"x",
                                                .AppliedData = L"y"},
                                   registry);
              }),
              L"crash fix: not a crash fix key: Software\\Microsoft\\Windows NT\\CurrentVersion");
    // The key is checked before any registry access, so a refused record leaves no call behind;
    // Set above only prepares the fake and isn't recorded.
    EXPECT_TRUE(registry.Calls().empty());
}
