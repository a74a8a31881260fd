// The run record: a small key-value file of text and 64-bit values, the program's stand-in
// for a per-user registry key ($XDG_CONFIG_HOME/Tallpines/Wardhouse2_RAVO/run-record).
//
// File form, one value a line (other lines are ignored when read and dropped when written):
//   <name>=text:<value>     backslash, newline and carriage return escaped as \\ \n \r
//   <name>=u64:<decimal>
// Of several lines with one name the last counts, and a rewrite keeps one line in the place of
// the first. Only the first 1 MiB of a larger file is read.
// Every write replaces the whole file atomically (temporary file, fsync, rename), so a kill
// during a write leaves the old or the new record, never a broken one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class RunRecordStore {
public:
    explicit RunRecordStore(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const { return m_path; }

    // 0; 2 when the file or the value is missing; 13 when the value has the other type;
    // 234 when a text value is longer than maxBytes; 5 when the file is unreadable.
    uint32_t readText(std::string_view name, std::string &out, size_t maxBytes) const;
    uint32_t readU64(std::string_view name, uint64_t &out) const;

    // 0, or the system error (the folder is created user-only when missing; the file is 0600).
    // 87 for an empty name or one holding '=', '\n' or '\r'. A record that exists but cannot
    // be read is not replaced (its read error is returned).
    uint32_t writeText(std::string_view name, std::string_view value);
    uint32_t writeU64(std::string_view name, uint64_t value);

    // Removes a value (tests and repairs): 0, also when it was not there.
    uint32_t erase(std::string_view name);

private:
    std::string m_path;
};

} // namespace platform
