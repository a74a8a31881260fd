// The settings-file format shared by camera templates, group files, the preferences and the
// list of open groups: encoding recognition, lines and their pieces, line classification,
// field copies, the item form ("i:"/"v:" pairs) and the file writer.
//
// Text is handled as UTF-8; capacities count characters (code points) with room for a
// terminator, as the stored records have them, and a cut never splits a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr size_t kLineCapacity = 260;               // templates, preferences, open_groups.txt
inline constexpr size_t kGroupLineCapacity = 262;          // group files
inline constexpr size_t kItemNameField = 40;               // capacity used when an item name is copied (39 kept)
inline constexpr size_t kItemValueField = 260;             // capacity used when a value is copied (259 kept)
inline constexpr size_t kMaxSettingsFileBytes = 16u << 20; // larger files are refused as unreadable

// The lines of one settings file, read once and handed out in pieces.
class SettingsText {
public:
    // Reads path: 0, 2 when it cannot be opened or read (also a folder, or a file larger than
    // kMaxSettingsFileBytes). A file starting with the byte-order mark FF FE is UTF-16LE
    // (an odd last byte is dropped); any other file is 8-bit text taken as UTF-8, invalid
    // bytes becoming U+FFFD, with a leading UTF-8 byte-order mark (EF BB BF) skipped. Line ends "\n", "\r\n" and "\r" are all accepted.
    uint32_t read(const std::string &path);
    // The same from bytes in memory (tests, fuzzing).
    void parse(std::string_view bytes);

    bool utf16() const { return m_utf16; }

    // The physical lines cut into pieces of at most lineCapacity - 1 characters, each line
    // counted with its line feed, as a fixed line buffer delivers them. A NUL character ends
    // a line's text (the rest of that line is not seen). Pieces keep their "\n" when it fits.
    std::vector<std::string> pieces(size_t lineCapacity) const;

private:
    std::vector<std::string> m_lines; // without line ends
    bool m_utf16 = false;
};

enum class LineKind { Ignored, End, Keyed };

struct Classified {
    LineKind kind = LineKind::Ignored;
    char key = 0;           // the key letter, lower case
    std::string_view field; // everything after the key letter and its ':' or '='
};

// Leading control characters (below 32, tab included) are skipped, spaces are not; "end" in
// any case ends the data; a key letter of keyLetters (lower case) in either case followed by
// ':' or '=' makes a keyed line.
Classified classifyLine(std::string_view line, std::string_view keyLetters);

// The field text up to the first '\r' or '\n', at most capacity - 1 characters; trimmed of
// leading and trailing characters with a code of 32 or less unless trim is false.
std::string copyField(std::string_view field, size_t capacity, bool trim = true);

// Trims characters with a code of 32 or less from both ends.
std::string_view trimBlanks(std::string_view text);

// Letters A-Z folded; equal lengths required.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// A copy with the letters A-Z folded to a-z.
std::string lowerCopy(std::string_view text);

// One item of an item-form file: a named item, or a continuation (empty name) made of a
// "v:" line that directly followed a value.
struct Item {
    std::string name;
    std::string value;
};

struct ItemFormCounts {
    size_t named = 0;
    size_t continuations = 0;
    size_t values = 0;
};

// The item-form rules over the pieces of a file (line capacity 260). keepContinuations: a
// "v:" line right after a value becomes a nameless item (templates) or is ignored (preferences).
// Names are copied with capacity 40, values with 260, both trimmed.
std::vector<Item> readItems(const SettingsText &text, bool keepContinuations, ItemFormCounts *counts = nullptr);

// The 8-bit text of an item-form file: "i:<name>\n" when the name's first character has a
// code above 32, then "v:<value>\n"; a nameless item is its value line alone.
std::string formatItems(const std::vector<Item> &items);

// Result of writing a settings file: 0; 5 when the file cannot be created; else the C runtime
// error number (errno) of the failed write. The old file stays untouched on any failure: the
// text goes to a temporary file in the same folder that replaces the old one only when whole.
uint32_t writeSettingsFile(const std::string &path, std::string_view text);

} // namespace config
