/*
 * Reads, writes and checks camera-group data: keyed group files, the "*cw=" camera-window text and
 * records of open_groups.txt, the slot table and the editor's name and keep-days rules.
 * parseGroupText counts the keyed lines before filling a GroupRecord, and formatGroupText writes
 * each field cut the same way the reader takes it back, so a saved record reads back the same.
 * File names are compared through groupFullPath, which joins relative names under "groups" and
 * normalizes them. GroupSlots moves each slot from empty to claimed (claim) to open (install) and
 * back to empty (release).
 */
#include "groups.h"

#include "templates.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "platform/rc.h"
#include "platform/ascii.h"

#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>

namespace config {

namespace {

// Counts of the keyed lines in the first pass, indexed like kGroupKeys.
constexpr std::string_view kGroupKeys = "finpxt";

// Only ASCII '0' to '9'; the locale plays no part.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "%I64x" as the reader of the identifier applies it: blanks, an optional "0x", hex digits.
// Values past 64 bits saturate.
uint64_t parseHex64(std::string_view text)
{
    text = trimBlanks(text);
    // "0x" is dropped only when a hex digit follows it, so "0x" alone reads as the digit 0 and
    // stops at 'x', giving 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text.size() > 2 &&
        platform::asciiHexValue(text[2]) >= 0)
        text.remove_prefix(2);
    uint64_t value = 0;
    for (char c : text) {
        const int digit = platform::asciiHexValue(c);
        if (digit < 0)
            break;
        // Shifting a value above UINT64_MAX >> 4 would lose bits: with 17 digits such as
        // "10000000000000000", the 17th digit meets 0x1000000000000000 and returns UINT64_MAX.
        if (value > (UINT64_MAX >> 4))
            return UINT64_MAX;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

// A decimal number after blanks and an optional sign; saturates at UINT64_MAX.
struct Decimal {
    bool found = false;
    bool negative = false;
    uint64_t value = 0;
    size_t end = 0; // index after the last digit
};

Decimal parseDecimal(std::string_view text, size_t start = 0)
{
    Decimal d;
    size_t i = start;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && isDigit(text[i])) {
        d.found = true;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Saturates rather than wrapping, so an overlong digit run compares above every limit its
        // callers check.
        d.value = d.value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : d.value * 10 + digit;
        ++i;
    }
    // With no digit, end stays at start even when blanks or a sign were passed, so callers see
    // nothing consumed.
    d.end = d.found ? i : start;
    return d;
}

uint32_t keepDaysFromField(std::string_view field)
{
    const Decimal d = parseDecimal(trimBlanks(field));
    // "-0" is accepted as 0; "-5", "3651", "abc" and an empty field all give 0, meaning never
    // expunge.
    if (!d.found || (d.negative && d.value != 0) || d.value > kMaxKeepDays)
        return 0;
    return static_cast<uint32_t>(d.value);
}

// A field is written as the reader will take it back: up to its first line end (or NUL), so
// that a stray line break cannot add lines of its own, and cut to the field's capacity, so
// that the tail of an overlong line is never read as a line of its own.
std::string_view oneLine(std::string_view text, size_t capacity)
{
    // With no line end or NUL, npos keeps the whole text.
    text = text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
    return platform::utf8Prefix(text, capacity - 1);
}

bool nameCharacterAllowed(char c)
{
    // Any byte of 128 or more is refused, so a name with non-ASCII UTF-8 never passes.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == ' ' || c == '.' || c == '-' ||
           c == '@' || c == '_';
}

} // namespace

uint32_t GroupRecord::camWinOfTemplate(uint32_t templateSlot) const
{
    // The templateSlot != kNoTemplateSlot test keeps a kNoTemplateSlot argument from matching the
    // cameras whose template is not loaded; it returns 0.
    for (const GroupCamera &camera : cameras)
        if (camera.templateSlot == templateSlot && templateSlot != kNoTemplateSlot)
            return camera.camWin;
    return 0;
}

std::string toForwardSlashes(std::string_view path)
{
    std::string out(path);
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

uint32_t parseGroupText(const SettingsText &text, GroupRecord &out)
{
    // The reset happens first, so a 9101 return leaves a default record, not a half-filled one.
    out = GroupRecord{};
    out.utf16 = text.utf16();
    const std::vector<std::string> pieces = text.pieces(kGroupLineCapacity);

    // First pass: the keyed lines are counted before anything is taken from them.
    size_t counts[kGroupKeys.size()] = {};
    for (const std::string &piece : pieces) {
        const Classified c = classifyLine(piece, kGroupKeys);
        if (c.kind == LineKind::End)
            break;
        if (c.kind == LineKind::Keyed)
            ++counts[kGroupKeys.find(c.key)];
    }
    const auto count = [&](char key) { return counts[kGroupKeys.find(key)]; };
    // Example: two "n:" lines, or no "i:" line, gives 9101 before anything is stored; a missing
    // "p:" or "x:" is allowed, and "t:" may repeat.
    if (count('f') != 1 || count('i') != 1 || count('n') != 1 || count('p') > 1 || count('x') > 1)
        return kBadGroupFile;

    // Second pass: fill the record.
    for (const std::string &piece : pieces) {
        const Classified c = classifyLine(piece, kGroupKeys);
        if (c.kind == LineKind::End)
            break;
        if (c.kind != LineKind::Keyed)
            continue;
        switch (c.key) {
        case 'i':
            out.identifier = parseHex64(copyField(c.field, kGroupLineCapacity));
            // An identifier of 0 (no hex digits) is replaced by the current file time, so every
            // parsed record carries a non-zero identifier.
            if (out.identifier == 0)
                out.identifier = platform::fileTimeNow();
            break;
        case 'n':
            // false keeps the name untrimmed, as the header's field notes say, unlike the trimmed
            // path fields.
            out.name = copyField(c.field, kGroupNameField, false);
            break;
        case 'p':
            out.basePath = toForwardSlashes(copyField(c.field, kGroupPathField));
            break;
        case 'x':
            out.keepDays = keepDaysFromField(copyField(c.field, kGroupLineCapacity));
            break;
        case 't': {
            std::string file = toForwardSlashes(copyField(c.field, kGroupPathField));
            // Each kept camera starts without a loaded template and without a CamWin; the flows
            // fill both later.
            if (!file.empty() && out.cameras.size() < kCamerasPerGroup)
                out.cameras.push_back({kNoTemplateSlot, std::move(file), 0});
            break;
        }
        default: // 'f' carries nothing
            break;
        }
    }
    return 0;
}

uint32_t readGroupFile(const std::string &path, GroupRecord &out)
{
    SettingsText text;
    // Every read failure becomes 2 (FileNotFound), whatever the cause.
    if (text.read(path) != 0)
        return rc::FileNotFound;
    return parseGroupText(text, out);
}

std::string formatGroupText(const GroupRecord &record, uint64_t identifier)
{
    char id[24];
    // Precision 16 zero-pads, so identifier 0x1A is written as "000000000000001a".
    std::snprintf(id, sizeof id, "%16.16" PRIx64, identifier);
    std::string out = "f:\n";
    out += "i:";
    out += id;
    out += "\nn:";
    out += oneLine(record.name, kGroupNameField);
    out += "\np:";
    out += oneLine(record.basePath, kGroupPathField);
    out += "\nx:";
    out += std::to_string(record.keepDays);
    out += '\n';
    // Every camera is written whether or not its template loaded; fileName, flags and utf16 are
    // never written.
    for (const GroupCamera &camera : record.cameras) {
        out += "t:";
        out += oneLine(camera.templateFile, kGroupPathField);
        out += '\n';
    }
    return out;
}

uint32_t writeGroupFile(const std::string &path, const GroupRecord &record, uint64_t identifier)
{
    return writeSettingsFile(path, formatGroupText(record, identifier));
}

std::string groupFullPath(const std::string &fileName)
{
    if (fileName.empty())
        return {};
    const std::string name = toForwardSlashes(fileName);
    std::string full;
    uint32_t length = 0;
    // A non-zero join result (the path would not fit in kMaxPath) gives an empty string, which
    // callers such as isOpen treat as no path.
    if (platform::DataPathJoin(&full, platform::kMaxPath, &length, name.c_str(), "groups") != 0)
        return {};
    return platform::normalizePath(full);
}

bool hasReadOnlyAttribute(const std::string &path)
{
    struct stat st {};
    // A missing path, a folder or any other non-regular file is not read-only.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Read-only only when all three write bits (user, group, other) are clear.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool isReadOnlyGroupFile(const std::string &fileName)
{
    // The "ro_" prefix is checked first; the file is only examined with stat when the name does
    // not settle it.
    return hasReadOnlyPrefix(fileNamePart(fileName)) || hasReadOnlyAttribute(groupFullPath(fileName));
}

std::vector<uint32_t> parseCamWinText(std::string_view text, uint32_t camWinCount)
{
    if (!startsWithIgnoringCase(text, "*cw="))
        return {};
    const Decimal count = parseDecimal(text, 4);
    if (!count.found || count.negative)
        return {};
    // Example, camWinCount 6: "*cw=3:2,,5" gives wishes [2,0,5]; with camWinCount 4 the 5 is out
    // of range and the result is [2,0,0].
    std::vector<uint32_t> wishes(count.value > kCamerasPerGroup ? kCamerasPerGroup : count.value, 0);
    size_t i = count.end;
    // Without ':' every camera keeps wish 0 but the count still sizes the list.
    if (i >= text.size() || text[i] != ':')
        return wishes;
    ++i;
    for (uint32_t &wish : wishes) {
        // Only spaces are skipped; a tab, being below 32, ends the list.
        while (i < text.size() && text[i] == ' ')
            ++i;
        uint64_t value = 0;
        bool any = false;
        while (i < text.size() && isDigit(text[i])) {
            any = true;
            // Growth stops above 100000, which cannot overflow and is still above any camWinCount.
            value = value > 100000 ? value : value * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        if (any && value >= 1 && value <= camWinCount)
            wish = static_cast<uint32_t>(value);
        // One separator of code 32 or more follows; anything below 32 ends the list.
        if (i >= text.size() || static_cast<unsigned char>(text[i]) < 32)
            break;
        // Any character of code 32 or more counts as the separator, even a letter: "1x2" reads as
        // 1 then 2.
        ++i;
    }
    return wishes;
}

std::string formatCamWinText(const GroupRecord &record)
{
    std::string out = "*cw=" + std::to_string(record.cameras.size()) + ":";
    for (size_t i = 0; i < record.cameras.size(); ++i) {
        if (i > 0)
            out += ',';
        const GroupCamera &camera = record.cameras[i];
        // A loaded camera with CamWin 0 writes "0", an unloaded one without a CamWin writes
        // nothing; CamWins 2, none, 5 give "*cw=3:2,,5", which parseCamWinText reads back
        // unchanged.
        if (camera.templateSlot != kNoTemplateSlot || camera.camWin != 0)
            out += std::to_string(camera.camWin);
    }
    return out;
}

std::vector<OpenGroupEntry> parseOpenGroupsText(const SettingsText &text)
{
    std::vector<OpenGroupEntry> entries;
    std::string kept;
    for (const std::string &piece : text.pieces(kLineCapacity)) {
        const std::string_view line = std::string_view(piece).substr(0, piece.find_first_of("\r\n"));
        if (!line.empty() && line[0] == '*') {
            // A later '*' line replaces an earlier one, so only the last before a file name
            // applies.
            kept = std::string(platform::utf8Prefix(line, kCamWinTextField - 1));
            continue;
        }
        const std::string_view name = trimBlanks(line);
        if (name.empty())
            continue;
        entries.push_back({std::string(name), std::move(kept)});
        // kept is cleared after the move so the '*' text goes to one entry only; a name with no
        // '*' line before it gets empty text.
        kept.clear();
    }
    return entries;
}

GroupSlots &GroupSlots::instance()
{
    // Built on first use and shared by every caller that takes the default table.
    static GroupSlots slots;
    return slots;
}

std::optional<uint32_t> GroupSlots::claim()
{
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot) {
        // A slot is free only when neither claimed nor holding a record; with all 16 busy the
        // result is empty.
        if (!m_claimed[slot] && !m_records[slot]) {
            m_claimed[slot] = true;
            return slot;
        }
    }
    return std::nullopt;
}

uint32_t GroupSlots::install(uint32_t slot, std::unique_ptr<GroupRecord> record)
{
    // Installing needs a prior claim, so a record can never replace an open group's record.
    if (slot >= kGroupSlots || !m_claimed[slot] || !record)
        return rc::InvalidParameter;
    record->slot = slot;
    m_records[slot] = std::move(record);
    // The claim ends here: the slot now counts as open through its record.
    m_claimed[slot] = false;
    return 0;
}

uint32_t GroupSlots::release(uint32_t slot)
{
    // A slot that is neither claimed nor open gives 87.
    if (slot >= kGroupSlots || (!m_claimed[slot] && !m_records[slot]))
        return rc::InvalidParameter;
    m_records[slot].reset();
    m_claimed[slot] = false;
    return 0;
}

void GroupSlots::releaseAll()
{
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot) {
        m_records[slot].reset();
        m_claimed[slot] = false;
    }
}

GroupRecord *GroupSlots::record(uint32_t slot)
{
    // Null for an out-of-range slot as well as for an empty or merely claimed one.
    return slot < kGroupSlots ? m_records[slot].get() : nullptr;
}

const GroupRecord *GroupSlots::record(uint32_t slot) const
{
    return slot < kGroupSlots ? m_records[slot].get() : nullptr;
}

std::optional<uint32_t> GroupSlots::isOpen(const std::string &fileName) const
{
    // An empty name, or one too long to join, matches no group.
    const std::string full = groupFullPath(fileName);
    if (full.empty())
        return std::nullopt;
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot) {
        const GroupRecord *r = m_records[slot].get();
        // Both sides go through groupFullPath, so "a.txt" and "A.TXT" under "groups" name the same
        // slot; groups never saved (empty fileName) are skipped.
        if (r && !r->fileName.empty() && equalsIgnoringCase(groupFullPath(r->fileName), full))
            return slot;
    }
    return std::nullopt;
}

uint32_t GroupSlots::openCount() const
{
    // Claimed slots without a record are not counted.
    uint32_t n = 0;
    for (const auto &r : m_records)
        n += r ? 1 : 0;
    return n;
}

std::optional<std::string> cleanGroupName(std::string_view typed)
{
    // Only leading characters are dropped; trailing blanks stay and pass, since a space is
    // allowed.
    while (!typed.empty() && static_cast<unsigned char>(typed.front()) <= 32)
        typed.remove_prefix(1);
    // The cut comes before the check, so a refused character past the 63rd cannot refuse the name.
    typed = platform::utf8Prefix(typed, kGroupNameField - 1);
    for (char c : typed)
        if (!nameCharacterAllowed(c))
            return std::nullopt;
    return std::string(typed);
}

KeepDaysInput parseKeepDays(std::string_view typed)
{
    KeepDaysInput in;
    const std::string_view text = trimBlanks(typed);
    const Decimal d = parseDecimal(text);
    if (d.found) {
        // A minus sign read as unsigned is a huge number: above 3650, so 0.
        if (d.negative && d.value != 0)
            return in;
        // Example: "2" sets refusedSmall with value 0; "-0" passes as 0; "4000" becomes 0 below;
        // "3 days" also reads as 3 and is refused.
        if (d.value >= 1 && d.value <= 3) {
            in.refusedSmall = true;
            return in;
        }
        in.value = d.value > kMaxKeepDays ? 0 : static_cast<uint32_t>(d.value);
        return in;
    }
    // Reached only without digits after the optional sign, on trimmed text, so " Two " gives 2.
    if (equalsIgnoringCase(text, "ONE"))
        in.value = 1;
    else if (equalsIgnoringCase(text, "TWO"))
        in.value = 2;
    else if (equalsIgnoringCase(text, "THREE"))
        in.value = 3;
    return in;
}

} // namespace config
