/*
 * Tests the Digest authentication helpers. parseChallenge reads a WWW-Authenticate head into a
 * DigestChallenge record, DigestResponse hashes the credentials against that record, and
 * formatDigestAuthorization builds the Authorization value from it for either AuthSide. The record
 * keeps realm, nonce and opaque as offset and length pairs into its own fixed string area, filled
 * upward from fill. hold writes such strings directly, and held reads them back through
 * digestString. Records live on the heap at their exact size, so the sanitizer build catches any
 * access outside them, and the fuzz target's seed corpus is replayed at the end.
 */
#include "net/auth/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

// The fuzz target's body, replayed below on its seed corpus as an ordinary test.
#include "fuzz/challenge_parser_fuzz.cpp"
#include "tests/support/seeds.h"

using namespace net;

namespace {

// Appends the text and a zero at fill and points field at them. The length counts the zero: "cam"
// at fill 0 gives offset 0, length 4 and fill 4. Callers keep the text within the capacity that
// remains.
void hold(DigestChallenge &record, DigestString &field, std::string_view text)
{
    field.offset = record.fill;
    std::memcpy(record.strings + record.fill, text.data(), text.size());
    record.strings[record.fill + text.size()] = '\0';
    field.length = static_cast<uint32_t>(text.size() + 1);
    record.fill += field.length;
}

// A record on the heap, exactly its own size, so the sanitizer build sees any access past it.
std::unique_ptr<DigestChallenge> freshRecord()
{
    auto record = std::make_unique<DigestChallenge>();
    // Clears every byte, padding included, so every string reads as absent and fill starts at 0.
    std::memset(record.get(), 0, sizeof *record);
    // capacity bounds the string area. parseChallenge keeps whatever value the caller set here.
    record->capacity = kDigestStringCapacity;
    return record;
}

std::string held(const DigestChallenge &record, const DigestString &field)
{
    // digestString yields an empty view for a field that reaches outside the area, as
    // StringFieldsOutsideTheAreaReadAsEmpty checks.
    return std::string(digestString(record, field));
}

// ---- Response computation ---------------------------------------------------------------

struct ResponseCase {
    const char *name;
    uint8_t algorithm;
    uint8_t qop;
    uint8_t method;
    // Hashed as eight lowercase hex digits when qop is set.
    uint32_t nonceCount;
    const char *realm; // null: absent
    const char *nonce; // null: absent
    const char *user;
    const char *password;
    const char *uri;
    // The expected response, as 32 lowercase hex digits.
    const char *expected;
};

// Failures name the row, not its bytes.
void PrintTo(const ResponseCase &c, std::ostream *os)
{
    *os << c.name;
}

class DigestResponseTable : public testing::TestWithParam<ResponseCase> {};

TEST_P(DigestResponseTable, Computes)
{
    const ResponseCase &c = GetParam();
    auto record = freshRecord();
    record->algorithm = c.algorithm;
    record->qop = c.qop;
    record->method = c.method;
    record->nonceCount = c.nonceCount;
    // A fixed cnonce, which the hash uses as the eight hex digits 0a4f113b.
    record->cnonce = 0x0a4f113b;
    // An absent realm or nonce keeps length 0 and is hashed as empty text.
    if (c.realm)
        hold(*record, record->realm, c.realm);
    if (c.nonce)
        hold(*record, record->nonce, c.nonce);
    // DigestResponse writes its hex result into record->response.
    ASSERT_EQ(DigestResponse(record.get(), c.user, c.password, c.uri), 0u);
    EXPECT_STREQ(record->response, c.expected);
}

constexpr char kRealm[] = "testrealm@host.com";
constexpr char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

INSTANTIATE_TEST_SUITE_P(
    Rfc2617, DigestResponseTable,
    testing::Values(
        // RFC 2617 3.5, the worked example (cnonce 0a4f113b, nc 00000001).
        ResponseCase{"WorkedExample", kDigestMd5, kDigestQopAuth, kDigestGet, 1, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "6629fae49393a05397450978507c4ef1"},
        // Without qop: MD5(HA1:nonce:HA2), no nc or cnonce in the hash.
        ResponseCase{"NoQop", kDigestMd5, kDigestQopNone, kDigestGet, 1, kRealm, kNonce, "Mufasa", "Circle Of Life",
                     "/dir/index.html", "670fd8c2df070c60b045671b8b24ff02"},
        // MD5-sess: HA1 = MD5(hex(MD5(user:realm:password)):nonce:cnonce).
        ResponseCase{"Md5Sess", kDigestMd5Sess, kDigestQopAuth, kDigestGet, 1, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "8e3825c57e897f5a0dec6c2d4e5059d0"},
        ResponseCase{"Md5SessNoQop", kDigestMd5Sess, kDigestQopNone, kDigestGet, 1, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "4726bc10c33fa6cb357eb27807b1cce8"},
        // The method goes into HA2.
        ResponseCase{"Post", kDigestMd5, kDigestQopAuth, kDigestPost, 1, kRealm, kNonce, "Mufasa", "Circle Of Life",
                     "/dir/index.html", "440c5a7b9ed304fecd2ddd39c9c7b726"},
        ResponseCase{"Describe", kDigestMd5, kDigestQopAuth, kDigestDescribe, 1, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "eb8af4678a7d127d0b4f513f90100c6e"},
        ResponseCase{"UnknownMethodIsGet", kDigestMd5, kDigestQopAuth, 99, 1, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "6629fae49393a05397450978507c4ef1"},
        // The nonce count is hashed as eight lowercase hex digits.
        ResponseCase{"NonceCountHex", kDigestMd5, kDigestQopAuth, kDigestGet, 0x1a2b, kRealm, kNonce, "Mufasa",
                     "Circle Of Life", "/dir/index.html", "3cddc7c73b9b7e8042baaf7df6ba0b10"},
        // Before any challenge: realm and nonce are empty.
        ResponseCase{"NoChallengeYet", kDigestMd5, kDigestQopNone, kDigestGet, 0, nullptr, nullptr, "admin", "pw",
                     "/video.cgi", "a74e5189cefedde92d46499ee92084af"}),
    [](const testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST(DigestResponse, MissingArguments)
{
    auto record = freshRecord();
    EXPECT_EQ(DigestResponse(nullptr, "u", "p", "/"), 87u);
    EXPECT_EQ(DigestResponse(record.get(), nullptr, "p", "/"), 87u);
    EXPECT_EQ(DigestResponse(record.get(), "u", nullptr, "/"), 87u);
    EXPECT_EQ(DigestResponse(record.get(), "u", "p", nullptr), 87u);
    // None of the failed calls wrote a response, so the zeroed record's first byte is still 0.
    EXPECT_EQ(record->response[0], '\0');
}

TEST(DigestResponse, StringFieldsOutsideTheAreaReadAsEmpty)
{
    // A driver's record with offsets or lengths that point past the string area: nothing
    // outside the record is read and the strings count as empty.
    auto record = freshRecord();
    // Offset 1020 plus length 10 reaches past the 1024-byte area.
    record->realm = {1020, 10};
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits. An end check done in uint32_t arithmetic would
    // pass it, yet the field must still read as empty.
    record->nonce = {0xFFFFFFF0u, 0x20};
    // A length of 0xFFFFFFFF from offset 0 runs far past the area.
    record->opaque = {0, 0xFFFFFFFFu};
    EXPECT_EQ(held(*record, record->realm), "");
    EXPECT_EQ(held(*record, record->nonce), "");
    EXPECT_EQ(held(*record, record->opaque), "");
    ASSERT_EQ(DigestResponse(record.get(), "admin", "pw", "/video.cgi"), 0u);
    // This is the same hash as the NoChallengeYet row, so the bad fields were hashed as an empty
    // realm and nonce.
    EXPECT_STREQ(record->response, "a74e5189cefedde92d46499ee92084af");
    // A length that runs past an earlier zero stops at the zero.
    hold(*record, record->realm, "cam");
    // Length 50 claims bytes past "cam" and its zero. Those bytes are zero in the fresh record, so
    // the read stops at the first zero.
    record->realm.length = 50;
    EXPECT_EQ(held(*record, record->realm), "cam");
}

// ---- Challenge parse ----------------------------------------------------------------------

struct ParseCase {
    const char *name;
    std::string text;
    uint8_t algorithm;
    uint8_t qop;
    const char *realm; // null: absent
    const char *nonce;
    const char *opaque;
};

// Failures name the row, not its bytes.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Reads)
{
    const ParseCase &c = GetParam();
    // Both sides must read a challenge the same way.
    for (AuthSide side : {AuthSide::Driver, AuthSide::Host}) {
        auto record = freshRecord();
        // 0x1234 is the start tick. The parse sets cnonce to tick + 1 and resets nonceCount to 1.
        parseChallenge(side, *record, 0x1234, c.text.data(), c.text.size());
        EXPECT_EQ(record->algorithm, c.algorithm);
        EXPECT_EQ(record->qop, c.qop);
        EXPECT_EQ(record->nonceCount, 1u);
        EXPECT_EQ(record->cnonce, 0x1235u);
        // The parse clears the record but keeps the capacity that the caller set.
        EXPECT_EQ(record->capacity, kDigestStringCapacity);
        const auto expect = [&](const DigestString &field, const char *expected, const char *what) {
            // A null expectation means absent, which is length 0. An expected empty text still has
            // length 1, for its zero.
            if (expected)
                EXPECT_EQ(held(*record, field), expected) << what;
            else
                EXPECT_EQ(field.length, 0u) << what;
        };
        expect(record->realm, c.realm, "realm");
        expect(record->nonce, c.nonce, "nonce");
        expect(record->opaque, c.opaque, "opaque");
    }
}

// Holds a zero byte inside realm's quotes. Its row uses sizeof - 1, which drops only the array's
// final zero; building the std::string from the pointer alone would stop at the embedded zero.
constexpr char kNulChallenge[] = "WWW-Authenticate: Digest realm=\"a\0b\", nonce=\"n0\"";

// Every row is parsed on both sides by Reads. Rows without an algorithm parameter show that MD5 is
// the default.
INSTANTIATE_TEST_SUITE_P(
    Challenges, ParseTable,
    testing::Values(
        ParseCase{"QopListWithAuthInt",
                  "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth,auth-int\"\r\n\r\n", kDigestMd5,
                  kDigestQopAuth, "cam", "n0", nullptr},
        ParseCase{"OnlyAuthIntAnsweredWithAuth",
                  "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth-int\"", kDigestMd5, kDigestQopAuth,
                  "cam", "n0", nullptr},
        ParseCase{"NoQop", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\"", kDigestMd5, kDigestQopNone, "cam",
                  "n0", nullptr},
        ParseCase{"UnknownQop", "WWW-Authenticate: Digest nonce=\"n0\", qop=\"token\"", kDigestMd5, kDigestQopNone,
                  nullptr, "n0", nullptr},
        // auth anywhere in the list, not only first; a token that merely contains it is not auth.
        ParseCase{"AuthLaterInTheList", "WWW-Authenticate: Digest nonce=\"n0\", qop=\"crazy, auth\"", kDigestMd5,
                  kDigestQopAuth, nullptr, "n0", nullptr},
        ParseCase{"AuthIntLaterInTheList", "WWW-Authenticate: Digest nonce=\"n0\", qop=\" token ,auth-int\"",
                  kDigestMd5, kDigestQopAuth, nullptr, "n0", nullptr},
        ParseCase{"NoAuthTokenInTheList", "WWW-Authenticate: Digest nonce=\"n0\", qop=\"crazy, xauth, authy\"",
                  kDigestMd5, kDigestQopNone, nullptr, "n0", nullptr},
        ParseCase{"ListEndsAtItsQuote", "WWW-Authenticate: Digest qop=\"crazy\", realm=\"auth\", nonce=\"n0\"",
                  kDigestMd5, kDigestQopNone, "auth", "n0", nullptr},
        ParseCase{"SessQuotedMixedCase", "WWW-Authenticate: Digest algorithm=\"md5-SESS\", nonce=\"n0\"",
                  kDigestMd5Sess, kDigestQopNone, nullptr, "n0", nullptr},
        ParseCase{"SessUnquoted", "WWW-Authenticate: Digest nonce=\"n0\", algorithm=MD5-sess", kDigestMd5Sess,
                  kDigestQopNone, nullptr, "n0", nullptr},
        ParseCase{"PlainMd5", "WWW-Authenticate: Digest algorithm=MD5, nonce=\"n0\"", kDigestMd5, kDigestQopNone,
                  nullptr, "n0", nullptr},
        ParseCase{"Opaque", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", opaque=\"5ccc\"", kDigestMd5,
                  kDigestQopNone, "cam", "n0", "5ccc"},
        ParseCase{"EmptyValuesAreHeld", "WWW-Authenticate: Digest realm=\"\", nonce=\"\", opaque=\"\"", kDigestMd5,
                  kDigestQopNone, "", "", ""},
        // An unquoted value runs to the next double quote or the end of the line.
        ParseCase{"UnquotedRunsPastCommas", "WWW-Authenticate: Digest realm=cam, nonce=\"n0\"", kDigestMd5,
                  kDigestQopNone, "cam, nonce=", "n0", nullptr},
        ParseCase{"UnquotedEndsAtLineEnd", "WWW-Authenticate: Digest nonce=n0\r\n opaque=o", kDigestMd5, kDigestQopNone,
                  nullptr, "n0", "o"},
        // Parameters on continuation lines count; those of the next field do not.
        ParseCase{"ContinuationLine", "WWW-Authenticate: Digest realm=\"cam\",\r\n\tnonce=\"n0\"\r\nX: opaque=\"x\"",
                  kDigestMd5, kDigestQopNone, "cam", "n0", nullptr},
        ParseCase{"NextFieldIsOutOfReach", "WWW-Authenticate: Digest realm=\"cam\"\r\nX: nonce=\"n0\", qop=auth",
                  kDigestMd5, kDigestQopNone, "cam", nullptr, nullptr},
        // The first occurrence counts.
        ParseCase{"DuplicatedFields", "WWW-Authenticate: Digest realm=\"a\", realm=\"b\", nonce=\"1\", nonce=\"2\"",
                  kDigestMd5, kDigestQopNone, "a", "1", nullptr},
        // Unterminated quotes: the value ends at the line's end or the text's.
        ParseCase{"UnterminatedQuoteAtEnd", "WWW-Authenticate: Digest nonce=\"n0", kDigestMd5, kDigestQopNone, nullptr,
                  "n0", nullptr},
        ParseCase{"UnterminatedQuoteAtLineEnd", "WWW-Authenticate: Digest realm=\"cam\r\n nonce=\"n0\"", kDigestMd5,
                  kDigestQopNone, "cam", "n0", nullptr},
        // A zero byte ends a value, and the search: nothing after it is read.
        ParseCase{"NulEndsValueAndSearch", std::string(kNulChallenge, sizeof kNulChallenge - 1), kDigestMd5,
                  kDigestQopNone, "a", nullptr, nullptr},
        ParseCase{"NoParameters", "WWW-Authenticate: Digest", kDigestMd5, kDigestQopNone, nullptr, nullptr, nullptr}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(ParseChallenge, ClearsWhatAnEarlierChallengeLeft)
{
    auto record = freshRecord();
    // Fills every byte with 0x5A first, as if an earlier challenge had left the record dirty.
    std::memset(record.get(), 0x5A, sizeof *record);
    const std::string text = "WWW-Authenticate: Digest nonce=\"n1\"";
    // Start tick 0xFFFFFFFF, so cnonce = tick + 1 wraps to 0.
    parseChallenge(AuthSide::Host, *record, 0xFFFFFFFFu, text.data(), text.size());
    EXPECT_EQ(record->response[0], '\0');
    EXPECT_EQ(record->algorithm, kDigestMd5);
    EXPECT_EQ(record->qop, kDigestQopNone);
    EXPECT_EQ(record->method, kDigestGet);
    EXPECT_EQ(record->cnonce, 0u) << "start tick + 1 wraps";
    EXPECT_EQ(record->realm.length, 0u);
    EXPECT_EQ(record->opaque.length, 0u);
    EXPECT_EQ(held(*record, record->nonce), "n1");
    // "n1" and its zero are the only string, 3 bytes.
    EXPECT_EQ(record->fill, 3u);
    // Bytes 44 to 63 of the record, poisoned above, must read zero after the parse.
    for (size_t i = 44; i < 64; ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(record.get())[i], 0u) << i;
}

TEST(ParseChallenge, StaleOnlyOnTheDriverSide)
{
    struct {
        const char *text;
        bool stale;
    } const cases[] = {
        {"WWW-Authenticate: Digest nonce=\"n\", stale=TRUE", true},
        {"WWW-Authenticate: Digest nonce=\"n\", stale=\"true\"", true},
        {"WWW-Authenticate: Digest nonce=\"n\", stale=false", false},
        {"WWW-Authenticate: Digest nonce=\"n\", stale=", false},
        {"WWW-Authenticate: Digest nonce=\"n\"", false},
    };
    for (const auto &c : cases) {
        auto record = freshRecord();
        // The return value reports stale. On the driver side, TRUE or "true", quoted or not, gives
        // true. A false value, an empty value or no stale parameter gives false.
        EXPECT_EQ(parseChallenge(AuthSide::Driver, *record, 0, c.text, std::strlen(c.text)), c.stale) << c.text;
        // The host side reports false in every case, even on a record that the driver call has
        // just filled.
        EXPECT_FALSE(parseChallenge(AuthSide::Host, *record, 0, c.text, std::strlen(c.text))) << c.text;
    }
}

TEST(ParseChallenge, LengthBoundsEveryRead)
{
    // The head ends inside the nonce value: no terminator follows in memory.
    const std::string text = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abcdef\"";
    // length ends the block right after "ab", inside the nonce's open quote.
    const size_t length = text.find("cdef");
    // A heap block of exactly that size lets the sanitizer flag any read past the given length.
    auto block = std::make_unique<char[]>(length);
    std::memcpy(block.get(), text.data(), length);
    auto record = freshRecord();
    parseChallenge(AuthSide::Driver, *record, 0, block.get(), length);
    EXPECT_EQ(held(*record, record->realm), "cam");
    // The unterminated value ends at the end of the text, giving "ab".
    EXPECT_EQ(held(*record, record->nonce), "ab");

    auto empty = freshRecord();
    // A null text with a non-zero length is read as empty. The counters are still set: nonceCount
    // is 1, cnonce is 7 + 1 = 8, and no strings are held.
    parseChallenge(AuthSide::Driver, *empty, 7, nullptr, 100);
    EXPECT_EQ(empty->nonceCount, 1u);
    EXPECT_EQ(empty->cnonce, 8u);
    EXPECT_EQ(empty->fill, 0u);
}

std::string challengeWithRealm(size_t realmLength, const std::string &rest)
{
    // Builds a quoted realm of realmLength 'r' characters, then rest, then the blank line that
    // ends the head.
    return "WWW-Authenticate: Digest realm=\"" + std::string(realmLength, 'r') + "\"" + rest + "\r\n\r\n";
}

TEST(ParseChallenge, StringAreaLimits)
{
    // 1023 characters and the zero fill the area exactly; 1024 do not fit and count as absent.
    auto record = freshRecord();
    // 1023 characters plus the zero make 1024 bytes, the whole capacity, leaving nothing for
    // nonce.
    std::string text = challengeWithRealm(1023, ", nonce=\"n\"");
    parseChallenge(AuthSide::Host, *record, 0, text.data(), text.size());
    EXPECT_EQ(record->realm.length, 1024u);
    EXPECT_EQ(record->fill, 1024u);
    EXPECT_EQ(record->nonce.length, 0u) << "no room left";

    // With the area full, even an empty value has no room for its zero.
    text = challengeWithRealm(1023, ", nonce=\"\"");
    // The same record is reused. Each parse starts again from fill 0, so the area is full again
    // once realm is held.
    parseChallenge(AuthSide::Host, *record, 0, text.data(), text.size());
    EXPECT_EQ(record->nonce.length, 0u);
    EXPECT_EQ(record->fill, 1024u);

    // One byte left: an empty value fits, a one-character value does not.
    text = challengeWithRealm(1022, ", nonce=\"\", opaque=\"o\"");
    // 1022 + 1 = 1023 bytes go to realm. nonce "" takes the last byte, at offset 1023. opaque "o"
    // needs 2 bytes, so it is absent.
    parseChallenge(AuthSide::Host, *record, 0, text.data(), text.size());
    EXPECT_EQ(record->fill, 1024u);
    EXPECT_EQ(record->nonce.length, 1u);
    EXPECT_EQ(record->nonce.offset, 1023u);
    EXPECT_EQ(record->opaque.length, 0u);
}

TEST(ParseChallenge, OversizedRealmIsAbsentAndPrintedEmpty)
{
    auto record = freshRecord();
    // 2000 characters exceed the area, so realm is absent.
    const std::string text = challengeWithRealm(2000, ", nonce=\"n0\", qop=auth");
    parseChallenge(AuthSide::Driver, *record, 0x1234, text.data(), text.size());
    EXPECT_EQ(record->realm.length, 0u);
    EXPECT_EQ(held(*record, record->nonce), "n0");
    EXPECT_EQ(record->nonce.offset, 0u) << "the failed realm gave its room back";
    char value[kAuthorizationValueCapacity];
    // The Driver side uses ", " separators, and an absent realm still prints as realm="" between
    // its neighbours.
    ASSERT_EQ(formatDigestAuthorization(AuthSide::Driver, *record, "admin", "pw", "/video.cgi", value, sizeof value),
              0u);
    EXPECT_NE(std::strstr(value, ", realm=\"\", nonce=\"n0\","), nullptr) << value;
}

// ---- Authorization value --------------------------------------------------------------------

struct LayoutCase {
    const char *name;
    AuthSide side;
    // Raw header text, parsed with start tick 0x1234 before formatting.
    std::string challenge;
    uint8_t method;
    // The exact Authorization value, compared byte for byte.
    std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuthorizationLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(AuthorizationLayout, ByteForByte)
{
    const LayoutCase &c = GetParam();
    auto record = freshRecord();
    parseChallenge(c.side, *record, 0x1234, c.challenge.data(), c.challenge.size());
    // Set after the parse, because the parse resets the method to GET.
    record->method = c.method;
    char value[kAuthorizationValueCapacity];
    ASSERT_EQ(formatDigestAuthorization(c.side, *record, "admin", "pw", "/video.cgi", value, sizeof value), 0u);
    EXPECT_EQ(std::string(value), c.expected);
}

// Driver values separate parameters with ", " and Host values with ","; otherwise the fields match
// in order and content, which is why DriverQop and HostQop share one response. qop, nc and cnonce
// appear only when the challenge offered qop. cnonce "00001235" is tick 0x1234 + 1 written as
// eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    BothSides, AuthorizationLayout,
    testing::Values(
        LayoutCase{"DriverQop", AuthSide::Driver,
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth,auth-int\"", kDigestGet,
                   "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                   "response=\"147f82cf28799acfc7c15733ee08833c\", algorithm=\"MD5\", qop=\"auth\", nc=00000001, "
                   "cnonce=\"00001235\""},
        LayoutCase{"HostQop", AuthSide::Host,
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth,auth-int\"", kDigestGet,
                   "username=\"admin\",realm=\"cam\",nonce=\"n0\",uri=\"/video.cgi\","
                   "response=\"147f82cf28799acfc7c15733ee08833c\",algorithm=\"MD5\",qop=\"auth\",nc=00000001,"
                   "cnonce=\"00001235\""},
        LayoutCase{"HostPost", AuthSide::Host, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=auth",
                   kDigestPost,
                   "username=\"admin\",realm=\"cam\",nonce=\"n0\",uri=\"/video.cgi\","
                   "response=\"d6f82c775e9b456af486661951271d90\",algorithm=\"MD5\",qop=\"auth\",nc=00000001,"
                   "cnonce=\"00001235\""},
        LayoutCase{"DriverNoQop", AuthSide::Driver, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\"", kDigestGet,
                   "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                   "response=\"510ebfe459a9f9550f386bfa905c763e\", algorithm=\"MD5\""},
        LayoutCase{"DriverOpaqueSess", AuthSide::Driver,
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", opaque=\"op\", qop=auth, algorithm=MD5-sess",
                   kDigestGet,
                   "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                   "response=\"2ccfe9e98898215dd7e98d3dc94362f1\", algorithm=\"MD5-sess\", opaque=\"op\", "
                   "qop=\"auth\", nc=00000001, cnonce=\"00001235\""},
        LayoutCase{"HostOpaqueNoQop", AuthSide::Host,
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", opaque=\"op\"", kDigestGet,
                   "username=\"admin\",realm=\"cam\",nonce=\"n0\",uri=\"/video.cgi\","
                   "response=\"510ebfe459a9f9550f386bfa905c763e\",algorithm=\"MD5\",opaque=\"op\""},
        LayoutCase{"DriverBeforeAnyChallenge", AuthSide::Driver, "", kDigestGet,
                   "username=\"admin\", realm=\"\", nonce=\"\", uri=\"/video.cgi\", "
                   "response=\"a74e5189cefedde92d46499ee92084af\", algorithm=\"MD5\""}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(FormatDigestAuthorization, ErrorsLeaveTheValueAsItWas)
{
    auto record = freshRecord();
    // Pre-filled so each failure can show that the buffer was left untouched.
    char value[kAuthorizationValueCapacity] = "held";
    EXPECT_EQ(formatDigestAuthorization(AuthSide::Host, *record, nullptr, "pw", "/", value, sizeof value), 87u);
    EXPECT_STREQ(value, "held");
    // A value that would not fit: reported, never cut.
    const std::string uri = "/" + std::string(1000, 'x');
    EXPECT_EQ(formatDigestAuthorization(AuthSide::Host, *record, "admin", "pw", uri.c_str(), value, sizeof value), 87u);
    EXPECT_STREQ(value, "held");
    char small[40] = "held";
    // 40 bytes cannot hold even the shortest value for these arguments, which is over 100
    // characters.
    EXPECT_EQ(formatDigestAuthorization(AuthSide::Host, *record, "admin", "pw", "/", small, sizeof small), 87u);
    EXPECT_STREQ(small, "held");
    // A null output is refused, whatever size is passed with it.
    EXPECT_EQ(formatDigestAuthorization(AuthSide::Host, *record, "admin", "pw", "/", nullptr, 10), 87u);
}

// A response service that ignores the credentials and writes a fixed 32 hex characters plus a
// zero, 33 bytes, into record->response.
uint32_t fixedResponse(DigestChallenge *record, const char *, const char *, const char *)
{
    std::memcpy(record->response, "0123456789abcdef0123456789abcdef", 33);
    return 0;
}

// A response service that always fails with 87.
uint32_t refusingResponse(DigestChallenge *, const char *, const char *, const char *)
{
    return 87;
}

TEST(FormatDigestAuthorization, UsesTheGivenResponseService)
{
    auto record = freshRecord();
    char value[kAuthorizationValueCapacity] = "held";
    // The last argument replaces the built-in response computation. Its output appears unchanged
    // after response=.
    ASSERT_EQ(formatDigestAuthorization(AuthSide::Host, *record, "u", "p", "/", value, sizeof value, fixedResponse),
              0u);
    EXPECT_STREQ(value, "username=\"u\",realm=\"\",nonce=\"\",uri=\"/\",response=\"0123456789abcdef0123456789abcdef\","
                        "algorithm=\"MD5\"");
    // The service's error is returned as it is, and nothing is written to value.
    EXPECT_EQ(formatDigestAuthorization(AuthSide::Host, *record, "u", "p", "/", value, sizeof value, refusingResponse),
              87u);
    EXPECT_NE(std::string(value).find("0123456789abcdef"), std::string::npos) << "left as it was";
}

// ---- Seed corpus of the challenge fuzz target --------------------------------------------------

TEST(ChallengeParserSeeds, ReplayThroughTheFuzzTarget)
{
    // Loads the seed files stored for the challenge_parser fuzz target.
    const auto seeds = testing_support::fuzzSeeds("challenge_parser");
    for (const auto &seed : seeds) {
        ASSERT_FALSE(seed.bytes.empty()) << seed.name;
        // Aborts on a broken invariant; the sanitizer build also checks every access.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(seed.bytes.data()), seed.bytes.size()), 0);
    }
    // Requiring at least eight seeds makes a missing or emptied corpus fail instead of passing
    // with nothing replayed.
    EXPECT_GE(seeds.size(), 8u);
}

} // namespace
