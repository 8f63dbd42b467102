// The undo of a per-program GPU preference through a fake registry: only the
// GpuPreference item of a program's value under the preference key, and only
// while it still holds the applied preference.
#include <gtest/gtest.h>

#include <functional>

#include "core/Common/Utf.h"
#include "core/Tools/GpuPreferences.h"
#include "core/Tweaks/TweakErrors.h"
#include "support/FakeSystemAccess.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tools;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::GpuPreferenceSet;
using Veltrane::Core::Tweaks::RegHive;
using Veltrane::Core::Tweaks::RegType;
using Veltrane::Core::Tweaks::RegValue;
using Veltrane::Core::Tweaks::TweakRecordRefusedException;

namespace {
// The per-user key under which each program's full path names a value holding items such as
// "GpuPreference=2;".
const std::wstring Key = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";
const std::wstring Game = L"C:\\Games\\game.exe";
}  // namespace

TEST(GpuPreferencesTests, TheKeyAndTheProgramPathAreChecked) {
    // Case and outer backslashes do not matter when the key is compared.
    EXPECT_TRUE(GpuPreferences::IsOurKey(L"\\software\\microsoft\\directx\\usergpupreferences\\"));
    EXPECT_TRUE(
        GpuPreferences::IsOurKey(L"Software\\QVRN.Tests\\t\\HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences"));
    EXPECT_FALSE(GpuPreferences::IsOurKey(L"Software\\Microsoft\\DirectX"));
    // Ending in the right key is not enough: this path carries it below another prefix and is
    // refused, as is the parent key above.
    EXPECT_FALSE(
        GpuPreferences::IsOurKey(L"Software\\Kestrin-tests\\t\\Software\\Microsoft\\DirectX\\UserGpuPreferences"));
    // A program path needs a drive with a backslash, or a network share, and must end in ".exe" in
    // any case. "C:game.exe" fails because it depends on the current folder of drive C, and
    // wildcards, quotes and bars fail because no file name may hold them.
    const struct {
        const wchar_t* path;
        bool exe;
    } cases[] = {
        {L"C:\\Games\\game.exe", true},
        {L"D:\\x\\GAME.EXE", true},
        {L"\\\\server\\share\\a.exe", true},
        {L"game.exe", false},
        {L"Games\\game.exe", false},
        {L"C:game.exe", false},
        {L"C:\\Games\\game.dll", false},
        {L"C:\\Games\\*.exe", false},
        {L"C:\\Games\\\"a\".exe", false},
        {L"C:\\a|b.exe", false},
        {L"C:\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GpuPreferences::IsExe(c.path), c.exe) << WideToUtf8(c.path);
}

TEST(GpuPreferencesTests, TokenRules) {
    // Items are split at semicolons, names are compared ignoring case, and blanks around name and
    // value are cut, so " gpupreference = 2 " gives "2".
    EXPECT_EQ(GpuPreferences::TokenValue(L" SwapEffectUpgradeEnable=1; gpupreference = 2 ;", L"GpuPreference"),
              std::optional<std::wstring>(L"2"));
    // The item starts with "=", so its name is empty and the rest must not be read as a
    // preference.
    EXPECT_EQ(GpuPreferences::TokenValue(L"=GpuPreference=2;", L"GpuPreference"), std::nullopt);
    EXPECT_EQ(GpuPreferences::TokenValue(std::nullopt, L"GpuPreference"), std::nullopt);
    // Removes every item of that name, not just the first, and writes the rest back trimmed with a
    // closing semicolon: " A=1 " becomes "A=1;".
    EXPECT_EQ(GpuPreferences::Without(L"GpuPreference=2; A=1 ;GPUPREFERENCE=1", L"GpuPreference"), L"A=1;");
    // With nothing left the result is empty, not a lone semicolon.
    EXPECT_EQ(GpuPreferences::Without(L"GpuPreference=2;", L"GpuPreference"), L"");
}

TEST(GpuPreferencesTests, TheItemGoesBackOnlyWhileItHoldsTheAppliedPreference) {
    // A null "now" means the value is absent at the time of the undo, a null "previous" that there
    // was none before the change, and a null "after" that it must be gone. So "GpuPreference=2;"
    // is deleted when nothing existed before, but becomes an empty value when "A=" did. If the
    // current preference is no longer the applied one, the value stays as it is.
    const struct {
        const char* name;
        std::optional<std::wstring> now;
        Journal::Text previous;
        Journal::Text applied;
        std::optional<std::wstring> after;
    } cases[] = {
        {"the other item stays with its semicolon", L"GpuPreference=2;SwapEffectUpgradeEnable=1;", std::nullopt,
         L"GpuPreference=2;", L"SwapEffectUpgradeEnable=1;"},
        {"only the preference: the value goes", L"GpuPreference=2;", std::nullopt, L"GpuPreference=2;", std::nullopt},
        {"the preference from before comes back in place", L"A=1;GpuPreference=2;B=2;", L"GpuPreference=1;",
         L"GpuPreference=2;", L"A=1;GpuPreference=1;B=2;"},
        {"a previous value without the preference keeps an empty value", L"GpuPreference=2;", L"A=",
         L"GpuPreference=2;", L""},
        {"changed since", L"GpuPreference=1;", std::nullopt, L"GpuPreference=2;", L"GpuPreference=1;"},
        {"gone since", std::nullopt, L"GpuPreference=1;", L"GpuPreference=2;", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRegistry registry;
        // Leaves the value out altogether when the case has none, which differs from storing an
        // empty text.
        if (c.now) registry.Set(RegHive::CurrentUser, Key, Game, {RegType::String, *c.now});
        GpuPreferences::Undo(
            GpuPreferenceSet{.KeyPath = Key, .ExePath = Game, .PreviousValue = c.previous, .AppliedValue = c.applied},
            registry);
        const auto value = registry.Value(RegHive::CurrentUser, Key, Game);
        // Turns a missing value into null so that "deleted" and "present but empty" compare as
        // different results.
        EXPECT_EQ(value ? std::optional<std::wstring>(value->Data) : std::nullopt, c.after) << c.name;
        if (value) {
            // A value that remains must keep its string type, also where the undo rewrote it.
            EXPECT_EQ(value->Type, RegType::String) << c.name;
        }
    }
}

TEST(GpuPreferencesTests, ARecordNamingNoProgramsPreferenceIsRefused) {
    // One fault in each case: a path without a folder, a library instead of a program, and the
    // parent key with a valid program.
    const struct {
        std::wstring key, exe;
    } cases[] = {
        {Key, L"game.exe"}, {Key, L"C:\\Windows\\System32\\d3d11.dll"}, {L"Software\\Microsoft\\DirectX", Game}};
    for (const auto& c : cases) {
        FakeRegistry registry;
        // The stored value matches the applied one exactly, so the undo would go through if names
        // were not checked; the refusal must come from the key or the path.
        registry.Set(RegHive::CurrentUser, c.key, c.exe, {RegType::String, L"GpuPreference=2;"});
        try {
            GpuPreferences::Undo(
                GpuPreferenceSet{.KeyPath = c.key, .ExePath = c.exe, .AppliedValue = L"GpuPreference=2;"}, registry);
            ADD_FAILURE() << WideToUtf8(c.exe) << " was not refused";
        } catch (const TweakRecordRefusedException& e) {
            EXPECT_EQ(e.Message(), L"gpu preference: not an app preference: " + c.key + L"\\" + c.exe);
        }
        // No recorded registry call may exist, so the record has to be refused before the undo
        // starts working on the registry.
        EXPECT_TRUE(registry.Calls().empty());
    }
}
