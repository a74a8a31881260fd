// MD5 message digest (RFC 1321), for HTTP Digest authorization. Not for anything that needs a
// secure hash: MD5 is kept only because the cameras' Digest scheme is built on it.
//
// Pure functions and a small value type: no allocation, no global state, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net {

inline constexpr size_t kMd5Size = 16;
// 32 lowercase hexadecimal digits and a terminating zero.
inline constexpr size_t kMd5HexSize = 2 * kMd5Size + 1;

using Md5Digest = std::array<uint8_t, kMd5Size>;

// Incremental MD5: update() any number of times, then finish() once.
class Md5 {
public:
    Md5();
    void update(const void *data, size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // The digest of everything given so far; the object must not be updated afterwards.
    Md5Digest finish();

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint64_t m_bytes = 0; // total bytes given, for the length field of the padding
    uint8_t m_block[64];
};

Md5Digest md5(std::string_view text);

// Writes the 32 lowercase hexadecimal digits of `digest` and a terminating zero.
void md5ToHex(const Md5Digest &digest, char out[kMd5HexSize]);

} // namespace net
