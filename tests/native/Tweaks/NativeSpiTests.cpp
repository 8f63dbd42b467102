// System parameters through SystemParametersInfoW: only the rows' actions,
// each parameter switched and read back, and put back as it was afterwards.
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Tweaks/SpiRows.h"
#include "native/Input/FocusProbe.h"
#include "native/Tweaks/NativeSpi.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using Veltrane::Native::Input::FocusProbe;
using Veltrane::Native::Tweaks::NativeSpi;

TEST(NativeSpiTests, OnlyTheRowsActionsAreCalled) {
    const struct {
        bool get;
        std::uint32_t action;
        // The action is shown in hex with at least four digits: 0x11 becomes 0x0011, while 0x12345
        // keeps its five.
        const wchar_t* text;
    } cases[] = {
        {true, 0x1043, L"not one of our SystemParametersInfo actions: 0x1043"},  // a set action to get
        {false, 0x1042, L"not one of our SystemParametersInfo actions: 0x1042"},
        {true, 0x2000, L"not one of our SystemParametersInfo actions: 0x2000"},
        {false, 0x11, L"not one of our SystemParametersInfo actions: 0x0011"},
        {false, 0x12345, L"not one of our SystemParametersInfo actions: 0x12345"},
    };
    for (const auto& c : cases) {
        try {
            if (c.get)
                NativeSpi::Instance().Get(c.action);
            else
                NativeSpi::Instance().Set(c.action, true);
            // Reached only when no exception came. The failure is recorded and the loop goes on to
            // the remaining rows.
            ADD_FAILURE() << c.action << " was called";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
}

TEST(NativeSpiTests, EachParameterSwitchesBothWaysAndIsPutBack) {
    NativeSpi& spi = NativeSpi::Instance();
    for (const auto& row : SpiRows::All()) {
        const auto before = spi.Get(row.Parameter.Get);
        // Stops before anything is changed, as without a known state there would be nothing to put
        // back.
        ASSERT_TRUE(before.has_value()) << row.Parameter.ToString();
        // The opposite state comes first and the original last, so both directions are tried and
        // the final pass is also the restore: a parameter that was on goes off, then on.
        for (const bool state : {!*before, *before}) {
            spi.Set(row.Parameter.Set, state);
            EXPECT_EQ(spi.Get(row.Parameter.Get), state) << row.Parameter.ToString();
        }
    }
}

TEST(NativeSpiTests, TheLiveFocusLockTimeOutIsSetAndPutBack) {
    const auto before = FocusProbe::Get();
    ASSERT_TRUE(before.has_value());
    // The offset makes the new time-out differ from the current one, so a Set without effect
    // cannot pass.
    FocusProbe::Set(*before + 1234);
    EXPECT_EQ(FocusProbe::Get(), *before + 1234);
    FocusProbe::Set(*before);
    EXPECT_EQ(FocusProbe::Get(), before);
}
