/*
 * Checks the English and Turkish names of the power modes, which PowerModes::Name picks by GUID
 * and by the language Tx is set to at the time of the call. A GUID outside the four known ones
 * gets a general name: the last case differs from "Best performance" only in its final digit.
 */
#include <gtest/gtest.h>

#include "core/Health/PowerModes.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using Veltrane::Core::Health::PowerModes;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

TEST(PowerModesTests, NamesTheFourModesAndAnyOther) {
    UiLanguageScope scope;
    struct Case {
        Guid mode;
        const wchar_t* english;
        const wchar_t* turkish;
    } cases[] = {
        {*Guid::ParseHyphenated(L"961CC777-2547-4F9D-8174-7D86181B8A7A"), L"Best power efficiency",
         L"En iyi g\u00fc\u00e7 verimlili\u011fi"},
        {Guid(), L"Balanced", L"Dengeli"},
        {*Guid::ParseHyphenated(L"3af9b8d9-7c97-431d-ad78-34a8bfea439f"), L"Better performance", L"Daha iyi performans"},
        {*Guid::ParseHyphenated(L"ded574b5-45a0-4f42-8737-46345c09c238"), L"Best performance", L"En iyi performans"},
        {*Guid::ParseHyphenated(L"ded574b5-45a0-4f42-8737-46345c09c239"), L"The maker's mode", L"\u00dcreticinin modu"},
    };
    for (const auto& c : cases) {
        Tx::Use(true);
        EXPECT_EQ(PowerModes::Name(c.mode), c.english) << c.mode.ToHyphenated();
        Tx::Use(false);
        EXPECT_EQ(PowerModes::Name(c.mode), c.turkish) << c.mode.ToHyphenated();
    }
    // A default Guid is the Balanced mode, so it can't stand for a missing one.
    EXPECT_EQ(PowerModes::Balanced, Guid());
    EXPECT_EQ(PowerModes::BestPerformance.ToHyphenated(), L"ded574b5-45a0-4f42-8737-46345c09c238");
}
