// Base64 (RFC 4648 section 4: alphabet A-Z a-z 0-9 + /, short final groups completed with '=',
// no line breaks) and the HTTP Basic credentials built on it.
//
// The upper-case functions are the bodies of the program's services to camera drivers
// (BasicCredentials, Base64EncodeCounted, Base64Encode, Base64Decode): fixed-width arguments,
// result codes, never an exception, nothing written outside the capacity given. The
// lower-case ones are for the program's own C++ code. All are pure and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Length of the Base64 text for `size` bytes (without a terminating zero).
constexpr size_t base64Length(size_t size)
{
    return (size + 2) / 3 * 4;
}

// The longest "user:password" text that BasicCredentials accepts is one byte shorter.
inline constexpr uint32_t kBasicJoinedLimit = 1024;

// Base64 decode results below zero.
inline constexpr int32_t kBase64BadCharacter = -1;
inline constexpr int32_t kBase64BufferFull = -2;

// Basic credentials: Base64 of user ":" password, NUL-terminated, into out. 87 when a pointer
// is missing, when the joined text would reach 1024 bytes, or when the text and its zero do
// not fit `capacity` (out is then an empty string when capacity allows); otherwise 0.
uint32_t BasicCredentials(char *out, uint32_t capacity, const char *user, const char *password);

// Base64 of in[0, inLength) with a terminating zero. Returns the text length; 0 with out an
// empty string (when capacity allows) if out or in is missing or the text and its zero do
// not fit.
uint32_t Base64Encode(char *out, uint32_t capacity, const void *in, uint32_t inLength);

// The counted form: out[0..1] = Base64 text length as a big-endian 16-bit count, then the text
// (no terminating zero). *inOutLength gives the input length and receives text length + 2.
// 0 on success; 87 (and *inOutLength 0 when given) if a pointer is missing, the text does not
// fit a 16-bit count, or count and text do not fit `capacity`.
uint32_t Base64EncodeCounted(char *out, uint32_t capacity, const void *in, uint32_t *inOutLength);

// Decodes the NUL-terminated text `in` (a leading "+ " is skipped) into out. Returns the byte
// count, kBase64BadCharacter for a character outside the alphabet, misplaced '=' or a final
// group of one character, kBase64BufferFull when the bytes would pass `capacity` (nothing is
// written past it). Padding may be missing; after the first '=' only '=' may follow. A missing
// pointer counts as a bad character. Out is not NUL-terminated.
int32_t Base64Decode(void *out, const char *in, uint32_t capacity);

// C++ forms. base64Encode never fails. base64Decode is strict: false (and *out empty) unless
// the text's length is a multiple of 4, it holds alphabet characters only, '=' appears only as
// the last one or two characters, and it decodes to at most maxBytes.
std::string base64Encode(std::string_view bytes);
bool base64Decode(std::string_view text, size_t maxBytes, std::string *out);

} // namespace net
