// The pack's size text: decimal megabytes to the nearest tenth, halves going
// up, in the number format of the UI language's culture.
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Rooms/Ui/RoomsPackGate.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using Veltrane::Core::Rooms::Ui::RoomsPackGate;
using Veltrane::Core::Text::Tx;

TEST(RoomsPackGateTests, SizesToTheNearestTenthInTheUiCulture) {
    Veltrane::Tests::UiLanguageScope scope;
    struct Case {
        std::int64_t bytes;
        const wchar_t* english;
        const wchar_t* turkish;
    } cases[] = {
        {0, L"0.0 MB", L"0,0 MB"},
        {49999, L"0.0 MB", L"0,0 MB"},
        {50000, L"0.1 MB", L"0,1 MB"},
        // A floating-point rounding would read 0.15 as 0.1.
        {150000, L"0.2 MB", L"0,2 MB"},
        {250000, L"0.3 MB", L"0,3 MB"},
        {999999, L"1.0 MB", L"1,0 MB"},
        {12345678, L"12.3 MB", L"12,3 MB"},
        {48050000, L"48.1 MB", L"48,1 MB"},
        {1234567890123, L"1234567.9 MB", L"1234567,9 MB"},
        {INT64_MAX, L"9223372036854.8 MB", L"9223372036854,8 MB"},
    };
    for (const bool english : {true, false}) {
        Tx::Use(english);
        for (const auto& c : cases)
            EXPECT_EQ(RoomsPackGate::Size(c.bytes), english ? c.english : c.turkish) << c.bytes << " " << english;
    }
}
