/*
 * Tests the MD5 code against the RFC 1321 test vectors and a set of lengths around block padding.
 * Each vector is hashed in one call through md5 and md5ToHex, then through an Md5 object fed in
 * two pieces at every possible split. Md5 is used as update, any number of times, then finish,
 * whose digest md5ToHex turns into text. Separate tests feed a million bytes in uneven chunks, and
 * bytes that are zero or above 0x7F.
 */
#include "net/auth/md5.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace net;

namespace {

// The std::string is built from out up to its first NUL, so this relies on md5ToHex ending its
// text with a terminator inside the kMd5HexSize bytes.
std::string hexOf(std::string_view text)
{
    char out[kMd5HexSize];
    md5ToHex(md5(text), out);
    return out;
}

struct Md5Case {
    const char *name;
    std::string input;
    const char *expected;
};

// Failures name the row, not its bytes.
void PrintTo(const Md5Case &c, std::ostream *os)
{
    *os << c.name;
}

class Md5Vectors : public testing::TestWithParam<Md5Case> {};

TEST_P(Md5Vectors, OneShotAndInPieces)
{
    const Md5Case &c = GetParam();
    EXPECT_EQ(hexOf(c.input), c.expected);
    // Every split point: the block buffer must carry partial blocks over correctly.
    for (size_t split = 0; split <= c.input.size(); ++split) {
        Md5 hash;
        // Both pieces are views into the same text, so the two updates together always carry
        // exactly the input.
        hash.update(std::string_view(c.input).substr(0, split));
        hash.update(std::string_view(c.input).substr(split));
        char out[kMd5HexSize];
        md5ToHex(hash.finish(), out);
        ASSERT_STREQ(out, c.expected) << "split at " << split;
    }
}

// Pad119 is the largest length that pads into two blocks (119 + 1 pad byte + 8 length bytes =
// 128); Pad63 and Pad65 sit one byte either side of a full block.
INSTANTIATE_TEST_SUITE_P(Rfc1321AndPadding, Md5Vectors,
                         testing::Values(
                             // RFC 1321 appendix A.5
                             Md5Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                             Md5Case{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
                             Md5Case{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                             Md5Case{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                             Md5Case{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                             Md5Case{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                     "d174ab98d277d9f5a5611c2c9f419d9f"},
                             Md5Case{"EightyDigits",
                                     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                     "57edf4a22be3c955ac49da2e2107b67a"},
                             // Lengths around the padding boundary: 55 still fits the length field in one block,
                             // 56 needs a second block; 64 and 120 end exactly on block limits.
                             Md5Case{"Pad55", std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
                             Md5Case{"Pad56", std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                             Md5Case{"Pad63", std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
                             Md5Case{"Pad64", std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                             Md5Case{"Pad65", std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
                             Md5Case{"Pad119", std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
                             Md5Case{"Pad120", std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"}),
                         [](const testing::TestParamInfo<Md5Case> &info) { return std::string(info.param.name); });

TEST(Md5, MillionAsInUnevenChunks)
{
    // 997 is no multiple of 64, so nearly every update leaves a partial block for the next;
    // 1000000 = 1003 × 997 + 9, so the last update is only 9 bytes.
    const std::string chunk(997, 'a');
    Md5 hash;
    size_t left = 1000000;
    while (left > 0) {
        // The last piece is cut to what is left, so exactly one million bytes are hashed.
        const size_t n = left < chunk.size() ? left : chunk.size();
        hash.update(chunk.data(), n);
        left -= n;
    }
    char out[kMd5HexSize];
    md5ToHex(hash.finish(), out);
    EXPECT_STREQ(out, "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, BytesAboveSevenBitsAndZeros)
{
    // Hashing works on bytes: zeros and high bytes are data like any other.
    EXPECT_EQ(hexOf(std::string("\x00\xff\x80\x7f", 4)), "35913419231430075897c28e5e159b65");
    // A single zero byte must hash differently from the empty input, proving that length, not a
    // terminator, bounds the data.
    EXPECT_EQ(hexOf(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

} // namespace
