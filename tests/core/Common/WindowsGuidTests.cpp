/*
 * Checks that a Guid survives the trip to the Windows GUID structure and back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Common/WindowsGuid.h"

using namespace Veltrane::Core;

TEST(WindowsGuidTests, ThePlatformsFieldsReadAsTheTextFormAndBack) {
    // The balanced power plan.
    const Guid balanced = *Guid::ParseHyphenated(L"381b4222-f694-41f0-9685-ff5bb260df2e");
    const GUID g = ToWindows(balanced);
    // Data1 to Data3 are integers, so they are compared by value; their bytes in memory are
    // reversed on little-endian Windows. Data4 is a byte array and follows the order of the text,
    // which is why a plain memory comparison works there.
    EXPECT_EQ(g.Data1, 0x381b4222u);
    EXPECT_EQ(g.Data2, 0xf694u);
    EXPECT_EQ(g.Data3, 0x41f0u);
    const unsigned char data4[8] = {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e};
    EXPECT_EQ(std::memcmp(g.Data4, data4, sizeof data4), 0);
    EXPECT_EQ(FromWindows(g), balanced);
    EXPECT_EQ(FromWindows(GUID{}), Guid());
}
