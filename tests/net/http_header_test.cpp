/*
 * Tests findHeader, which returns the offset of a case-insensitive match of a header string inside
 * a text of given length, or kHeaderNotFound. Each table row picks a side, a numeric mode, the
 * searched text and an optional length. Rows show that the side decides which blank line ends the
 * head, and the mode decides where a match may start and how far it may reach. Each row is
 * searched in an unterminated heap copy, and a last test passes null and empty arguments.
 */
#include "net/auth/http_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

using namespace net;

namespace {

// Short aliases keep the table rows to one line each; kNo doubles as the "whole text" marker in
// the length column.
constexpr size_t kNo = kHeaderNotFound;
constexpr AuthSide kDriver = AuthSide::Driver;
constexpr AuthSide kHost = AuthSide::Host;

struct HeaderCase {
    const char *name;
    AuthSide side;
    // The numbers used are 0, 1, 2, 10 and 11; rows show 0 keeps to line starts, 1 and 11 allow
    // any offset, 2 excludes the start of the text and of each line, 10 keeps to one field, and 3
    // finds nothing.
    uint32_t mode;
    const char *header;
    std::string text;
    size_t length; // kNo: the whole text
    size_t expected;
};

// Failures name the row, not its bytes.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class FindHeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(FindHeaderTable, Finds)
{
    const HeaderCase &c = GetParam();
    // A length shorter than the text cuts it, so rows can test matches that end exactly at, or
    // just past, the limit.
    const size_t length = c.length == kNo ? c.text.size() : c.length;
    // The text sits in a block of exactly `length` bytes without a terminator, so the sanitizer
    // build catches any read past the length.
    auto block = std::make_unique<char[]>(length == 0 ? 1 : length);
    // The copy is bounded by the text's size too, and a zero length copies nothing into the
    // one-byte block, which exists only so the allocation is never zero-sized.
    std::copy_n(c.text.data(), std::min(length, c.text.size()), block.get());
    EXPECT_EQ(findHeader(c.side, c.mode, c.header, block.get(), length), c.expected);
}

// Offsets used below: the status line is 27 bytes and "Server: cam" ends at 40, so
// "WWW-Authenticate:" starts at 40 and "Digest" at 58 (40 + 18); from kChallenge + 40, the
// continuation's "nonce=" sits at 40 and "opaque=" at 73.
const char kChallenge[] = "HTTP/1.1 401 Unauthorized\r\n"
                          "Server: cam\r\n"
                          "WWW-Authenticate: Digest realm=\"cam\",\r\n"
                          " nonce=\"abc\", qop=\"auth\"\r\n"
                          "X-Note: opaque=\"no\"\r\n"
                          "\r\n";

// In the blank-line rows, "\r\n\r\n" holds no "\n\n", because its two LFs are split by a CR; so,
// for example, the driver reads past "A: 1\r\n\r\n" and finds "B:" at 8.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindHeaderTable,
    testing::Values(HeaderCase{"LineStartFindsField", kHost, 0, "www-authenticate:", kChallenge, kNo, 40},
                    HeaderCase{"LineStartSkipsMidLine", kHost, 0, "Digest", kChallenge, kNo, kNo},
                    HeaderCase{"AnywhereFindsMidLine", kHost, 1, "DIGEST", kChallenge, kNo, 58},
                    HeaderCase{"TextStartCountsInMode0", kHost, 0, "http/", kChallenge, kNo, 0},
                    HeaderCase{"TextStartCountsInMode1", kHost, 1, "http/", kChallenge, kNo, 0},
                    HeaderCase{"TextStartCountsInMode11", kHost, 11, "http/", kChallenge, kNo, 0},
                    HeaderCase{"TextStartNotInMode2", kHost, 2, "http/", "http/ http/", kNo, 6},
                    HeaderCase{"TextStartNotInMode10", kHost, 10, "http/", "http/", kNo, kNo},
                    HeaderCase{"Mode2NotAtLineStart", kHost, 2, "nonce=", "a\r\nnonce=1 nonce=2", kNo, 11},
                    // Field-bounded modes read the field and its continuation lines, nothing after.
                    HeaderCase{"FieldReadsContinuation", kHost, 10, "nonce=", kChallenge + 40, kNo, 40},
                    HeaderCase{"FieldStopsAtNextField", kHost, 10, "opaque=", kChallenge + 40, kNo, kNo},
                    HeaderCase{"AnywhereCrossesFields", kHost, 1, "opaque=", kChallenge + 40, kNo, 73},
                    HeaderCase{"FieldStopsAtLfToo", kDriver, 10, "nonce=", "A: realm=1\nB: nonce=2", kNo, kNo},
                    HeaderCase{"FieldContinuesAfterLfSpace", kDriver, 10, "nonce=", "A: realm=1\n\tnonce=2", kNo, 12},
                    // Length and terminator.
                    HeaderCase{"LengthZero", kHost, 1, "a", "a", 0, kNo},
                    HeaderCase{"MatchMustEndWithinLength", kHost, 1, "nonce=", "x nonce=", 7, kNo},
                    HeaderCase{"MatchEndingAtLength", kHost, 1, "nonce=", "x nonce=", 8, 2},
                    HeaderCase{"ZeroByteEndsText", kHost, 1, "nonce=", std::string("x\0nonce=", 8), kNo, kNo},
                    HeaderCase{"UnknownMode", kHost, 3, "a", "a", kNo, kNo},
                    // The blank line: the program takes "\r\n\r\n" first, the driver "\n\n" first.
                    HeaderCase{"HostStopsAtCrLfBlank", kHost, 0, "B:", "A: 1\r\n\r\nB: 2\n\nC: 3", kNo, kNo},
                    HeaderCase{"DriverPrefersLfLf", kDriver, 0, "B:", "A: 1\r\n\r\nB: 2\n\nC: 3", kNo, 8},
                    HeaderCase{"DriverStopsAtLfLf", kDriver, 0, "C:", "A: 1\r\n\r\nB: 2\n\nC: 3", kNo, kNo},
                    HeaderCase{"HostPrefersCrLfCrLf", kHost, 0, "B:", "A: 1\n\nB: 2\r\n\r\nC: 3", kNo, 6},
                    HeaderCase{"DriverStopsAtFirstLfLf", kDriver, 0, "B:", "A: 1\n\nB: 2\r\n\r\nC: 3", kNo, kNo},
                    HeaderCase{"HostFallsBackToLfLf", kHost, 0, "B:", "A: 1\n\nB: 2", kNo, kNo},
                    HeaderCase{"DriverFallsBackToCrLf", kDriver, 0, "B:", "A: 1\r\n\r\nB: 2", kNo, kNo},
                    // A blank line past the length or past a zero byte does not count; the other form does.
                    HeaderCase{"DriverIgnoresLfLfPastZero", kDriver, 0, "B:", std::string("A: 1\r\n\r\nB: 2\0\n\n", 15),
                               kNo, kNo},
                    HeaderCase{"DriverIgnoresLfLfPastLength", kDriver, 0, "B:", "A: 1\r\n\r\nB: 2\n\n", 13, kNo},
                    HeaderCase{"LastLineBreakStillSearchable", kHost, 1, "2\r\n", "A: 2\r\n\r\n", kNo, 3}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(FindHeader, NullArgumentsFindNothing)
{
    // A null header, a null text and an empty header each give kNo rather than a match at offset
    // 0.
    EXPECT_EQ(findHeader(kHost, 1, nullptr, "abc", 3), kNo);
    EXPECT_EQ(findHeader(kHost, 1, "a", nullptr, 3), kNo);
    EXPECT_EQ(findHeader(kHost, 1, "", "abc", 3), kNo);
}

} // namespace
