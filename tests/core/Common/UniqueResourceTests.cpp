/*
 * Checks the owning wrapper for handles, first with a fake resource that counts closes, then with
 * real Windows handles. The traits supply the invalid value and the close call, and the wrapper
 * must close a held value exactly once, unless it is released.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/UniqueResource.h"

using namespace Veltrane::Core;

namespace {

// Shared with the traits because Close is static; a test has to set it to zero before counting.
int closes = 0;
struct CountingTraits {
    using Type = int;
    static Type Invalid() noexcept { return -1; }
    static void Close(Type) noexcept {
        ++closes;
        ::SetLastError(ERROR_INVALID_HANDLE);  // a close that disturbs the last error
    }
};
using Counted = UniqueResource<CountingTraits>;

}  // namespace

TEST(UniqueResourceTests, ClosesOnceAndKeepsTheLastError) {
    closes = 0;
    {
        Counted a(7);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 7);
        Counted c;
        c = std::move(b);
        ::SetLastError(ERROR_SHARING_VIOLATION);
        c.reset(8);  // the old value is closed, the error about to be reported survives
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Moving 7 from a to b to c closed nothing, so reset closing 7 makes one. Then put closes
        // 8, which makes two, and 9 is released, so leaving the scope adds none.
        EXPECT_EQ(closes, 1);
        *c.put() = 9;  // put frees the held value first
        EXPECT_EQ(closes, 2);
        EXPECT_EQ(c.release(), 9);
    }
    EXPECT_EQ(closes, 2);
}

TEST(UniqueResourceTests, RealHandlesUseTheirOwnInvalidValue) {
    UniqueFileHandle none;
    // Opening a file fails with INVALID_HANDLE_VALUE while CreateEventW fails with null, so the
    // two kinds of handle need separate wrapper types.
    EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(event);
    UniqueRegKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
}
