/*
 * Computes MD5 digests incrementally. update() gathers bytes into 64-byte blocks and passes each
 * full block to transform(), which mixes it into the four state words. finish() adds the padding
 * and the bit length through update() itself, then reads the state out byte by byte, low byte
 * first. md5() hashes one whole text, and md5ToHex() turns a digest into text.
 */
#include "md5.h"

#include <cstring>

namespace net {

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// RFC 1321 3.4: T[i] = floor(2^32 * abs(sin(i + 1))), and the per-step rotations.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint8_t kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

constexpr uint32_t rotateLeft(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

} // namespace

Md5::Md5()
{
    // m_block is zeroed so none of its bytes is indeterminate before update() fills it.
    std::memcpy(m_state, kInitialState, sizeof m_state);
    std::memset(m_block, 0, sizeof m_block);
}

void Md5::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) // little-endian words, whatever the host order
        x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
               uint32_t{block[4 * i + 3]} << 24;

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // There are four rounds of 16 steps, and each round has its own mixing function f and word
    // order g. For example, step 17 uses word (5*17+1)%16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t rotated = rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        // The four words shift one place per step, and only b takes the newly mixed value.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding to the previous state chains this block onto every block hashed before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void Md5::update(const void *data, size_t size)
{
    if (size == 0)
        return; // data may be null then (an empty view)
    const auto *in = static_cast<const uint8_t *>(data);
    // These are the bytes already waiting in m_block: the total so far modulo 64. For example, 70
    // bytes given earlier leave 6 waiting.
    size_t used = static_cast<size_t>(m_bytes % 64);
    m_bytes += size;
    // A partly filled block is completed first. If this input cannot complete it, the bytes wait
    // in m_block for the next call.
    if (used > 0) {
        const size_t take = size < 64 - used ? size : 64 - used;
        std::memcpy(m_block + used, in, take);
        in += take;
        size -= take;
        used += take;
        if (used < 64)
            return;
        transform(m_block);
    }
    // Whole blocks are hashed straight from the caller's memory without a copy, and only the tail
    // is kept in m_block.
    for (; size >= 64; in += 64, size -= 64)
        transform(in);
    if (size > 0)
        std::memcpy(m_block, in, size);
}

Md5Digest Md5::finish()
{
    // RFC 1321 3.1-3.2: a 1 bit, zeros to 56 bytes modulo 64, then the bit length (little-endian).
    const uint64_t bits = m_bytes * 8;
    static constexpr uint8_t kPadding[64] = {0x80};
    const size_t used = static_cast<size_t>(m_bytes % 64);
    // bits was taken before this call because both update() calls raise m_bytes. The padding
    // brings the count to 56 modulo 64: with 10 bytes waiting it adds 46, and with 60 waiting it
    // adds 60 to reach 120. The 8 length bytes then close a block.
    update(kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length, sizeof length);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
    return digest;
}

Md5Digest md5(std::string_view text)
{
    Md5 hash;
    hash.update(text);
    return hash.finish();
}

void md5ToHex(const Md5Digest &digest, char out[kMd5HexSize])
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < kMd5Size; ++i) {
        // The high nibble is written first, so the byte 0xa5 gives "a5".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[2 * kMd5Size] = '\0';
}

} // namespace net
