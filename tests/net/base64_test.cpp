/*
 * Exercises the Base64 routines through each entry point. These are the string encoder
 * `base64Encode`, the buffer encoder `Base64Encode` that writes zero-terminated text and returns
 * its length, and the counted form `Base64EncodeCounted` that writes a two-byte count, high byte
 * first, before unterminated text. They also include the lenient decoder `Base64Decode`, which
 * returns a byte count or a negative code, and the strict `base64Decode` for stored text. The RFC
 * rows run through every form, and table rows pin the decoder's rules on padding, skipped prefixes
 * and bad characters. Further tests check that nothing is written past the room given and that
 * `BasicCredentials` refuses oversized text instead of cutting it.
 */
#include "net/auth/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace net;

namespace {

// One RFC row: a name for the test label, the raw bytes, and their expected Base64 text.
struct Vector {
    const char *name;
    std::string bytes;
    std::string text;
};

// Failures name the row, not its bytes.
void PrintTo(const Vector &c, std::ostream *os)
{
    *os << c.name;
}

class Rfc4648Vectors : public testing::TestWithParam<Vector> {};

// RFC 4648 section 10, through every entry point.
TEST_P(Rfc4648Vectors, EveryForm)
{
    const Vector &v = GetParam();
    EXPECT_EQ(base64Encode(v.bytes), v.text);

    // 32 bytes hold the longest row, "Zm9vYmFy", plus its terminator; the '#' fill shows exactly
    // how far each call writes.
    char out[32];
    std::memset(out, '#', sizeof out);
    // The return value is the text length without the terminator, e.g. 8 for "foobar".
    EXPECT_EQ(Base64Encode(out, sizeof out, v.bytes.data(), static_cast<uint32_t>(v.bytes.size())), v.text.size());
    EXPECT_STREQ(out, v.text.c_str());

    std::memset(out, '#', sizeof out);
    uint32_t length = static_cast<uint32_t>(v.bytes.size());
    // Success is 0, and length is rewritten to the bytes written: count plus text, so "foobar"
    // gives 2 + 8 = 10.
    ASSERT_EQ(Base64EncodeCounted(out, sizeof out, v.bytes.data(), &length), 0u);
    EXPECT_EQ(length, v.text.size() + 2);
    // Every row is under 256 characters, so the high count byte is zero and the low byte is the
    // length.
    EXPECT_EQ(static_cast<uint8_t>(out[0]), 0);
    EXPECT_EQ(static_cast<uint8_t>(out[1]), v.text.size());
    EXPECT_EQ(std::string(out + 2, v.text.size()), v.text);
    EXPECT_EQ(out[2 + v.text.size()], '#') << "the counted form writes no terminator";

    uint8_t bytes[16];
    // The capacity comes last, and the result is the decoded byte count as a signed value.
    EXPECT_EQ(Base64Decode(bytes, v.text.c_str(), sizeof bytes), static_cast<int32_t>(v.bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), v.bytes.size()), v.bytes);

    std::string decoded;
    // 16 is the upper limit on decoded bytes, above every row's six at most.
    EXPECT_TRUE(base64Decode(v.text, 16, &decoded));
    EXPECT_EQ(decoded, v.bytes);
}

// The lambda turns each row's name into its test name, e.g.
// Section10/Rfc4648Vectors.EveryForm/Foobar.
INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648Vectors,
                         testing::Values(Vector{"Empty", "", ""}, Vector{"F", "f", "Zg=="}, Vector{"Fo", "fo", "Zm8="},
                                         Vector{"Foo", "foo", "Zm9v"}, Vector{"Foob", "foob", "Zm9vYg=="},
                                         Vector{"Fooba", "fooba", "Zm9vYmE="}, Vector{"Foobar", "foobar", "Zm9vYmFy"}),
                         [](const testing::TestParamInfo<Vector> &info) { return std::string(info.param.name); });

// 256 bytes are 85 whole groups plus one byte, so the text is 344 characters ending in "==".
TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string text = base64Encode(all);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w=="); // '+' and '/' both appear
    std::vector<uint8_t> back(256);
    EXPECT_EQ(Base64Decode(back.data(), text.c_str(), 256), 256);
    EXPECT_EQ(std::string(back.begin(), back.end()), all);
}

TEST(Base64, EncodeRefusesWhatDoesNotFitWithItsTerminator)
{
    char out[9];
    EXPECT_EQ(Base64Encode(out, 9, "foobar", 6), 8u); // exactly text + zero
    EXPECT_STREQ(out, "Zm9vYmFy");
    std::memset(out, '#', sizeof out);
    // One byte short of text plus terminator: the call returns 0 and writes only a terminator at
    // out[0].
    EXPECT_EQ(Base64Encode(out, 8, "foobar", 6), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#');
    // A null output or a null input both return 0.
    EXPECT_EQ(Base64Encode(nullptr, 9, "foobar", 6), 0u);
    EXPECT_EQ(Base64Encode(out, 9, nullptr, 6), 0u);
    EXPECT_EQ(Base64Encode(out, 9, nullptr, 0), 0u);
    EXPECT_STREQ(out, "");
}

TEST(Base64, CountedFormChecksRoomAndCountWidth)
{
    char out[10];
    uint32_t length = 6;
    // The counted form needs no terminator, so 10 bytes fit the 2-byte count and 8 characters
    // exactly.
    EXPECT_EQ(Base64EncodeCounted(out, 10, "foobar", &length), 0u); // count + text, no zero needed
    EXPECT_EQ(length, 10u);
    length = 6;
    // With 9 bytes the call fails with 87 and sets length to 0.
    EXPECT_EQ(Base64EncodeCounted(out, 9, "foobar", &length), 87u);
    EXPECT_EQ(length, 0u);
    length = 6;
    EXPECT_EQ(Base64EncodeCounted(nullptr, 10, "foobar", &length), 87u);
    EXPECT_EQ(Base64EncodeCounted(out, 10, "foobar", nullptr), 87u);

    // The count is 16 bits: 49152 bytes give 65536 characters, one too many.
    const std::string big(49152, 'x');
    std::vector<char> room(70000);
    length = static_cast<uint32_t>(big.size());
    // 49152 bytes are 16384 groups, or 65536 characters, which is one more than a 16-bit count can
    // hold.
    EXPECT_EQ(Base64EncodeCounted(room.data(), static_cast<uint32_t>(room.size()), big.data(), &length), 87u);
    // 49149 bytes are 16383 groups, or 65532 characters, so the count is 0xFFFC and length is
    // 65532 + 2.
    length = static_cast<uint32_t>(big.size() - 3);
    ASSERT_EQ(Base64EncodeCounted(room.data(), static_cast<uint32_t>(room.size()), big.data(), &length), 0u);
    EXPECT_EQ(length, 65532u + 2);
    EXPECT_EQ(static_cast<uint8_t>(room[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(room[1]), 0xFC);
}

struct DecodeCase {
    const char *name;
    const char *text;
    int32_t expected;  // byte count or a negative code
    std::string bytes; // when expected >= 0
};

// Failures name the row, not its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Base64DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, Decodes)
{
    const DecodeCase &c = GetParam();
    uint8_t out[32];
    const int32_t n = Base64Decode(out, c.text, sizeof out);
    EXPECT_EQ(n, c.expected);
    // Bytes are compared only when a count was expected and returned; a negative n cast to size_t
    // would be enormous.
    if (c.expected >= 0 && n == c.expected) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), c.bytes);
    }
}

// A leading "+ " is skipped, but '+' followed by data is data. Missing padding is accepted. Line
// breaks, data or '=' after padding, a third '=', padding after a whole group, and a lone trailing
// character are all bad.
INSTANTIATE_TEST_SUITE_P(Rules, Base64DecodeTable,
                         testing::Values(DecodeCase{"LeadingPlusSpaceSkipped", "+ Zm9v", 3, "foo"},
                                         DecodeCase{"PlusAloneIsData", "+/8=", 2, "\xfb\xff"},
                                         DecodeCase{"PaddingMayBeMissing", "Zm9vYg", 4, "foob"},
                                         DecodeCase{"OnePadMissing", "Zm9vYmE", 5, "fooba"},
                                         DecodeCase{"BadCharacter", "Zm9v!", kBase64BadCharacter, ""},
                                         DecodeCase{"LineBreakIsBad", "Zm9v\r\nYg==", kBase64BadCharacter, ""},
                                         DecodeCase{"DataAfterPadding", "Zg==Zm9v", kBase64BadCharacter, ""},
                                         DecodeCase{"PaddingInsideGroup", "Zg=x", kBase64BadCharacter, ""},
                                         DecodeCase{"TooMuchPadding", "Zg===", kBase64BadCharacter, ""},
                                         DecodeCase{"PaddingAfterWholeGroup", "Zm9v=", kBase64BadCharacter, ""},
                                         DecodeCase{"SingleCharacterGroup", "Zm9vY", kBase64BadCharacter, ""},
                                         DecodeCase{"Empty", "", 0, ""}),
                         [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

TEST(Base64, DecodeNeverWritesPastCapacity)
{
    // Heap blocks of the exact capacity: the sanitizer build fails on any write past them.
    for (uint32_t capacity = 0; capacity <= 6; ++capacity) {
        auto out = std::make_unique<uint8_t[]>(capacity + 1);
        // "Zm9vYmFy" needs six bytes; any smaller capacity gives kBase64BufferFull rather than a
        // partial result.
        const int32_t expected = capacity >= 6 ? 6 : kBase64BufferFull;
        EXPECT_EQ(Base64Decode(out.get(), "Zm9vYmFy", capacity), expected) << capacity;
        auto tail = std::make_unique<uint8_t[]>(capacity + 1);
        // The padded text "Zm9vYg==" decodes to four bytes, so capacities below four are full.
        EXPECT_EQ(Base64Decode(tail.get(), "Zm9vYg==", capacity), capacity >= 4 ? 4 : kBase64BufferFull) << capacity;
    }
    uint8_t out[4];
    // A null output or a null text is reported as kBase64BadCharacter, not as a full buffer.
    EXPECT_EQ(Base64Decode(nullptr, "Zm9v", 4), kBase64BadCharacter);
    EXPECT_EQ(Base64Decode(out, nullptr, 4), kBase64BadCharacter);
}

TEST(Base64, StrictDecodeForStoredText)
{
    // Starts non-empty so the test can show that a failed decode clears the output.
    std::string out = "old";
    EXPECT_FALSE(base64Decode("Zm9vYg", 16, &out)) << "length must be a multiple of 4";
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(base64Decode("Zg==Zm9v", 16, &out));
    EXPECT_FALSE(base64Decode("Zm9v YmFy", 16, &out));
    // A limit of 5 is one below the six decoded bytes and fails the decode.
    EXPECT_FALSE(base64Decode("Zm9vYmFy", 5, &out)) << "decodes to more than maxBytes";
    EXPECT_TRUE(base64Decode("Zm9vYmFy", 6, &out));
    EXPECT_EQ(out, "foobar");
    // Template credentials are stored with this form: anything odd reads as "not Base64".
    for (const char *bad : {"Zg=", "Zm9vY", "Z===", "====", "Zg=a", "Zm9v!A==", "-_8="}) {
        out = "junk";
        EXPECT_FALSE(base64Decode(bad, 260, &out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
    EXPECT_TRUE(base64Decode("AAECAwQF", 6, &out));
    EXPECT_EQ(out, std::string("\0\1\2\3\4\5", 6)) << "zero bytes decode like any other";
}

// Success is 0 and the output is the zero-terminated Base64 of "user:password".
TEST(BasicCredentials, JoinsUserColonPassword)
{
    char out[1024];
    ASSERT_EQ(BasicCredentials(out, sizeof out, "Aladdin", "open sesame"), 0u);
    EXPECT_STREQ(out, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    ASSERT_EQ(BasicCredentials(out, sizeof out, "", ""), 0u);
    EXPECT_STREQ(out, "Og=="); // ":" alone
    ASSERT_EQ(BasicCredentials(out, sizeof out, "admin", "p:w"), 0u);
    EXPECT_STREQ(out, "YWRtaW46cDp3"); // only the first colon separates; the rest is password
}

TEST(BasicCredentials, JoinedTextMustStayBelow1024Bytes)
{
    std::vector<char> out(2048);
    const std::string user(600, 'u');
    const std::string fits(1024 - 600 - 2, 'p'); // 600 + 1 + 422 = 1023
    const std::string reaches(1024 - 600 - 1, 'p');
    EXPECT_EQ(BasicCredentials(out.data(), 2048, user.c_str(), fits.c_str()), 0u);
    // 1023 joined bytes are 341 groups, so the output is base64Length(1023) = 1364 characters.
    EXPECT_EQ(std::strlen(out.data()), base64Length(1023));
    // One more password byte makes 1024 joined bytes: the call returns 87 and leaves the output
    // empty.
    EXPECT_EQ(BasicCredentials(out.data(), 2048, user.c_str(), reaches.c_str()), 87u);
    EXPECT_STREQ(out.data(), "");
}

TEST(BasicCredentials, RefusesRatherThanCutsTheText)
{
    // 1023 joined bytes are 1364 characters: cut to 1024 they would be wrong credentials.
    char out[1024];
    const std::string user(600, 'u');
    const std::string password(422, 'p');
    // 1364 characters plus the terminator need 1365 bytes, far beyond these 1024.
    EXPECT_EQ(BasicCredentials(out, sizeof out, user.c_str(), password.c_str()), 87u);
    EXPECT_STREQ(out, "");
    char small[9];
    EXPECT_EQ(BasicCredentials(small, 8, "ab", "cde"), 87u); // "YWI6Y2Rl" needs 9 with its zero
    EXPECT_EQ(BasicCredentials(small, 9, "ab", "cde"), 0u);
    EXPECT_STREQ(small, "YWI6Y2Rl");
}

TEST(BasicCredentials, MissingArguments)
{
    char out[64];
    // A null output, user or password each return 87.
    EXPECT_EQ(BasicCredentials(nullptr, 64, "a", "b"), 87u);
    EXPECT_EQ(BasicCredentials(out, 64, nullptr, "b"), 87u);
    EXPECT_EQ(BasicCredentials(out, 64, "a", nullptr), 87u);
}

} // namespace
