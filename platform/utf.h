// UTF-8 <-> UTF-16 conversion and character counting. Internal text is UTF-8; UTF-16LE appears
// in files that start with a byte-order mark and in driver-facing template items.
// Invalid sequences become U+FFFD; nothing throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// Decodes raw little-endian UTF-16 bytes (without the byte-order mark); an odd last byte
// is dropped.
std::u16string utf16leBytesToString(std::string_view bytes);
// The little-endian byte form of text (no byte-order mark).
std::string utf16ToLeBytes(std::u16string_view text);

// Number of characters (code points) in UTF-8 text.
size_t utf8Length(std::string_view text);
// The longest prefix of text with at most maxChars characters; never splits a character.
std::string_view utf8Prefix(std::string_view text, size_t maxChars);

} // namespace platform
