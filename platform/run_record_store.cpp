#include "run_record_store.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/rc.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The record holds a handful of short values; anything larger is not ours and is read only
// up to this size.
constexpr size_t kMaxRecordBytes = 1u << 20;

enum class ValueType { Text, U64 };

struct Entry {
    std::string name;
    ValueType type;
    std::string text; // unescaped
    uint64_t number = 0;
};

// Read-modify-write of the record from several threads must not lose a value.
std::mutex g_writeMutex;

bool validName(std::string_view name)
{
    return !name.empty() && name.find_first_of(std::string_view("=\n\r\0", 4)) == name.npos;
}

std::string escape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<Entry> parseLine(std::string_view line)
{
    const size_t eq = line.find('=');
    if (eq == line.npos || !validName(line.substr(0, eq)))
        return std::nullopt;
    Entry entry;
    entry.name = std::string(line.substr(0, eq));
    std::string_view rest = line.substr(eq + 1);
    if (rest.starts_with("text:")) {
        auto text = unescape(rest.substr(5));
        if (!text)
            return std::nullopt;
        entry.type = ValueType::Text;
        entry.text = std::move(*text);
        return entry;
    }
    if (rest.starts_with("u64:")) {
        std::string_view digits = rest.substr(4);
        if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos)
            return std::nullopt;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), entry.number);
        if (ec != std::errc() || ptr != digits.data() + digits.size())
            return std::nullopt; // out of range
        entry.type = ValueType::U64;
        return entry;
    }
    return std::nullopt;
}

std::string formatEntry(const Entry &entry)
{
    if (entry.type == ValueType::Text)
        return entry.name + "=text:" + escape(entry.text) + "\n";
    return entry.name + "=u64:" + std::to_string(entry.number) + "\n";
}

// Loads the well-formed lines of the record; a missing record is an empty one (result 2).
// Lines that are not values are skipped, so a damaged record still yields what it can.
uint32_t loadEntries(const std::string &path, std::vector<Entry> &entries)
{
    std::string content;
    uint32_t rc = readWholeFile(path, content, kMaxRecordBytes);
    bool cutShort = false;
    if (rc == 111) {
        cutShort = true; // keep what fits; the cut line is dropped below
    } else if (rc != 0) {
        return rc;
    }
    std::string_view rest(content);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        if (nl == rest.npos && cutShort)
            break;
        std::string_view line = rest.substr(0, nl);
        rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1); // an editor may have saved the record with CRLF
        if (auto entry = parseLine(line))
            entries.push_back(std::move(*entry));
    }
    return 0;
}

const Entry *findEntry(const std::vector<Entry> &entries, std::string_view name)
{
    // A later line overrides an earlier one of the same name, as when the record is read by eye.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

uint32_t saveEntries(const std::string &path, const std::vector<Entry> &entries)
{
    std::string content;
    for (const Entry &entry : entries)
        content += formatEntry(entry);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (uint32_t rc = MakeFolder(path.substr(0, slash)); rc != 0)
            return rc;
    }
    return writeFileAtomic(path, content, 0600);
}

// One line per name: a later line overrides an earlier one when read, so the earlier one is
// dropped on rewrite and the value keeps the place of its first line.
std::vector<Entry> collapseDuplicates(std::vector<Entry> entries)
{
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (Entry &entry : entries) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Entry &k) { return k.name == entry.name; });
        if (same == kept.end())
            kept.push_back(std::move(entry));
        else
            *same = std::move(entry);
    }
    return kept;
}

uint32_t storeEntry(const std::string &path, Entry entry)
{
    if (!validName(entry.name))
        return rc::InvalidParameter;
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::vector<Entry> entries;
    if (uint32_t rc = loadEntries(path, entries); rc != 0 && rc != 2)
        return rc; // never replace a record that exists but could not be read
    entries.push_back(std::move(entry));
    return saveEntries(path, collapseDuplicates(std::move(entries)));
}

} // namespace

uint32_t RunRecordStore::readText(std::string_view name, std::string &out, size_t maxBytes) const
{
    std::vector<Entry> entries;
    if (uint32_t rc = loadEntries(m_path, entries); rc != 0)
        return rc == 2 || rc == 3 ? 2 : 5;
    const Entry *entry = findEntry(entries, name);
    if (!entry)
        return rc::FileNotFound;
    if (entry->type != ValueType::Text)
        return rc::InvalidData;
    if (entry->text.size() > maxBytes)
        return rc::MoreData;
    out = entry->text;
    return 0;
}

uint32_t RunRecordStore::readU64(std::string_view name, uint64_t &out) const
{
    std::vector<Entry> entries;
    if (uint32_t rc = loadEntries(m_path, entries); rc != 0)
        return rc == 2 || rc == 3 ? 2 : 5;
    const Entry *entry = findEntry(entries, name);
    if (!entry)
        return rc::FileNotFound;
    if (entry->type != ValueType::U64)
        return rc::InvalidData;
    out = entry->number;
    return 0;
}

uint32_t RunRecordStore::writeText(std::string_view name, std::string_view value)
{
    Entry entry;
    entry.name = std::string(name);
    entry.type = ValueType::Text;
    entry.text = std::string(value);
    return storeEntry(m_path, std::move(entry));
}

uint32_t RunRecordStore::writeU64(std::string_view name, uint64_t value)
{
    Entry entry;
    entry.name = std::string(name);
    entry.type = ValueType::U64;
    entry.number = value;
    return storeEntry(m_path, std::move(entry));
}

uint32_t RunRecordStore::erase(std::string_view name)
{
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::vector<Entry> entries;
    if (uint32_t rc = loadEntries(m_path, entries); rc != 0)
        return rc == 2 || rc == 3 ? 0 : rc;
    const size_t before = entries.size();
    std::erase_if(entries, [&](const Entry &e) { return e.name == name; });
    if (entries.size() == before)
        return 0;
    return saveEntries(m_path, collapseDuplicates(std::move(entries)));
}

} // namespace platform
