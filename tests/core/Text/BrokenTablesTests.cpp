#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace Veltrane::Tests;

// A program whose tables hold a key twice: the first lookup fails with the
// load's error, and every later lookup raises that same error again.
TEST(BrokenTablesTests, EveryLookupRaisesTheSameLoadError) {
    const ProcessResult result = RunProcess(BinFile(L"BrokenTables.exe"), {});
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0u) << result.StdOut;
    EXPECT_EQ(result.StdOut,
              "FormatException: Duplicate string key: dup.key\r\n"
              "FormatException: Duplicate string key: dup.key\r\n"
              "FormatException: Duplicate string key: dup.key\r\n"
              "same\r\n");
}
