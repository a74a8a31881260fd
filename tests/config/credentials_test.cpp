/*
 * Checks credential scrambling and the helpers around it. scrambleCredential turns a value into
 * the own basis tag followed by Base64 of whole 8-byte cipher blocks, and unscrambleCredential
 * trims the stored text, finds a tag and reverses the scramble. When the tag is not the own one,
 * the result is kCredentialMismatch with the expected basis ORed in at bit 16 and the found basis
 * at bit 24, and credentialMismatchText turns that result into a message. Item names are tested
 * separately through isCredentialItem.
 */
#include "config/credentials.h"

#include "config/templates.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// findBasis's result is dereferenced unchecked, so this relies on kOwnBasis being listed; every
// freshly scrambled value must start with this tag.
std::string ownTag()
{
    return config::findBasis(config::kOwnBasis)->tag;
}

TEST(Xtea, PublishedTestVectorAndInverse)
{
    // Key 00 01 .. 0F, plain text "ABCDEFGH" as two big-endian words.
    const uint32_t key[4] = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
    // The round trip matters as much as the exact words: decipher must restore the input exactly
    // with the same key.
    uint32_t block[2] = {0x41424344, 0x45464748};
    config::xteaEncipher(block, key);
    EXPECT_EQ(block[0], 0x497DF3D0u);
    EXPECT_EQ(block[1], 0x72612CB5u);
    config::xteaDecipher(block, key);
    EXPECT_EQ(block[0], 0x41424344u);
    EXPECT_EQ(block[1], 0x45464748u);
}

class CredentialRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(CredentialRoundTrip, ScrambledValueReadsBackUnchanged)
{
    const std::string &value = GetParam();
    std::string stored;
    ASSERT_EQ(config::scrambleCredential(value, &stored), 0u);
    ASSERT_EQ(stored.substr(0, config::kBasisTagLength), ownTag());
    const std::string base64 = stored.substr(config::kBasisTagLength);
    // The value length is rounded up to whole 8-byte blocks, then Base64 size is computed from
    // that; e.g. "nine char" is 9 bytes, giving 16 bytes and (16+2)/3*4 = 24 Base64 characters.
    const size_t blocks = (value.size() + 7) / 8 * 8;
    EXPECT_EQ(base64.size(), (blocks + 2) / 3 * 4) << "whole 8-byte blocks";
    EXPECT_LE(base64.size(), config::kMaxCredentialBase64);
    if (value.size() >= 4) { // shorter texts may turn up in any Base64 text by chance
        EXPECT_EQ(stored.find(value), std::string::npos) << "never in plain text";
    }
    // "junk" proves the output is overwritten rather than appended to.
    std::string back = "junk";
    ASSERT_EQ(config::unscrambleCredential(stored, &back), 0u);
    EXPECT_EQ(back, value);
    // Surrounding blanks and tabs must be ignored, so values copied from a file with padding still
    // decode.
    ASSERT_EQ(config::unscrambleCredential("  " + stored + " \t", &back), 0u) << "the stored text is trimmed";
    EXPECT_EQ(back, value);
}

INSTANTIATE_TEST_SUITE_P(Values, CredentialRoundTrip,
                         testing::Values("a", "secret", "exactly8", "nine char", " blanks kept ", "pässwörd€",
                                         "日本語のパスワード", std::string(config::kMaxCredentialBytes, 'x')));

TEST(Credentials, EmptyAndOverlongValues)
{
    // Starting from "junk" shows that an empty input clears the output instead of leaving it
    // untouched.
    std::string stored = "junk";
    EXPECT_EQ(config::scrambleCredential("", &stored), 0u);
    EXPECT_EQ(stored, "");
    std::string value = "junk";
    EXPECT_EQ(config::unscrambleCredential("", &value), 0u);
    EXPECT_EQ(value, "");
    EXPECT_EQ(config::unscrambleCredential(" \t ", &value), 0u);
    EXPECT_EQ(value, "");

    // kMaxCredentialBytes is the largest accepted value; one byte more fails with EOVERFLOW and
    // also clears the output.
    EXPECT_EQ(config::scrambleCredential(std::string(config::kMaxCredentialBytes + 1, 'x'), &stored),
              static_cast<uint32_t>(EOVERFLOW));
    EXPECT_EQ(stored, "");
    // A value with an embedded NUL byte is refused with EINVAL.
    EXPECT_EQ(config::scrambleCredential(std::string("a\0", 2), &stored), static_cast<uint32_t>(EINVAL));
}

// One row of the decode table; name also becomes the test name through the lambda at the end of
// the instantiation.
struct StoredCase {
    const char *name;
    std::string stored;
    uint32_t result;
    const char *value; // when result is 0
};

class StoredTexts : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredTexts, Decode)
{
    const StoredCase &c = GetParam();
    std::string value = "junk";
    EXPECT_EQ(config::unscrambleCredential(c.stored, &value), c.result);
    if (c.result == 0) {
        EXPECT_EQ(value, c.value);
    }
}

// The return code is ignored here, so a failing scramble would show up only as a wrong row result.
std::string scrambled(const char *value)
{
    std::string stored;
    config::scrambleCredential(value, &stored);
    return stored;
}

// The mismatch result with only the expected basis set; rows OR the found basis in at bit 24, so a
// row whose tag names basis 1 expects kOwnMismatch | 1 << 24, and untagged text leaves the found
// basis at 0.
constexpr uint32_t kOwnMismatch = config::kCredentialMismatch | config::kOwnBasis << 16;

// The rows show that a tag is found case-insensitively when it ends by character ten ("abcd" plus
// a six-character tag) but not when it ends later, and junk before the own tag is skipped. Text
// that is not Base64, or too long, decodes to an empty value with result 0, while a length that is
// not whole blocks gives kCredentialBadData.
INSTANTIATE_TEST_SUITE_P(
    Credentials, StoredTexts,
    testing::Values(StoredCase{"untagged_plain_text", "hunter2", kOwnMismatch, ""},
                    StoredCase{"other_user_basis", "$WHU1$QUJDREVGR0g=", kOwnMismatch | 1u << 24, ""},
                    StoredCase{"other_machine_basis", "$WHM3$QUJDREVGR0g=", kOwnMismatch | 3u << 24, ""},
                    StoredCase{"tag_ending_at_ten", "abcd$whu1$QUJDREVGR0g=", kOwnMismatch | 1u << 24, ""},
                    StoredCase{"tag_ending_past_ten", "abcde$WHU1$QUJDREVGR0g=", kOwnMismatch, ""},
                    StoredCase{"own_tag_after_junk", "xy" + scrambled("pw"), 0, "pw"},
                    StoredCase{"own_tag_only", "$WHX2$", 0, ""},
                    StoredCase{"invalid_base64", "$WHX2$not base64!", 0, ""},
                    StoredCase{"blocks_not_whole", "$WHX2$QUJDREU=", config::kCredentialBadData, ""},
                    StoredCase{"longer_than_385", "$WHX2$" + std::string(380, 'A'), 0, ""},
                    StoredCase{"more_than_260_bytes", "$WHX2$" + std::string(352, 'A'), 0, ""}),
    [](const testing::TestParamInfo<StoredCase> &info) { return std::string(info.param.name); });

// Both bases must appear by name; the found basis here is 1, which differs from the own basis.
TEST(Credentials, MismatchTextNamesBothBases)
{
    const uint32_t result = kOwnMismatch | 1u << 24;
    EXPECT_EQ(config::credentialMismatchText(result),
              std::string("CRYPTO KEY TYPE MISMATCH\r\nCrypto basis expected: ") +
                  config::basisName(config::kOwnBasis) + " \r\nCrypto basis found: " + config::basisName(1) +
                  "\r\n\r\n");
    EXPECT_STRNE(config::basisName(1), config::basisName(config::kOwnBasis));
    EXPECT_STREQ(config::basisName(0), "none (value not tagged)");
    EXPECT_STREQ(config::basisName(200), "unknown");
    // A tag holds a '$', which Base64 never produces, so a tag can never be mistaken for payload
    // text.
    for (const config::CredentialBasis &basis : config::credentialBases()) {
        EXPECT_EQ(std::string(basis.tag).size(), config::kBasisTagLength);
        EXPECT_NE(std::string(basis.tag).find('$'), std::string::npos) << "a tag is never Base64 text";
    }
}

struct NameCase {
    const char *name;
    bool credential;
};

class CredentialNames : public testing::TestWithParam<NameCase> {};

TEST_P(CredentialNames, ContainUserNameOrPassword)
{
    EXPECT_EQ(config::isCredentialItem(GetParam().name), GetParam().credential) << GetParam().name;
}

// The table expects a case-insensitive match on the two-word "user name" or on "password";
// "Username" and "Pass word" do not count, nor does an empty name.
INSTANTIATE_TEST_SUITE_P(Items, CredentialNames,
                         testing::Values(NameCase{"User name", true}, NameCase{"PASSWORD", true},
                                         NameCase{"Admin password 2", true}, NameCase{"ftp user NAME", true},
                                         NameCase{"Username", false}, NameCase{"Pass word", false},
                                         NameCase{"Camera name", false}, NameCase{"", false}));

} // namespace
