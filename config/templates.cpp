/*
 * Reads, writes and holds camera templates, the item-form files whose items are named values.
 * readTemplate resolves a name under the templates folder, reads it with SettingsText, checks the
 * item counts and then lets fillItems unscramble credential items and apply the camera-name rule.
 * formatTemplate goes the other way, scrambling credentials and proving the text reads back as the
 * same items before saveTemplate writes it. TemplateSlots is a process-wide table of loaded
 * records matched by full path, each with a use count: load shares a slot for a file already
 * loaded, and release frees the slot when the count reaches zero. lookupItem finds items by host
 * item number or by name and tidies folder values in place.
 */
#include "templates.h"

#include "credentials.h"
#include "settings_file.h"

#include "platform/paths.h"
#include "platform/rc.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace config {

namespace {

struct HostItem {
    uint32_t number;
    const char *name;
};

// Searched linearly by hostItemName; an item number missing from this table yields a null name.
constexpr HostItem kHostItems[] = {
    {kItemCameraName, "Camera name"},
    {kItemCameraDriver, "Camera driver"},
    {kItemMdDriver, "Camera MD driver"},
    {kItemCiDriver, "Camera CI driver"},
    {kItemAudioDriver, "Audio driver"},
    {kItemRecordFolder, "Record folder"},
    {kItemSpecial, "Special"},
    {kItemKeepDays, "Keep recordings, days"},
    {kItemMaxRingPeriod, "Max-ring period"},
    {kItemMacrosFolder, "Macros folder"},
};

constexpr const char *kTemplatesFolder = "templates";

bool isFolderItem(std::string_view name)
{
    return equalsIgnoringCase(name, hostItemName(kItemRecordFolder)) ||
           equalsIgnoringCase(name, hostItemName(kItemMacrosFolder));
}

bool userCannotWrite(const std::string &fullPath)
{
    // True only for an existing file that is not writable; a missing file counts as writable, so a
    // new save target is not refused.
    return ::access(fullPath.c_str(), F_OK) == 0 && ::access(fullPath.c_str(), W_OK) != 0;
}

// Applies the per-item rules of the second pass to the items read.
uint32_t fillItems(std::vector<Item> items, bool blankCredentials, TemplateRecord &record)
{
    // A failing unscramble returns partway through with items half filled, which is why
    // parseTemplateText fills a local record.
    record.items.clear();
    record.items.reserve(items.size());
    for (Item &item : items) {
        // Nameless continuation items are never treated as credentials.
        if (!item.name.empty() && isCredentialItem(item.name)) {
            std::string plain;
            // With blankCredentials the scrambled text is not decoded at all and the value becomes
            // empty, which is how the retry gets past a mismatch.
            if (!blankCredentials) {
                const uint32_t rc = unscrambleCredential(item.value, &plain);
                if (rc != 0)
                    return rc;
            }
            item.value = std::move(plain);
        }
        // equalsIgnoringCase needs equal lengths, so a nameless item never matches the camera
        // name.
        if (equalsIgnoringCase(item.name, hostItemName(kItemCameraName)))
            item.value = applyCameraNameRule(item.value);
        record.items.push_back({std::move(item.name), std::move(item.value)});
    }
    return 0;
}

// The text of a save must read back as the same items, or the file would be rejected (9102)
// or misread the next time: a value holding a line break, or a line longer than the reader's
// line buffer (its tail would be read as a line of its own).
bool readsBack(const std::string &text, const std::vector<Item> &written)
{
    SettingsText reread;
    reread.parse(text);
    ItemFormCounts counts;
    // keepContinuations is true here, as in parseTemplateText, so the check sees exactly what a
    // later load will see.
    const std::vector<Item> back = readItems(reread, true, &counts);
    // Each item must own exactly one value line, the same count rule that parseTemplateText
    // enforces.
    if (back.size() != written.size() || counts.named + counts.continuations != counts.values)
        return false;
    for (size_t i = 0; i < back.size(); ++i)
        if (back[i].name != written[i].name || back[i].value != written[i].value)
            return false;
    return true;
}

} // namespace

const char *hostItemName(uint32_t itemNumber)
{
    for (const HostItem &item : kHostItems)
        if (item.number == itemNumber)
            return item.name;
    return nullptr;
}

// Keeps ASCII letters, digits, space and - . @ _; every other character becomes one underscore.
// Example: "Cam é1" (é being C3 A9) gives "Cam _1". A stray continuation byte with no lead byte
// becomes an underscore of its own.
std::string applyCameraNameRule(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '-' || c == '.' || c == '@' || c == '_';
        if (kept) {
            out += static_cast<char>(c);
            continue;
        }
        out += '_';
        // One underscore per character: skip the continuation bytes of a UTF-8 sequence.
        while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80 && c >= 0xC0)
            ++i;
    }
    return out;
}

std::string_view fileNamePart(std::string_view path)
{
    // Both separators are accepted, so Windows-style and POSIX-style names split the same way.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool hasReadOnlyPrefix(std::string_view path)
{
    return startsWithIgnoringCase(fileNamePart(path), "ro_");
}

// Every name with this prefix also has the "ro_" prefix, so a no-group template is read-only as
// well.
bool hasNoGroupPrefix(std::string_view path)
{
    return startsWithIgnoringCase(fileNamePart(path), "ro_wht_");
}

std::string templateFullPath(const std::string &fileName)
{
    if (fileName.empty())
        return {};
    std::string name = fileName;
    // Backslashes become '/' before the join; an empty name or a failed join both give an empty
    // result.
    for (char &c : name)
        if (c == '\\')
            c = '/';
    std::string joined;
    uint32_t length = 0;
    if (platform::DataPathJoin(&joined, platform::kMaxPath, &length, name.c_str(), kTemplatesFolder) != 0)
        return {};
    return platform::normalizePath(joined);
}

bool isTemplateReadOnlyTarget(const std::string &fileName)
{
    // The prefix test needs no filesystem access and is done first.
    if (hasReadOnlyPrefix(fileName))
        return true;
    const std::string full = templateFullPath(fileName);
    return !full.empty() && userCannotWrite(full);
}

namespace {

// Both passes of the reader over the lines of one file.
uint32_t parseTemplateText(const SettingsText &text, const std::string &fileName, bool blankCredentials,
                           TemplateRecord &out)
{
    ItemFormCounts counts;
    std::vector<Item> items = readItems(text, true, &counts);
    const size_t itemCount = counts.named + counts.continuations;
    // Example: counts of 2 named, 0 continuations and 1 value fail the check and give 9102, as
    // does a file without any items.
    if (itemCount == 0 || itemCount != counts.values)
        return 9102;

    TemplateRecord record;
    record.utf16 = text.utf16();
    // The name is stored as given, not as resolved; isLoaded and reload resolve it again when
    // needed.
    record.fileName = fileName;
    const uint32_t rc = fillItems(std::move(items), blankCredentials, record);
    if (rc != 0)
        return rc;
    out = std::move(record);
    return 0;
}

} // namespace

uint32_t readTemplate(const std::string &path, bool blankCredentials, TemplateRecord &out)
{
    const std::string full = templateFullPath(path);
    // An unresolvable name and an unreadable file both give FileNotFound.
    if (full.empty())
        return rc::FileNotFound;
    SettingsText text;
    if (text.read(full) != 0)
        return rc::FileNotFound;
    return parseTemplateText(text, path, blankCredentials, out);
}

uint32_t parseTemplate(std::string_view bytes, bool blankCredentials, TemplateRecord &out)
{
    SettingsText text;
    text.parse(bytes);
    // out.fileName is reused as the name, so the caller sets it before calling.
    return parseTemplateText(text, out.fileName, blankCredentials, out);
}

uint32_t formatTemplate(const TemplateRecord &record, std::string *text)
{
    // Cleared first, so *text is empty after any failure.
    text->clear();
    std::vector<Item> written;
    written.reserve(record.items.size());
    for (const TemplateItem &item : record.items) {
        // As the reader will see them: names cut to 39 characters, both trimmed.
        Item out{copyField(item.name, kItemNameField), std::string(trimBlanks(item.value))};
        // The credential test uses the name as it was cut to 39 characters, the way the reader
        // will see it.
        if (!out.name.empty() && isCredentialItem(out.name)) {
            // The password itself keeps its blanks: they are inside the scrambled text.
            const uint32_t rc = scrambleCredential(item.value, &out.value);
            if (rc != 0)
                return rc;
        }
        written.push_back(std::move(out));
    }
    std::string formatted = formatItems(written);
    // A first item without a name (an "i:" line whose name was blank) would be written as a
    // bare value line, which no item is open for: it gets its empty "i:" line back.
    if (!written.empty() && written.front().name.empty())
        formatted.insert(0, "i:\n");
    // The check rejects values with line breaks and lines too long for the reader; nothing reaches
    // the disk then.
    if (!readsBack(formatted, written))
        return EINVAL;
    *text = std::move(formatted);
    return 0;
}

uint32_t saveTemplate(const std::string &fileName, TemplateRecord &record)
{
    const std::string full = templateFullPath(fileName);
    // An unresolvable name is reported as AccessDenied here, not as FileNotFound as readTemplate
    // reports it.
    if (full.empty())
        return rc::AccessDenied;
    std::string text;
    uint32_t rc = formatTemplate(record, &text);
    if (rc != 0)
        return rc;
    rc = writeSettingsFile(full, text);
    // modified is cleared only after the temporary file has replaced the old one.
    if (rc == 0)
        record.modified = false;
    return rc;
}

uint32_t lookupItem(TemplateRecord *record, uint32_t itemNumber, std::string_view name, std::string **value,
                    uint32_t *index)
{
    if (!record)
        return rc::AccessDenied;
    // A non-zero item number overrides name; an unknown number gives InvalidParameter. The first
    // matching item wins, and a missing one gives FileNotFound.
    if (itemNumber != 0) {
        const char *hostName = hostItemName(itemNumber);
        if (!hostName)
            return rc::InvalidParameter;
        name = hostName;
    }
    for (size_t i = 0; i < record->items.size(); ++i) {
        TemplateItem &item = record->items[i];
        if (item.name.empty() || !equalsIgnoringCase(item.name, name))
            continue;
        if (isFolderItem(item.name)) {
            // Example: " /data/rec/ " trims to "/data/rec/" and loses one trailing separator,
            // becoming "/data/rec"; a second trailing separator would stay.
            std::string_view folder = trimBlanks(item.value);
            if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
                folder.remove_suffix(1);
            // Written only when it changes, so that a lookup of a value already in shape
            // is a pure read (camera threads look items up too).
            if (folder.size() != item.value.size())
                item.value = std::string(folder);
        }
        if (value)
            *value = &item.value;
        if (index)
            *index = static_cast<uint32_t>(i);
        return 0;
    }
    return rc::FileNotFound;
}

std::string templateValue(const TemplateRecord *record, std::string_view name)
{
    // Returns a copy without folder tidying; a missing item and an empty value look the same to
    // the caller.
    if (!record)
        return {};
    const auto &items = record->items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].name.empty() || !equalsIgnoringCase(items[i].name, name))
            continue;
        return items[i].value;
    }
    return {};
}

uint32_t lookupItemInSlot(uint32_t slot, uint32_t itemNumber, std::string_view name, std::string **value,
                          uint32_t *index)
{
    if (slot >= kTemplateSlots)
        return rc::InvalidParameter;
    // An empty slot gives a null record, which lookupItem reports as AccessDenied.
    return lookupItem(TemplateSlots::instance().record(slot), itemNumber, name, value, index);
}

TemplateSlots &TemplateSlots::instance()
{
    // Constructed on first call; the slots live until the process exits.
    static TemplateSlots slots;
    return slots;
}

uint32_t TemplateSlots::load(const std::string &fileName, uint32_t flags, bool blankCredentials, uint32_t *slot)
{
    if (!slot || fileName.empty())
        return rc::InvalidParameter;
    const std::string full = templateFullPath(fileName);
    if (full.empty())
        return rc::InvalidParameter;
    // A file already loaded only gains a use: it is not read again, and blankCredentials and flags
    // are ignored.
    if (const std::optional<uint32_t> loaded = isLoaded(fileName)) {
        ++m_slots[*loaded]->inUse;
        *slot = *loaded;
        return 0;
    }
    uint32_t free = kTemplateSlots;
    // Stops at the lowest free index.
    for (uint32_t i = 0; i < kTemplateSlots && free == kTemplateSlots; ++i)
        if (!m_slots[i])
            free = i;
    if (free == kTemplateSlots)
        return 1;

    auto record = std::make_unique<TemplateRecord>();
    const uint32_t rc = readTemplate(fileName, blankCredentials, *record);
    // A failed read leaves the free slot empty.
    if (rc != 0)
        return rc;
    record->inUse = 1;
    // Only the read-only bit of the caller's flags is taken.
    record->flags |= flags & kTemplateReadOnly;
    if (!record->readOnly() && (hasReadOnlyPrefix(fileName) || userCannotWrite(full)))
        record->flags |= kTemplateReadOnly;
    m_slots[free] = std::move(record);
    // The resolved path is kept so that isLoaded can match other spellings of the same file.
    m_fullPaths[free] = full;
    *slot = free;
    return 0;
}

uint32_t TemplateSlots::release(uint32_t slot)
{
    if (slot >= kTemplateSlots || !m_slots[slot])
        return rc::InvalidParameter;
    TemplateRecord &record = *m_slots[slot];
    // A record whose count is already zero is not decremented further but is still freed below.
    if (record.inUse > 0)
        --record.inUse;
    if (record.inUse == 0) {
        m_slots[slot].reset();
        m_fullPaths[slot].clear();
    }
    return 0;
}

uint32_t TemplateSlots::addUse(uint32_t slot)
{
    if (slot >= kTemplateSlots || !m_slots[slot])
        return rc::InvalidParameter;
    ++m_slots[slot]->inUse;
    return 0;
}

uint32_t TemplateSlots::reload(uint32_t slot)
{
    if (slot >= kTemplateSlots || !m_slots[slot])
        return rc::InvalidParameter;
    TemplateRecord &record = *m_slots[slot];
    TemplateRecord fresh;
    // Always reads with credentials decoded; only items, utf16 and modified are replaced, so
    // flags, inUse and fileName stay.
    const uint32_t rc = readTemplate(record.fileName, false, fresh);
    if (rc != 0)
        return rc;
    record.items = std::move(fresh.items);
    record.utf16 = fresh.utf16;
    record.modified = false;
    return 0;
}

void TemplateSlots::releaseAll()
{
    // Drops every record whatever its use count; pointers from record() become dangling.
    for (uint32_t i = 0; i < kTemplateSlots; ++i) {
        m_slots[i].reset();
        m_fullPaths[i].clear();
    }
}

TemplateRecord *TemplateSlots::record(uint32_t slot)
{
    return slot < kTemplateSlots ? m_slots[slot].get() : nullptr;
}

std::optional<uint32_t> TemplateSlots::isLoaded(const std::string &fileName) const
{
    // Matching compares resolved full paths ignoring case, as load stores them.
    const std::string full = templateFullPath(fileName);
    if (full.empty())
        return std::nullopt;
    for (uint32_t i = 0; i < kTemplateSlots; ++i)
        if (m_slots[i] && equalsIgnoringCase(m_fullPaths[i], full))
            return i;
    return std::nullopt;
}

uint32_t TemplateSlots::loadedCount() const
{
    uint32_t count = 0;
    for (const auto &record : m_slots)
        if (record)
            ++count;
    return count;
}

uint32_t TemplateSlots::inUseTotal() const
{
    uint32_t total = 0;
    // A template used by several groups adds each of its uses, so this can exceed loadedCount.
    for (const auto &record : m_slots)
        if (record)
            total += static_cast<uint32_t>(record->inUse);
    return total;
}

std::string templateStatisticsText(uint32_t groups, uint32_t groupLimit, uint32_t templates, uint32_t templateLimit,
                                   uint32_t inUseTotal)
{
    char text[256];
    // snprintf cuts the text to fit the buffer and always ends it with a terminator.
    std::snprintf(text, sizeof text,
                  " \r\n Groups: %u (max. %u)\r\n Unique templates: %u (max. %u) \r\n All templates in-use count: "
                  "%u \r\n\r\n  In-use count also counts templates  \r\n  used in more than one group  ",
                  groups, groupLimit, templates, templateLimit, inUseTotal);
    return text;
}

std::string groupTemplateStatisticsText(uint32_t templatesInGroup)
{
    char text[64];
    std::snprintf(text, sizeof text, " \r\n Templates in group: %u ", templatesInGroup);
    return text;
}

} // namespace config
