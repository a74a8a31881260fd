// Camera groups: the group record, the fixed table of group slots, the group-file reader and
// writer (keyed form), the camera-window text of open_groups.txt, and the rules of the group
// settings editor (group name, keep days).
//
// Threads: group slots and records belong to the main thread; nothing here locks. Other
// threads never read or write them: the group start thread asks the main thread to start
// each camera (camera/camera_control.h).
// Ownership: a GroupSlots slot owns its GroupRecord. Template uses held by a group's cameras
// are released by the flows that close the group (group_flows.h), not by the slot table.
//
// Limits: 16 group slots, 25 cameras per group (the 26th "t:" line of a file is ignored, and
// a 26th camera cannot be added to an open group).
#pragma once

#include "settings_file.h"
#include "platform/rc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr uint32_t kGroupSlots = 16;
inline constexpr uint32_t kCamerasPerGroup = 25;
inline constexpr uint32_t kGroupReadOnly = 1; // GroupRecord::flags bit 0
inline constexpr uint32_t kMaxKeepDays = 3650;
inline constexpr uint32_t kNoTemplateSlot = 0xFFFFFFFFu; // a camera whose template is not loaded

// Field capacities (characters, terminator included) of the keyed lines.
inline constexpr size_t kGroupNameField = 64;  // "n": 63 kept, not trimmed
inline constexpr size_t kGroupPathField = 260; // "p" and "t": 259 kept, trimmed
// "*" line of open_groups.txt: the whole line (259 kept). A cut to 11 characters would drop
// the window of every camera after the third or so at each start.
inline constexpr size_t kCamWinTextField = 260;

inline constexpr uint32_t kBadGroupFile = rc::BadGroupFile; // wrong counts of "f", "i", "n", "p", "x"

struct GroupCamera {
    uint32_t templateSlot = kNoTemplateSlot; // set once the template is loaded
    std::string templateFile;                // as written in the group file ('\' read as '/')
    uint32_t camWin = 0;                     // assigned CamWin number (1..), 0 when none
    // Why the template did not load at the group's open (0 when it loaded). Such a camera
    // keeps its CamWin: it starts there once its template loads.
    uint32_t templateResult = 0;
};

struct GroupRecord {
    uint64_t identifier = 0; // file time of the first save, renewed by every save-as
    uint32_t slot = 0;
    uint32_t flags = 0;               // kGroupReadOnly
    bool utf16 = false;               // the file began with a byte-order mark
    bool modified = false;            // set by every change, cleared by a successful save
    uint32_t keepDays = 0;            // 0 = never expunge, else 1..3650
    std::string name;                 // up to 63 characters
    std::string fileName;             // as chosen (relative: under "groups"); empty until saved
    std::string basePath;             // record base path, up to 259 characters
    std::vector<GroupCamera> cameras; // load order, at most kCamerasPerGroup

    bool readOnly() const { return (flags & kGroupReadOnly) != 0; }
    uint32_t cameraCount() const { return static_cast<uint32_t>(cameras.size()); }
    // The CamWin of the first camera whose template occupies templateSlot, 0 when none.
    uint32_t camWinOfTemplate(uint32_t templateSlot) const;
};

// Parses the keyed lines of a group file (two passes over pieces of kGroupLineCapacity):
// 0, or 9101 when "f", "i" or "n" do not occur exactly once or "p" or "x" more than once.
// "i" is hexadecimal, 0 (or no digits) taking fileTimeNow(); "x" above 3650 or negative is 0;
// "p" and "t" have every '\' turned into '/'; empty "t" values are skipped and those past
// kCamerasPerGroup ignored. An end line stops the reading. out is reset first; its fileName
// and slot are left empty / 0 for the caller.
uint32_t parseGroupText(const SettingsText &text, GroupRecord &out);
// Reads a group file: 0, 2 when it cannot be read (missing, a folder, unreadable), or 9101.
uint32_t readGroupFile(const std::string &path, GroupRecord &out);

// The text of a group file: "f:", "i:" with identifier as 16 lower-case hex digits, "n:",
// "p:", "x:", then one "t:" per camera, each ending with "\n". Each field is written as the
// reader takes it back: cut before a line end and to its capacity (63 or 259 characters).
std::string formatGroupText(const GroupRecord &record, uint64_t identifier);
// Writes that text to path with writeSettingsFile: 0, 5, or the errno of the failed write;
// the old file survives any failure.
uint32_t writeGroupFile(const std::string &path, const GroupRecord &record, uint64_t identifier);

// The full path of a group file name: absolute names as they are, others under "groups" of
// the data folder; '\' read as '/', "." and ".." resolved lexically. Empty for an empty name
// or when the joined path would not fit in 260 characters.
std::string groupFullPath(const std::string &fileName);
// Every '\' becomes '/'.
std::string toForwardSlashes(std::string_view path);
// True when the existing file carries no write permission bit (the read-only attribute).
bool hasReadOnlyAttribute(const std::string &path);
// A group is read-only when its file name part begins with "ro_" (any case) or, failing
// that, when its file has the read-only attribute.
bool isReadOnlyGroupFile(const std::string &fileName);

// Camera-window wishes from an open_groups.txt "*cw=" text (any case): the count after '='
// (capped at kCamerasPerGroup), then after ':' that many decimal numbers, each followed by
// one separator of code 32 or more; a character below 32 ends the list. Position i holds
// the wish of camera i: a number from 1 to camWinCount, else 0. An empty position (two
// separators in a row) keeps later cameras in place. Empty for any other text.
std::vector<uint32_t> parseCamWinText(std::string_view text, uint32_t camWinCount);
// "*cw=%u:" with the camera count and, by position, the CamWin of each camera; every camera
// after the first is preceded by a comma. A camera whose template did not load keeps the
// CamWin it was given (an empty position when it has none), so one failed load never takes
// a camera out of its CamWin for good.
std::string formatCamWinText(const GroupRecord &record);

// One record of open_groups.txt: the group file name and the "*" line before it.
struct OpenGroupEntry {
    std::string fileName;
    std::string camWinText;
};
// The record form over pieces of kLineCapacity: a piece starting with '*' is kept (up to its
// line end) for the next file name line; any other non-empty piece (trimmed) is a file name.
std::vector<OpenGroupEntry> parseOpenGroupsText(const SettingsText &text);

// The fixed table of group slots. A slot is empty, claimed (an open in progress) or open.
class GroupSlots {
public:
    static GroupSlots &instance();

    // Claims the first empty slot.
    std::optional<uint32_t> claim();
    // Puts a record into a claimed slot (record->slot is set): 0, 87 when the slot is not claimed.
    uint32_t install(uint32_t slot, std::unique_ptr<GroupRecord> record);
    // Empties a claimed or open slot (the record is freed): 0, 87 for a bad or empty slot.
    uint32_t release(uint32_t slot);
    // Empties every slot (shutdown, tests).
    void releaseAll();

    GroupRecord *record(uint32_t slot);
    const GroupRecord *record(uint32_t slot) const;
    // The slot of an open group with the same full path (joined with "groups"), equal
    // ignoring case.
    std::optional<uint32_t> isOpen(const std::string &fileName) const;
    uint32_t openCount() const;

private:
    std::unique_ptr<GroupRecord> m_records[kGroupSlots];
    bool m_claimed[kGroupSlots] = {};
};

// Group settings editor: "Group name". Leading characters of code 32 or less are dropped,
// the rest cut to 63 characters; empty result (nothing set) when a character other than
// A-Z a-z 0-9 space . - @ _ remains.
std::optional<std::string> cleanGroupName(std::string_view typed);
inline constexpr const char *kNameCharactersText =
    "Group name and camera name may contain these characters:  \r\n\r\n space, dot, dash, 0-9, @, A-z, and undescore  ";

// Group settings editor: "Keep recordings, days". A decimal number: 1, 2 or 3 typed as digits
// are refused (value 0, refusedSmall set); above 3650 gives 0. Not a number: "ONE", "TWO",
// "THREE" (any case) give 1, 2, 3; anything else 0.
struct KeepDaysInput {
    uint32_t value = 0;
    bool refusedSmall = false;
};
KeepDaysInput parseKeepDays(std::string_view typed);
inline constexpr const char *kKeepDaysSmallText =
    "For keep days of 1 to 3, write them out as ONE, TWO, or THREE\r\nor enter 4 to 3650, or 0 to never expunge "
    "recordings  \r\n\r\nOverride the group keep days by setting a 'Keep recordings, days' count in the camera "
    "template  ";

} // namespace config
