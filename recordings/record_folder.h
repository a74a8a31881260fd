// Where a camera's recordings lie and what their names say.
//
// Below a camera's record folder: YEAR folders ("2010".."2049" with the usual capacity of
// 40), MONTH folders ("01".."12"), DAY folders ("01".."31"), and in each day folder the
// recordings (".whr"), their events files (".whe") and companions (".whx"), which share one
// base name. A recording name has 20 characters ("20100512_134501r.whr": date, a separator,
// time, a kind letter, the extension) or 26; only the 20-character form is dated. Names are
// UTC. Kind letter 'e' or 'E' marks an exported excerpt.
//
// Symbolic links below the record folder are never followed: only real folders count as
// year, month and day folders and only regular files as recordings, so a link loop or a
// link out of the record folder never leads a listing (or the expunge job) elsewhere. The
// record folder itself may be a link.
//
// Threads: no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recordings {

enum class ListKind : uint32_t { Years = 1, Months = 2, Days = 3, Recordings = 4, Events = 5 };

inline constexpr uint32_t kYearCapacity = 40;
inline constexpr uint32_t kMonthCapacity = 12;
inline constexpr uint32_t kDayCapacity = 31;
inline constexpr uint32_t kFileCapacity = 500;
inline constexpr uint32_t kFileEntryWidth = 28;
inline constexpr uint32_t kYearEntryWidth = 6;

// Lists the names in folder that pass the filter of kind, in the order the file system
// gives them, stopping when capacity names are stored.
//   Years:  real folders of exactly 4 digits, from 2010 to 2009 + capacity;
//   Months: real folders of exactly 2 digits, 1 to 12;   Days: the same, 1 to 31;
//   Recordings: regular files "*.whr" (any case) of 20 or 26 characters and at least 65,536
//   bytes;   Events: regular files "*.whe" likewise, at least 64 bytes.
// A name that does not fit entryWidth - 1 characters is not taken (a cut name would name
// another file). entries is cleared first.
// Results: 0; 87 for an empty folder, a capacity or entry width below 1 or a kind outside 1
// to 5 (no names then). A folder that is not there (or no longer there: it vanished during a
// walk) lists no names and is 0; a folder that is there but cannot be read (no permission,
// a link loop, no descriptors) lists no names and gives the system error, so that callers
// can tell "nothing here" from "could not look".
uint32_t ListRecordingFolder(std::string_view folder, uint32_t kind, std::vector<std::string> &entries,
                             uint32_t capacity, uint32_t entryWidth);

// The folder under which a camera's recordings lie. recordFolder is the template's "Record
// folder", basePath the group's "Record base path"; stored '\' count as '/'. An absolute
// value (first character '/' or '\', or ':' second) stands alone; a relative one is joined to
// the base path with one '/'. The result ends in '/'. Empty when recordFolder is empty, or
// relative with an empty base path.
std::string resolveRecordFolder(std::string_view recordFolder, std::string_view basePath);
bool isAbsoluteRecordPath(std::string_view path);

// The UTC file time of a 20-character recording name (characters 0-3 year, 4-5 month, 6-7
// day, 9-10 hour, 11-12 minute, 13-14 second; each a decimal number). Empty for another
// length, a non-digit, a year outside 2009 to 2040, month 13 or more, day 32 or more, hour
// 24, minute or second 60 or more, or a date the calendar does not have (month or day 0,
// 31 April, 29 February of a common year).
std::optional<uint64_t> dateRecordingName(std::string_view name);
// Character 15 of a 20-character name is 'e' or 'E'.
bool isExcerptName(std::string_view name);

// The same base name with the last character of path replaced ('r' recording, 'e' events
// file, 'x' companion, '*' the three together in log lines). An empty path stays empty.
std::string withLastCharacter(std::string_view path, char last);

// Remote folders. A folder is remote when it starts with two separators ('/' or '\'), or
// when the file system that holds it (its nearest existing ancestor) is a network or
// removable-media one: NFS, SMB/CIFS, AFS, Coda, Ceph, 9p, a FUSE mount of a network kind
// (sshfs, rclone, s3fs, davfs, ...), or an optical disc (ISO 9660, UDF).
bool isRemoteFolder(const std::string &folder);
// The classification itself: statfs magic number and, for FUSE, the mount's type as
// /proc/self/mountinfo gives it ("fuse.sshfs").
bool isRemoteFileSystem(uint64_t statfsMagic, std::string_view mountType);

} // namespace recordings
