// The power functions bound at run time. Wine exports PowerGetActiveScheme
// (it fails) and PowerSetActiveScheme, but neither the value-index reads and
// writes nor the power-mode pair; these tests hold what a Windows without
// them answers. On Windows they only check the error names.
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "native/Power/NativePower.h"
#include "native/Power/NativePowerMode.h"
#include "native/Power/PowrProf.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using Veltrane::Native::Power::NativePower;
using Veltrane::Native::Power::NativePowerMode;

TEST(NativePowerTests, ErrorNamesAreSymbolicWhereKnown) {
    EXPECT_EQ(NativePower::ErrorName(5), L"ERROR_ACCESS_DENIED");
    EXPECT_EQ(NativePower::ErrorName(87), L"ERROR_INVALID_PARAMETER");
    EXPECT_EQ(NativePower::ErrorName(120), L"ERROR_CALL_NOT_IMPLEMENTED");
    EXPECT_EQ(NativePower::ErrorName(424242), L"424242");
}

TEST(NativePowerTests, WithoutThePlatformsFunctionsReadsAnswerNoneAndWritesFailClearly) {
    if (!Veltrane::Tests::RunningUnderWine()) GTEST_SKIP() << "Windows has the power functions";
    // The library is found in the system folder; what it lacks is looked up and missing.
    using Any = void(WINAPI*)();
    EXPECT_TRUE(static_cast<bool>(Veltrane::Native::Power::PowrProfFunction<Any>("PowerSetActiveScheme")));
    EXPECT_TRUE(static_cast<bool>(Veltrane::Native::Power::PowrProfFunction<Any>("PowerGetActiveScheme")));
    EXPECT_FALSE(static_cast<bool>(Veltrane::Native::Power::PowrProfFunction<Any>("PowerReadACValueIndex")));
    EXPECT_FALSE(
        static_cast<bool>(Veltrane::Native::Power::PowrProfFunction<Any>("PowerGetUserConfiguredACPowerMode")));
    const Guid scheme = *Guid::ParseHyphenated(L"381b4222-f694-41f0-9685-ff5bb260df2e");
    const Guid subgroup = *Guid::ParseHyphenated(L"54533251-82be-4824-96c1-47b60b740d00");
    const Guid setting = *Guid::ParseHyphenated(L"bc5038f7-23e0-4960-96da-33abaf5935ec");
    NativePower& power = NativePower::Instance();
    EXPECT_EQ(power.ActiveScheme(), std::nullopt);
    EXPECT_EQ(power.ReadScheme(scheme, subgroup, setting), std::nullopt);
    try {
        power.Write(scheme, subgroup, setting, 100u, std::nullopt);
        ADD_FAILURE() << "written";
    } catch (const PlatformNotSupportedError& e) {
        EXPECT_EQ(e.Message(), L"PowerWriteACValueIndex: not available on this Windows");
    }
    EXPECT_THROW(power.Write(scheme, subgroup, setting, std::nullopt, 5u), PlatformNotSupportedError);
    // Nothing to write: nothing is called, and with no active scheme nothing is applied.
    EXPECT_NO_THROW(power.Write(scheme, subgroup, setting, std::nullopt, std::nullopt));

    NativePowerMode& modes = NativePowerMode::Instance();
    EXPECT_EQ(modes.GetAc(), std::nullopt);
    try {
        modes.SetAc(Guid());
        ADD_FAILURE() << "set";
    } catch (const PlatformNotSupportedError& e) {
        EXPECT_EQ(e.Message(), L"PowerSetUserConfiguredACPowerMode");
        EXPECT_EQ(e.TypeName(), L"PlatformNotSupportedException");
    }
}
