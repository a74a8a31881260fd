/*
 * Turns template credential values into a stored text and back. To scramble, the UTF-8 bytes are
 * padded with zeros to whole 8-byte blocks, each block is enciphered with XTEA under a 128-bit key
 * built from runTimeKey, and the result is Base64-encoded after this program's basis tag. To
 * unscramble, the tag is found near the start of the text. Only our own basis is deciphered; any
 * other tag, or no tag, gives a mismatch result whose upper bytes hold the expected and found
 * basis numbers, which expectedBasis, foundBasis and credentialMismatchText read back for the
 * message.
 */
#include "credentials.h"

#include "net/auth/base64.h"

#include "settings_file.h"
#include "templates.h"

#include "platform/text_search.h"
#include "platform/utf.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace config {

namespace {

// Basis 1 and 3 are written by other installations (a per-user and a per-machine key); we
// cannot read them, only name them.
constexpr std::array<CredentialBasis, 3> kBases{{
    {1, "$WHU1$", "per-user key (another installation)"},
    {kOwnBasis, "$WHX2$", "built-in run-time key"},
    {3, "$WHM3$", "per-machine key (another installation)"},
}};

// The XTEA round constant; the deciphering start sum kXteaDelta * kXteaCycles wraps modulo 2^32 to
// the sum the enciphering ends with.
constexpr uint32_t kXteaDelta = 0x9E3779B9u;
constexpr uint32_t kXteaCycles = 32;

// A 64-bit mixing step: an add and two xor-shift-multiply rounds, so each input bit affects all
// output bits. runTimeKey and xteaKey both use it.
uint64_t mix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The 64-bit key, computed rather than written down so that no file (source or template)
// holds it as one value. Anyone can still run this function: see the header.
uint64_t runTimeKey()
{
    // The product word packs three characters into bits 8-31 and kOwnBasis into the low byte. Its
    // value also goes into the high half of the final mix, so a different kOwnBasis gives a
    // different key.
    const uint64_t product = (uint64_t{'W'} << 24) | (uint64_t{'H'} << 16) | (uint64_t{'2'} << 8) | kOwnBasis;
    const uint64_t salt = mix64(0x7461'6c6c'7069'6e65ull ^ product); // "tallpine"
    return mix64(salt + (product << 32));
}

// XTEA takes 128 key bits: the 64-bit key and a mix of it.
std::array<uint32_t, 4> xteaKey()
{
    // key and spread are split low word first: the key array is {key low, key high, spread low,
    // spread high}.
    const uint64_t key = runTimeKey();
    const uint64_t spread = mix64(key);
    return {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(spread),
            static_cast<uint32_t>(spread >> 32)};
}

// Example: bytes 01 02 03 04 give 0x04030201.
uint32_t loadLe32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeLe32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Each 8-byte block on its own, words little-endian. bytes.size() is a multiple of 8.
void transformBlocks(std::string &bytes, bool encipher)
{
    // The key is rebuilt once per call, not once per block. A trailing part shorter than 8 bytes
    // fails the loop test and is left untouched.
    const std::array<uint32_t, 4> key = xteaKey();
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        auto *p = reinterpret_cast<unsigned char *>(bytes.data() + at);
        uint32_t block[2] = {loadLe32(p), loadLe32(p + 4)};
        if (encipher)
            xteaEncipher(block, key.data());
        else
            xteaDecipher(block, key.data());
        storeLe32(p, block[0]);
        storeLe32(p + 4, block[1]);
    }
}

// The number of the basis whose tag ends within the first kBasisSearchLimit characters, our
// own first; *tagEnd receives where the tag ends. 0 when untagged.
uint32_t findStoredBasis(const std::string &text, size_t *tagEnd)
{
    // limit is the text size when the text is shorter than kBasisSearchLimit. *tagEnd is written
    // only when a tag is found, so on a 0 result it keeps the caller's value.
    const size_t limit = std::min(text.size(), kBasisSearchLimit);
    const auto search = [&](const CredentialBasis &basis) {
        const size_t at = platform::FindText(text.c_str(), platform::kFindAnywhere, basis.tag, limit);
        if (at != platform::kTextNotFound)
            *tagEnd = at + kBasisTagLength;
        return at != platform::kTextNotFound;
    };
    // Our own tag is checked first, so a text that also holds another tag within the limit still
    // counts as ours.
    if (search(*findBasis(kOwnBasis)))
        return kOwnBasis;
    for (const CredentialBasis &basis : kBases)
        if (basis.number != kOwnBasis && search(basis))
            return basis.number;
    return 0;
}

} // namespace

std::span<const CredentialBasis> credentialBases()
{
    return kBases;
}

const CredentialBasis *findBasis(uint32_t number)
{
    for (const CredentialBasis &basis : kBases)
        if (basis.number == number)
            return &basis;
    return nullptr;
}

bool isCredentialItem(std::string_view itemName)
{
    const std::string name(itemName);
    // Both searches cover the whole name; a name is a credential item if either word occurs in it.
    return platform::FindText(name.c_str(), platform::kFindAnywhere, "user name", name.size()) !=
               platform::kTextNotFound ||
           platform::FindText(name.c_str(), platform::kFindAnywhere, "password", name.size()) !=
               platform::kTextNotFound;
}

void xteaEncipher(uint32_t block[2], const uint32_t key[4])
{
    uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (uint32_t i = 0; i < kXteaCycles; ++i) {
        // The key word is picked by the low two bits of sum before it is increased, and by bits
        // 11-12 after; xteaDecipher undoes these steps in the reverse order.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kXteaDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void xteaDecipher(uint32_t block[2], const uint32_t key[4])
{
    uint32_t v0 = block[0], v1 = block[1], sum = kXteaDelta * kXteaCycles;
    for (uint32_t i = 0; i < kXteaCycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kXteaDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

uint32_t scrambleCredential(std::string_view value, std::string *stored)
{
    // The output is cleared first, so on every error return *stored is empty.
    stored->clear();
    if (value.empty())
        return 0;
    // Example: 184 bytes is 23 blocks, 248 Base64 characters, 254 characters with the tag; 185
    // bytes would pad to 192 and exceed the limit.
    if (value.size() > kMaxCredentialBytes)
        return EOVERFLOW;
    if (value.find('\0') != std::string_view::npos)
        return EINVAL;
    std::string bytes(value);
    // Example: 5 bytes are padded to 8, which is 12 Base64 characters, so the stored text is 6 +
    // 12 = 18 characters.
    bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
    transformBlocks(bytes, true);
    *stored = findBasis(kOwnBasis)->tag;
    *stored += net::base64Encode(bytes);
    return 0;
}

uint32_t unscrambleCredential(std::string_view stored, std::string *value)
{
    value->clear();
    // Blanks around the stored text are trimmed before the length and tag checks.
    const std::string text(trimBlanks(stored));
    if (text.empty())
        return 0;
    size_t tagEnd = 0;
    const uint32_t basis = findStoredBasis(text, &tagEnd);
    // The mismatch code puts kOwnBasis in bits 16-23 and the found basis in bits 24-31. Example: a
    // per-user tag (basis 1) gives expected 2 and found 1; an untagged text gives found 0.
    if (basis != kOwnBasis)
        return kCredentialMismatch | kOwnBasis << 16 | basis << 24;
    // The size test runs after the tag test, so a text that is too long but not ours still reports
    // a mismatch.
    if (text.size() < kMinStoredCredential || text.size() > kMaxStoredCredential)
        return 0;
    // What precedes a tag found after the first character is not part of the Base64 text.
    std::string bytes;
    // A Base64 text that does not decode, or that decodes to more than kMaxCredentialDecoded
    // bytes, yields an empty value with result 0, not an error.
    if (!net::base64Decode(std::string_view(text).substr(tagEnd), kMaxCredentialDecoded, &bytes))
        return 0;
    if (bytes.empty())
        return 0;
    if (bytes.size() % 8 != 0)
        return kCredentialBadData;
    transformBlocks(bytes, false);
    // Removes the zero padding. This is why scrambleCredential refuses values that hold a zero
    // byte: trailing zeros of the value itself would be removed too.
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    *value = platform::utf16ToUtf8(platform::utf8ToUtf16(bytes));
    return 0;
}

uint32_t expectedBasis(uint32_t result)
{
    return (result >> 16) & 0xFF;
}

uint32_t foundBasis(uint32_t result)
{
    return (result >> 24) & 0xFF;
}

const char *basisName(uint32_t basis)
{
    // 0 is the found basis of an untagged text; a number that is not in kBases gives "unknown".
    if (basis == 0)
        return "none (value not tagged)";
    const CredentialBasis *known = findBasis(basis);
    return known ? known->name : "unknown";
}

std::string credentialMismatchText(uint32_t result)
{
    char text[512];
    // snprintf cuts the message at 511 characters; the names come from fixed strings well below
    // that.
    std::snprintf(text, sizeof text,
                  "CRYPTO KEY TYPE MISMATCH\r\nCrypto basis expected: %s \r\nCrypto basis found: %s\r\n\r\n",
                  basisName(expectedBasis(result)), basisName(foundBasis(result)));
    return text;
}

} // namespace config
