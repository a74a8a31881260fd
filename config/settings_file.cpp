/*
 * Loads a settings file into lines, splits those lines into pieces that fit a fixed line buffer,
 * and classifies each piece as an end marker, a keyed "x:" or "x=" line, or other text. readItems
 * pairs each "i:" name with the "v:" value that follows it, and formatItems writes that list back
 * in the same form. The text is decoded from UTF-16LE when it starts with the matching byte-order
 * mark, and otherwise taken as UTF-8. writeSettingsFile replaces a file through
 * platform::writeFileAtomic and turns its failures into a result code.
 */
#include "settings_file.h"

#include "platform/ascii.h"
#include "platform/file_io.h"
#include "platform/utf.h"
#include "platform/rc.h"

#include <cerrno>
#include <unistd.h>

namespace config {

uint32_t SettingsText::read(const std::string &path)
{
    std::string bytes;
    // On failure parse is not called, so lines from an earlier read are kept.
    if (platform::readWholeFile(path, bytes, kMaxSettingsFileBytes) != 0)
        return rc::FileNotFound;
    parse(bytes);
    return 0;
}

void SettingsText::parse(std::string_view bytes)
{
    m_lines.clear();
    std::string text;
    // The bytes FF FE mark little-endian UTF-16; those two bytes are skipped before decoding.
    m_utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
              static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (m_utf16) {
        text = platform::utf16ToUtf8(platform::utf16leBytesToString(bytes.substr(2)));
    } else {
        // The UTF-8 byte-order mark that many editors write is no part of the first line.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        text = platform::utf16ToUtf8(platform::utf8ToUtf16(bytes)); // invalid bytes become U+FFFD
    }

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            m_lines.push_back(text.substr(start));
            break;
        }
        m_lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // CR, LF and CR LF each end one line: "a\r\nb" gives "a" and "b", while "a\n\nb" keeps the
        // empty line between. A final line break adds no empty last line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

std::vector<std::string> SettingsText::pieces(size_t lineCapacity) const
{
    std::vector<std::string> out;
    // One slot of the capacity is kept back, as for a C string terminator. A capacity of 0 or 1
    // still allows one per piece, so the loop always advances.
    const size_t room = lineCapacity > 1 ? lineCapacity - 1 : 1;
    for (const std::string &raw : m_lines) {
        // Text after an embedded NUL is dropped, as a C string would end there.
        std::string line = raw.substr(0, raw.find('\0'));
        // Each line's last piece ends with a line feed. With a capacity of 260, a 300-character
        // line gives a 259-character piece and then one holding the other 41 characters plus the
        // line feed.
        line.push_back('\n');
        std::string_view rest(line);
        while (!rest.empty()) {
            std::string_view piece = platform::utf8Prefix(rest, room);
            if (piece.empty()) // cannot happen with room >= 1; guards the loop
                piece = rest.substr(0, 1);
            out.emplace_back(piece);
            rest.remove_prefix(piece.size());
        }
    }
    return out;
}

Classified classifyLine(std::string_view line, std::string_view keyLetters)
{
    size_t i = 0;
    // Only control characters are skipped here, so a leading space stops a line from being keyed.
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 32)
        ++i;
    line.remove_prefix(i);
    Classified c;
    // Any line starting with "end" in any case counts, "Ending" included.
    if (line.size() >= 3 && platform::asciiLower(line[0]) == 'e' && platform::asciiLower(line[1]) == 'n' &&
        platform::asciiLower(line[2]) == 'd') {
        c.kind = LineKind::End;
        return c;
    }
    if (line.size() >= 2 && (line[1] == ':' || line[1] == '=')) {
        const char key = platform::asciiLower(line[0]);
        // The key is lowered first, so "I:" and "i=" both count as an "i" key when keyLetters
        // holds "i".
        if (key != 0 && keyLetters.find(key) != std::string_view::npos) {
            c.kind = LineKind::Keyed;
            c.key = key;
            c.field = line.substr(2);
        }
    }
    return c;
}

std::string_view trimBlanks(std::string_view text)
{
    // Every byte up to 32 counts as blank: space, tab and all other control characters.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

std::string copyField(std::string_view field, size_t capacity, bool trim)
{
    field = field.substr(0, field.find_first_of("\r\n"));
    // One byte of the capacity is left for a terminator; a capacity of 0 gives an empty field. The
    // cut comes before the trim, so trailing blanks brought to the end by the cut are trimmed too.
    field = platform::utf8Prefix(field, capacity > 0 ? capacity - 1 : 0);
    return std::string(trim ? trimBlanks(field) : field);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return platform::equalsIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return platform::startsWithIgnoringAsciiCase(text, prefix);
}

std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = platform::asciiLower(c);
    return out;
}

std::vector<Item> readItems(const SettingsText &text, bool keepContinuations, ItemFormCounts *counts)
{
    std::vector<Item> items;
    ItemFormCounts local;
    ItemFormCounts &n = counts ? *counts : local;
    // Counts are reset even when the caller passes a struct of its own.
    n = {};
    bool open = false;       // an "i:" line waits for its value
    bool afterValue = false; // the last item line was a value: a further "v:" continues it
    std::string name;
    for (const std::string &piece : text.pieces(kLineCapacity)) {
        const Classified c = classifyLine(piece, "iv");
        if (c.kind == LineKind::End)
            break;
        if (c.kind != LineKind::Keyed)
            continue;
        if (c.key == 'i') {
            // The first name stays selected until a value arrives.
            if (open)
                continue; // a second name before the first one's value is ignored
            open = true;
            afterValue = false;
            name = copyField(c.field, kItemNameField);
            ++n.named;
            continue;
        }
        if (open) {
            items.push_back({name, copyField(c.field, kItemValueField)});
            ++n.values;
            open = false;
            afterValue = true;
        } else if (afterValue && keepContinuations) {
            // A continuation is kept as an item with an empty name. formatItems then writes it as
            // a bare "v:" line, so it is read back as a continuation again.
            items.push_back({std::string(), copyField(c.field, kItemValueField)});
            ++n.continuations;
            ++n.values;
        } else {
            // A stray value also ends the chain, so "v:" lines after it are dropped even with
            // keepContinuations.
            afterValue = false; // preferences: a value with no item open is ignored
        }
    }
    return items;
}

std::string formatItems(const std::vector<Item> &items)
{
    std::string out;
    for (const Item &item : items) {
        // A name is written only when its first byte is above 32. An item without one becomes a
        // bare "v:" line, which reads back as a continuation.
        if (!item.name.empty() && static_cast<unsigned char>(item.name[0]) > 32) {
            out += "i:";
            out += item.name;
            out += '\n';
        }
        out += "v:";
        out += item.value;
        out += '\n';
    }
    return out;
}

uint32_t writeSettingsFile(const std::string &path, std::string_view text)
{
    // A file the user may not write is refused as the open for writing would be.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
        return rc::AccessDenied;
    platform::AtomicWriteDetail detail;
    // The file is written with mode 0600, readable and writable by its owner only.
    const uint32_t rc = platform::writeFileAtomic(path, text, 0600, &detail);
    if (rc == 0)
        return 0;
    // A failure before the new file existed is reported as AccessDenied, whatever its cause.
    if (!detail.created)
        return rc::AccessDenied;
    // EIO stands in when the write failed without recording an errno.
    return detail.error != 0 ? static_cast<uint32_t>(detail.error) : static_cast<uint32_t>(EIO);
}

} // namespace config
