/*
 * Checks the pass that makes JSON text acceptable to the parser by replacing just two things:
 * numbers too large for a double, and surrogate escapes without their partner. Everything else
 * must come through byte for byte, including text that isn't JSON, so the pass must follow strings
 * and escapes without judging syntax. A NUL is left in place, and callers ask HoldsNul about it
 * separately.
 */
#include <gtest/gtest.h>

#include "core/Common/JsonText.h"

using namespace Veltrane::Core;

TEST(JsonTextTests, OnlyWhatTheParserCannotHoldIsReplaced) {
    // Too large means past about 1.8e308: 1e400 becomes 1e39 and keeps its sign, while -2E-400
    // merely underflows towards zero and stays. Digits inside a string are text, so the quote and
    // backslash cases guard the tracking of where a string ends.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain object", R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})"},
        {"numbers a double holds", R"([0,-0,1.5e300,-2E-400,123456789012345678901234567890])",
         R"([0,-0,1.5e300,-2E-400,123456789012345678901234567890])"},
        {"beyond a double", R"({"a":1e400,"b":-1E+999})", R"({"a":1e39,"b":-1e39})"},
        {"a 400-digit integer", "[" + std::string(400, '7') + "]", "[1e39]"},
        {"a number inside a string stays", R"({"a":"1e400"})", R"({"a":"1e400"})"},
        {"lone high surrogate", R"(["a\ud800b"])", R"(["a\uFFFDb"])"},
        {"lone low surrogate", R"(["\uDC00"])", R"(["\uFFFD"])"},
        {"high then another escape", R"(["\uD800\u0041"])", R"(["\uFFFD\u0041"])"},
        {"a pair stays", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
        {"escaped backslash before u", R"(["\\ud800"])", R"(["\\ud800"])"},
        {"escaped quote keeps the string open", R"(["\"1e400"])", R"(["\"1e400"])"},
        {"not JSON stays as it is", "not json 1e400", "not json 1e39"},
        {"a NUL stays for the caller to judge", std::string("{}\0{}", 5), std::string("{}\0{}", 5)},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonText::ForParser(c.text), c.expected) << c.name;
    // The explicit length keeps the NUL in the string; built from the bare literal, it would end
    // before it.
    EXPECT_TRUE(JsonText::HoldsNul(std::string("{}\0", 3)));
    EXPECT_FALSE(JsonText::HoldsNul("{}"));
}
