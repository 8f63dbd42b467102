// The catalog record's derived flags: applicable and elevated.
#include <gtest/gtest.h>

#include "core/Tweaks/TweakDef.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;

// Checks the two flags a catalog record derives from its kind, id, writes and admin mark, and then
// its equality, hash and text. The table runs each kind through both flags; no row sets both,
// since an elevated tweak takes another road than an applicable one.
TEST(TweakDefTests, ApplicableAndElevatedFollowTheKindTheRowsAndTheGuard) {
    const RegWrite userWrite{RegHive::CurrentUser, L"Control Panel\\Desktop", L"MenuShowDelay", RegType::String, L"0"};
    const RegWrite machineWrite{RegHive::LocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start",
                                RegType::Dword, L"4"};
    // Paired with the accepted write below, this one shows that a single refused write costs the
    // whole tweak its elevated flag.
    const RegWrite machineElsewhere{RegHive::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"x",
                                    RegType::String, L"y"};
    // An Admin tweak is elevated only with at least one write and with the guard accepting them
    // all, so the empty list gives false. An Spi tweak needs a row for its id.
    const struct {
        const char* name;
        TweakDef def;
        bool applicable, elevated;
    } cases[] = {
        {"registry", {.Id = L"a", .Kind = TweakKind::Registry, .Writes = {userWrite}}, true, false},
        {"policy needing admin", {.Id = L"a", .Kind = TweakKind::Policy, .NeedsAdmin = true}, false, false},
        {"power", {.Id = L"a", .Kind = TweakKind::Power}, true, false},
        {"spi with a row", {.Id = L"EK.anim", .Kind = TweakKind::Spi}, true, false},
        {"spi without a row", {.Id = L"XX.none", .Kind = TweakKind::Spi}, false, false},
        {"admin with guarded writes", {.Id = L"a", .Kind = TweakKind::Admin, .Writes = {machineWrite}}, false, true},
        {"admin with a write the guard refuses",
         {.Id = L"a", .Kind = TweakKind::Admin, .Writes = {machineWrite, machineElsewhere}},
         false,
         false},
        {"admin without writes", {.Id = L"a", .Kind = TweakKind::Admin}, false, false},
        {"a manual step", {.Id = L"a", .Kind = TweakKind::Manual}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.def.Applicable(), c.applicable) << c.name;
        EXPECT_EQ(c.def.Elevated(), c.elevated) << c.name;
    }
    TweakDef a{.Id = L"a", .Keywords = {L"x"}, .Writes = {userWrite}};
    TweakDef b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.Hash(), b.Hash());
    // The change sits inside a nested write, so equality has to look into the list. The copy owns
    // its writes: a keeps Data = 0, as the text below expects.
    b.Writes[0].Data = L"1";
    EXPECT_NE(a, b);
    EXPECT_NE(a.ToString().find(L"Writes = [RegWrite { Hive = CurrentUser, Path = Control Panel\\Desktop, Name = "
                                L"MenuShowDelay, Type = String, Data = 0 }]"),
              std::wstring::npos);
    // No Kind was given, so True here rests on the default kind.
    EXPECT_NE(a.ToString().find(L", Applicable = True, Elevated = False }"), std::wstring::npos);
}
