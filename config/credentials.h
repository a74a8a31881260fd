// Credential values of camera templates ("User name", "Password" and every other item whose
// name contains "user name" or "password", any case).
//
// Stored form: "v:" + six-character basis tag + Base64 (standard alphabet, '=' padding) of the
// scrambled value; an empty credential is stored as "v:" alone. Scrambling: the UTF-8 bytes,
// padded with zero bytes to a multiple of 8, each 8-byte block enciphered with XTEA (32
// cycles) under a key expanded from a 64-bit key that the program computes at run time.
//
// This is obfuscation, not protection: the program holds everything needed to reverse it, so
// anyone with the binary (or this source) can read the passwords of any template file. It
// only keeps passwords from being read over a shoulder or found by a plain-text search. The
// template files are written user-only (0600); that, not this, is what keeps them private.
//
// Pure functions, any thread.
#pragma once

#include "platform/rc.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct CredentialBasis {
    uint32_t number;  // 1-255; 0 means "untagged"
    const char *tag;  // six characters, never Base64 text (each holds a '$')
    const char *name; // shown in the mismatch message
};

// The basis this program writes and reads.
inline constexpr uint32_t kOwnBasis = 2;
inline constexpr size_t kBasisTagLength = 6;
// The tag is looked for where it ends within the first 10 characters of the stored text.
inline constexpr size_t kBasisSearchLimit = 10;
// Stored text (tag included) outside 7-385 characters decodes to an empty value.
inline constexpr size_t kMinStoredCredential = 7;
inline constexpr size_t kMaxStoredCredential = 385;
// Base64 text written is at most 260 characters and decodes to at most 260 bytes.
inline constexpr size_t kMaxCredentialBase64 = 260;
inline constexpr size_t kMaxCredentialDecoded = 260;
// The longest value (UTF-8 bytes) a save accepts: the line "v:" + tag + Base64 must fit the
// 259 characters the template reader takes from one line, or the file would not read back:
// 6 + Base64 <= 257 gives 248 Base64 characters = 186 bytes, 184 as whole 8-byte blocks.
inline constexpr size_t kMaxCredentialBytes = 184;
// The reverse transform failed: the decoded text is not whole 8-byte blocks ("invalid data").
inline constexpr uint32_t kCredentialBadData = rc::InvalidData;

// Every known basis: ours and the ones other installations write, so that their files are
// recognised and named in the mismatch message.
std::span<const CredentialBasis> credentialBases();
// The basis of that number, or null.
const CredentialBasis *findBasis(uint32_t number);

// True when the item name contains "user name" or "password", ignoring case.
bool isCredentialItem(std::string_view itemName);

// The stored text of a value (tag + Base64; empty for an empty value). 0; EOVERFLOW when the
// value is longer than kMaxCredentialBytes; EINVAL when it holds a zero byte (it would be
// lost with the padding). *stored is left empty on failure.
uint32_t scrambleCredential(std::string_view value, std::string *stored);

// The value of a stored text. 0 (an empty or undecodable text gives an empty value); the
// mismatch result (0x4040 | kOwnBasis << 16 | found basis << 24, found basis 0 when
// untagged) when the text is not ours; kCredentialBadData when the blocks are not whole.
// Trailing zero bytes (the padding) are removed; bytes that are not UTF-8 become U+FFFD.
uint32_t unscrambleCredential(std::string_view stored, std::string *value);

// XTEA, 32 cycles, on one block of two 32-bit words.
void xteaEncipher(uint32_t block[2], const uint32_t key[4]);
void xteaDecipher(uint32_t block[2], const uint32_t key[4]);

} // namespace config
