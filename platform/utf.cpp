/*
 * Converts between UTF-8, UTF-16 and little-endian UTF-16 bytes, and counts or cuts UTF-8 text by
 * code point. decodeUtf8 reads one character and appendUtf8 writes one. utf8ToUtf16, utf8Length
 * and utf8Prefix all step with the same decoder, so they agree on where each character or invalid
 * sequence ends. Lone surrogates and malformed UTF-8 both become U+FFFD instead of failing.
 */
#include "utf.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes one character at text[pos]. Returns the number of bytes it takes (at least 1) and
// stores the code point, or U+FFFD for an invalid sequence. An invalid sequence is replaced
// by one U+FFFD per maximal ill-formed subpart (Unicode 15, 3.9 "U+FFFD Substitution of
// Maximal Subparts"), so a bad byte never swallows the valid character after it.
size_t decodeUtf8(std::string_view text, size_t pos, char32_t &cp)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    size_t need;
    char32_t value;
    // The allowed range of the second byte excludes overlong forms, surrogates and values
    // past U+10FFFF (Unicode Table 3-7).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // Leads 0xC0 and 0xC1 fall to the final else, since they could only start overlong two-byte
    // forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        // Example: E0 80 80 is an overlong form, so the second byte 0x80 fails the 0xA0 minimum.
        // Each of the three bytes then yields its own U+FFFD. Lead 0xED caps the second byte at
        // 0x9F to exclude surrogates.
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        // F0 needs a second byte of at least 0x90 against overlong forms. F4 caps it at 0x8F to
        // stay at or below U+10FFFF.
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        cp = kReplacement;
        return 1;
    }
    size_t used = 1;
    for (size_t k = 0; k < need; ++k) {
        // Text ending mid-sequence turns the bytes read so far into one U+FFFD. For example, E2 82
        // at the end takes 2 bytes.
        if (pos + used >= text.size()) {
            cp = kReplacement;
            return used;
        }
        const unsigned char b = at(pos + used);
        const bool ok = k == 0 ? (b >= lo && b <= hi) : isContinuation(b);
        // The failing byte is not consumed and is decoded again as the next lead, so E2 41 yields
        // U+FFFD followed by 'A'.
        if (!ok) {
            cp = kReplacement;
            return used;
        }
        // Example: for E2 82 AC, value goes 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (b & 0x3F);
        ++used;
    }
    cp = value;
    return used;
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c)) {
            if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips
                // past the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (isLowSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit, since four bytes become a surrogate pair, so
    // this reserve is always enough.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        pos += decodeUtf8(text, pos, cp);
        // Only four-byte sequences get here. For example, 0x1F600 - 0x10000 = 0xF600 splits into
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::u16string utf16leBytesToString(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
}

std::string utf16ToLeBytes(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

size_t utf8Length(std::string_view text)
{
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        pos += decodeUtf8(text, pos, cp);
        // Each invalid sequence counts once per U+FFFD it yields, matching the length of
        // utf8ToUtf16's output in code points.
        ++count;
    }
    return count;
}

std::string_view utf8Prefix(std::string_view text, size_t maxChars)
{
    size_t pos = 0;
    // The cut always falls where a decoder step ended, and a maxChars of 0 gives an empty view.
    for (size_t n = 0; n < maxChars && pos < text.size(); ++n) {
        char32_t cp;
        pos += decodeUtf8(text, pos, cp);
    }
    return text.substr(0, pos);
}

} // namespace platform
