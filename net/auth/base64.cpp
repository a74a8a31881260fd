/*
 * Encodes bytes as Base64 text and decodes text back to bytes. There are two families: result-code
 * functions with fixed-width arguments that write only within the capacity given, and std::string
 * functions for the program's own code. Every encoder goes through encodeInto, which writes whole
 * groups of four characters and pads a short final group with '='. Every decoder maps characters
 * through digitValue. BasicCredentials joins user and password with ':' in a stack buffer before
 * encoding, and no state is shared between calls.
 */
#include "base64.h"
#include "platform/rc.h"

#include <cstring>

namespace net {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kInvalidArgument = rc::InvalidParameter;

// Inverse of kAlphabet: the digit's six-bit value, or -1 for any other character, including '='
// and the terminating zero.
int digitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Writes exactly base64Length(size) characters, no terminator.
void encodeInto(char *out, const uint8_t *in, size_t size)
{
    size_t i = 0;
    // Whole three-byte groups first: their 24 bits are split into four six-bit indexes, most
    // significant first.
    for (; i + 3 <= size; i += 3) {
        const uint32_t n = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        *out++ = kAlphabet[n >> 18];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = kAlphabet[n & 63];
    }
    const size_t rest = size - i;
    // One leftover byte gives two digits and "==", two give three digits and "=". For example "M"
    // (0x4D) gives n = 0x4D0000, indexes 19 and 16, so "TQ==".
    if (rest > 0) {
        uint32_t n = uint32_t{in[i]} << 16;
        if (rest == 2)
            n |= uint32_t{in[i + 1]} << 8;
        *out++ = kAlphabet[n >> 18];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        *out++ = '=';
    }
}

void clearText(char *out, uint32_t capacity)
{
    if (out && capacity > 0)
        out[0] = '\0';
}

} // namespace

uint32_t BasicCredentials(char *out, uint32_t capacity, const char *user, const char *password)
{
    if (!out || !user || !password)
        return kInvalidArgument;
    const size_t userLength = std::strlen(user);
    const size_t passwordLength = std::strlen(password);
    // The joined text, ':' included, must stay below kBasicJoinedLimit to fit joined. For example
    // 600 + 423 + 1 = 1024 is refused.
    if (userLength + passwordLength + 1 >= kBasicJoinedLimit) {
        clearText(out, capacity);
        return kInvalidArgument;
    }
    char joined[kBasicJoinedLimit];
    std::memcpy(joined, user, userLength);
    joined[userLength] = ':';
    std::memcpy(joined + userLength + 1, password, passwordLength);
    const size_t size = userLength + passwordLength + 1;
    // A text cut to the capacity would go out as wrong credentials: refuse instead.
    if (base64Length(size) >= capacity) {
        clearText(out, capacity);
        return kInvalidArgument;
    }
    encodeInto(out, reinterpret_cast<const uint8_t *>(joined), size);
    out[base64Length(size)] = '\0';
    return 0;
}

uint32_t Base64Encode(char *out, uint32_t capacity, const void *in, uint32_t inLength)
{
    // Every failure returns 0, the same result as encoding empty input.
    if (!out || (!in && inLength > 0) || base64Length(inLength) >= capacity) {
        clearText(out, capacity);
        return 0;
    }
    encodeInto(out, static_cast<const uint8_t *>(in), inLength);
    out[base64Length(inLength)] = '\0';
    return static_cast<uint32_t>(base64Length(inLength));
}

uint32_t Base64EncodeCounted(char *out, uint32_t capacity, const void *in, uint32_t *inOutLength)
{
    if (!inOutLength)
        return kInvalidArgument;
    const size_t textLength = base64Length(*inOutLength);
    // The two count bytes come first and the text gets no terminating zero, so capacity needs
    // textLength + 2. A text above 0xFFFF characters cannot be counted in 16 bits.
    if (!out || (!in && *inOutLength > 0) || textLength > 0xFFFF || textLength + 2 > capacity) {
        *inOutLength = 0;
        return kInvalidArgument;
    }
    // Big-endian count: 300 characters give the bytes 0x01, 0x2C.
    out[0] = static_cast<char>(textLength >> 8);
    out[1] = static_cast<char>(textLength & 0xFF);
    encodeInto(out + 2, static_cast<const uint8_t *>(in), *inOutLength);
    *inOutLength = static_cast<uint32_t>(textLength + 2);
    return 0;
}

int32_t Base64Decode(void *out, const char *in, uint32_t capacity)
{
    if (!out || !in)
        return kBase64BadCharacter;
    if (in[0] == '+' && in[1] == ' ')
        in += 2;
    auto *bytes = static_cast<uint8_t *>(out);
    uint32_t count = 0;
    uint32_t group = 0; // bits gathered so far
    int digits = 0;     // digits in the current group of four
    const char *p = in;
    for (; *p != '\0' && *p != '='; ++p) {
        const int value = digitValue(*p);
        if (value < 0)
            return kBase64BadCharacter;
        group = group << 6 | static_cast<uint32_t>(value);
        // Each complete group of four digits yields three bytes. Room is checked before writing,
        // and count never passes capacity, so the subtraction cannot wrap.
        if (++digits == 4) {
            if (capacity - count < 3)
                return kBase64BufferFull;
            bytes[count++] = static_cast<uint8_t>(group >> 16);
            bytes[count++] = static_cast<uint8_t>(group >> 8);
            bytes[count++] = static_cast<uint8_t>(group);
            group = 0;
            digits = 0;
        }
    }
    // Padding, when present, completes the final group; nothing else may follow it.
    int padding = 0;
    for (; *p == '='; ++p)
        ++padding;
    // A lone leftover digit holds only six bits, not a whole byte. Padding, when present, must
    // complete the group: "QQ=" is refused, while "QQ==" and unpadded "QQ" both give one byte.
    if (*p != '\0' || digits == 1 || (padding > 0 && digits + padding != 4))
        return kBase64BadCharacter;
    if (digits > 1) {
        const uint32_t extra = static_cast<uint32_t>(digits - 1); // 2 digits: 1 byte, 3 digits: 2
        if (capacity - count < extra)
            return kBase64BufferFull;
        // Left-aligns the partial bits so the full-group shifts apply. For "QQ", group = 16 << 6 |
        // 16 = 0x410, shifted by 12 gives 0x410000, and the byte is 0x41.
        group <<= 6 * (4 - digits);
        bytes[count++] = static_cast<uint8_t>(group >> 16);
        if (extra == 2)
            bytes[count++] = static_cast<uint8_t>(group >> 8);
    }
    return static_cast<int32_t>(count);
}

std::string base64Encode(std::string_view bytes)
{
    std::string out(base64Length(bytes.size()), '\0');
    encodeInto(out.data(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return out;
}

bool base64Decode(std::string_view text, size_t maxBytes, std::string *out)
{
    out->clear();
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Exact decoded size from length and padding, checked against maxBytes before any decoding:
    // "QUJD" gives 3, "QQ==" gives 1.
    const size_t decodedSize = text.size() / 4 * 3 - padding;
    if (decodedSize > maxBytes)
        return false;
    // Decoding into a local string leaves *out empty on every failure path.
    std::string bytes;
    bytes.reserve(decodedSize);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t n = 0;
        for (size_t j = 0; j < 4; ++j) {
            int digit = digitValue(text[i + j]);
            if (digit < 0) {
                // A non-alphabet character passes only as '=' in the last group's padding
                // positions. It counts as zero bits, and the bytes it would complete are left out
                // below.
                if (!(last && text[i + j] == '=' && j >= 4 - padding)) // '=' only as final padding
                    return false;
                digit = 0;
            }
            n = n << 6 | static_cast<uint32_t>(digit);
        }
        bytes += static_cast<char>(n >> 16);
        // With padding 2 the last group keeps only its first byte; with padding 1, its first two.
        if (!last || padding < 2)
            bytes += static_cast<char>(n >> 8);
        if (!last || padding < 1)
            bytes += static_cast<char>(n);
    }
    *out = std::move(bytes);
    return true;
}

} // namespace net
