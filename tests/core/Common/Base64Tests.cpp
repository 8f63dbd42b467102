// Base64 of bytes: the standard test vectors both ways, and the texts that
// must not decode.
#include <gtest/gtest.h>

#include "core/Common/Base64.h"
#include "core/Common/Utf.h"

using namespace Veltrane::Core;

TEST(Base64Tests, EncodesAndDecodesTheStandardVectors) {
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"", L""},           {"f", L"Zg=="},         {"fo", L"Zm8="},         {"foo", L"Zm9v"},
        {"foob", L"Zm9vYg=="}, {"fooba", L"Zm9vYmE="}, {"foobar", L"Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3e\x3f", 5), L"AP/+Pj8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::Encode(c.bytes), c.text) << WideToUtf8(c.text);
        const auto decoded = Base64::Decode(c.text);
        ASSERT_TRUE(decoded.has_value()) << WideToUtf8(c.text);
        EXPECT_EQ(*decoded, c.bytes) << WideToUtf8(c.text);
    }
}

TEST(Base64Tests, RefusesTextsThatAreNotPaddedBase64) {
    const wchar_t* refused[] = {
        L"Zg",        // unpadded
        L"Zg=",       // short
        L"Z===",      // too much padding
        L"Zg==Zm8=",  // padding inside
        L"Zm9v\r\n",  // white space
        L"Zm-v",      // URL alphabet
        L"Zh==",      // leftover bits set
        L"Zm9=",      // leftover bits set
        L"=Zm9",
    };
    for (const auto* text : refused) EXPECT_FALSE(Base64::Decode(text).has_value()) << WideToUtf8(text);
}
