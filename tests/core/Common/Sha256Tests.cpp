/*
 * Checks the hash against published digests, then checks that the ways of feeding it agree: in one
 * call, in pieces through Update and Finish, and from a file. The text form of a digest and the
 * general hex conversion are covered too. Digests are written in upper case but accepted in either
 * case, and a hasher can be finished only once.
 */
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Sha256.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

TEST(Sha256Tests, KnownDigests) {
    struct Case {
        std::string input;
        const wchar_t* digest;
    } cases[] = {
        {"", L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         L"248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256::ToHex(Sha256::Of(c.input)), c.digest) << c.input;
}

TEST(Sha256Tests, TheTextFormIsSixtyFourDigitsInEitherCase) {
    const std::wstring digest = L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    EXPECT_TRUE(Sha256::IsHex(digest));
    EXPECT_TRUE(Sha256::IsHex(L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(Sha256::IsHex(digest.substr(1)));
    EXPECT_FALSE(Sha256::IsHex(digest + L"0"));
    // Dropping one digit before adding a wrong character keeps the length at 64, so here the
    // character test must refuse, not the length test. The full-width zero catches a check that
    // accepts any Unicode digit.
    EXPECT_FALSE(Sha256::IsHex(digest.substr(1) + L"G"));
    EXPECT_FALSE(Sha256::IsHex(digest.substr(1) + L" "));
    EXPECT_FALSE(Sha256::IsHex(digest.substr(1) + L"０"));  // a full-width zero
    EXPECT_FALSE(Sha256::IsHex(L""));
}

TEST(Sha256Tests, PiecesFileAndWholeAgree) {
    std::string data(1'000'003, '\0');
    // The pattern mixes position and a shifted position, so swapped, lost or repeated pieces would
    // change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    Sha256 hasher;
    // Pieces that straddle every block boundary.
    for (std::size_t at = 0; at < data.size();) {
        // Sizes run 1, 2, 4, 8 at offsets 0, 1, 3, 7 and stay between 1 and 997, so the loop
        // always advances. The minimum trims the last piece to what is left.
        const std::size_t piece = std::min<std::size_t>(data.size() - at, 1 + at % 997);
        hasher.Update(std::string_view(data).substr(at, piece));
        at += piece;
    }
    const auto whole = Sha256::Of(data);
    EXPECT_EQ(hasher.Finish(), whole);
    // Finish ends the hasher's use; a second call must fail loudly instead of returning some other
    // digest.
    EXPECT_THROW(hasher.Finish(), InvalidOperationError);

    TestFolder folder(L"sha");
    WriteFileBytes(folder / L"f.bin", data);
    EXPECT_EQ(Sha256::OfFile(folder / L"f.bin"), whole);
    EXPECT_THROW(Sha256::OfFile(folder / L"missing.bin"), IoError);
}

TEST(HexTests, EncodeAndDecode) {
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once.
    EXPECT_EQ(Hex::Encode(std::string("\x00\x9f\xff", 3)), L"009FFF");
    EXPECT_EQ(Hex::Encode(std::string("\xab", 1), Hex::Case::Lower), L"ab");
    EXPECT_EQ(Hex::Decode(L"00aBfF"), std::string("\x00\xab\xff", 3));
    // Odd length, a non-digit, a space, a sign and a 0x prefix are refused, several of which the
    // usual number parsers would let through.
    for (const wchar_t* bad : {L"0", L"0g", L" 00", L"+0", L"0x00"}) EXPECT_FALSE(Hex::Decode(bad)) << bad;
    // Empty text is valid and gives empty bytes, which is different from the no-value result of
    // bad text.
    EXPECT_EQ(Hex::Decode(L""), std::string());
}
