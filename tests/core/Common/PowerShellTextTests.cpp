/*
 * Checks that text becomes one PowerShell single-quoted literal, wrapped in plain quotes with
 * inner quotes doubled.
 */
#include <gtest/gtest.h>

#include "core/Common/PowerShellText.h"

using Veltrane::Core::PowerShellText;

TEST(PowerShellTextTests, EverySingleQuoteCharacterStandsDoubledAndNothingElseChanges) {
    EXPECT_EQ(PowerShellText::SingleQuoted(L""), L"''");
    EXPECT_EQ(PowerShellText::SingleQuoted(L"C:\\Program Files\\x.exe"), L"'C:\\Program Files\\x.exe'");
    EXPECT_EQ(PowerShellText::SingleQuoted(L"a'b"), L"'a''b'");
    // PowerShell also accepts these four typographic marks as single quotes, so doubling only the
    // ASCII one would let them end the literal early. Each is doubled as itself, not turned into
    // the plain quote.
    EXPECT_EQ(PowerShellText::SingleQuoted(L"\u2018\u2019\u201A\u201B"),
              L"'\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B'");
    // Double quotes, the grave accent and $ mean nothing inside single quotes.
    EXPECT_EQ(PowerShellText::SingleQuoted(L"\"\u201C`$x"), L"'\"\u201C`$x'");
}
