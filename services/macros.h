// Macros and schedule lists as files: the camera's macros folder, the schedule list
// "sch_list.txt" in it, the numbered macro files of the "Exec. macro" menu, and the lines of a
// macro file. Pure functions over text and folders; the threads that run macros and the tick
// that fires the schedules are in automation.h.
//
// Files are read by the settings-file rules (a UTF-16LE file with its byte-order mark is
// converted; "\n", "\r\n" and "\r" end lines). A physical line is one line however long it is:
// it is cut to its capacity and the rest of it is dropped, never read as a line of its own.
//
// Schedule list lines (each cut to 259 characters and trimmed):
//   "end..."                      ends the list (first three letters, any case)
//   shorter than 9 characters, or beginning with '#', '/', ';' or a control character: a comment
//   ...DAWN=file / DAY= / DUSK= / NIGHT=   (anywhere, any case, in that order) runs file at
//                                 that preference's time, as the preferences held it at loading
//   hh:mm=file                    hours 24 are 0; hours from 25 are skipped silently;
//                                 minutes above 59 log "Bad schedule time %2.2u:%2.2u in %s ";
//                                 a line without '=' logs "Bad schedule form (TIME=file.txt) in %s ";
//                                 a line without digits (a mistyped key) runs at 00:00
// The file name: one leading '"' skipped, trimmed, everything from its first '.' replaced by
// ".txt" (a name without a '.' gets ".txt" appended), cut to 31 characters. At most 28 entries; later lines are not read.
#pragma once

#include "config/preferences.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class SettingsText;
struct TemplateRecord;
} // namespace config

namespace services {

inline constexpr const char *kScheduleListName = "sch_list.txt";
inline constexpr size_t kMaxScheduleEntries = 28;
inline constexpr size_t kMaxMacroFileName = 31; // characters
inline constexpr size_t kScheduleLineChars = 259;
inline constexpr size_t kMacroLineChars = 999;
inline constexpr size_t kMacroSlots = 9;
inline constexpr size_t kShortestMacrosFolder = 3;

// The macros folder of a template: "Macros folder" (trimmed, '\' taken as '/', one trailing
// separator dropped) joined to the data folder's "macros" folder (an absolute value stays as it
// is), with a '/' at its end. Results: 0; 2 no such item; 5 no template; 87 when the path does
// not fit 260 characters; 90 when it is shorter than 3 characters. Never changes the record.
uint32_t macrosFolder(const config::TemplateRecord *record, std::string *folder);

// A macro path from the macros folder and a file name from a schedule entry or a menu slot,
// or empty when the name would lead out of that folder (a path separator followed by "..",
// an absolute name, a name that is only dots); '\' counts as '/'.
std::string macroPathIn(const std::string &folder, std::string_view fileName);

// Whether an existing file at path really lies in the folder once links are followed: a link
// in the macros folder (to a file, or to a folder on the way) that leads elsewhere makes a file
// outside it, which is never read as a macro. A path that does not resolve (no such file) is
// left to the open, which then fails as usual.
bool macroFileInside(const std::string &folder, const std::string &path);

// ---- the schedule list ------------------------------------------------------------------

struct ScheduleEntry {
    uint8_t hour = 0;     // 0-23
    uint8_t minute = 0;   // 0-59
    uint64_t lastRun = 0; // local file time of the last start; 0 = never
    std::string file;     // at most 31 characters
    bool operator==(const ScheduleEntry &) const = default;
};

// The name rule of an entry's file: the text after its key or '='.
std::string scheduleFileName(std::string_view text);

// Reads the list's lines into entries (at most 28). listPath names the list in the log
// lines, which are appended to logLines.
void parseScheduleList(const config::SettingsText &text, const std::array<config::TimeOfDay, 4> &sunPhases,
                       std::string_view listPath, std::vector<ScheduleEntry> *entries,
                       std::vector<std::string> *logLines);

// Loads "sch_list.txt" of the template's macros folder: 0; 87 when the folder is too short or
// does not fit; 2 when the list is missing (entries then empty); 2 or 5 from the folder item.
// The bad-line log lines are posted to the error log with wParam camWin.
uint32_t loadScheduleList(const config::TemplateRecord *record, const std::array<config::TimeOfDay, 4> &sunPhases,
                          uint32_t camWin, std::vector<ScheduleEntry> *entries);

// ---- the "Exec. macro" menu ---------------------------------------------------------------

// The numbered macro files of a folder: every regular "*.txt" file (any case) whose name has at
// most 31 characters and begins with a number from 1 to 9 takes that slot; of several for one
// number the first in name order wins.
struct MacroMenu {
    std::array<std::string, kMacroSlots> files; // slot 1 at index 0; empty when the slot is free
    uint32_t mask = 0;                          // bit n-1 set for a filled slot n
};
MacroMenu listMacroMenu(const std::string &folder);

struct MacroMenuItem {
    std::string text;
    bool greyed = false;
    uint32_t slot = 0; // 1-9, 10 = "&Load...", 0 = "no macros found"
    bool operator==(const MacroMenuItem &) const = default;
};
inline constexpr uint32_t kLoadSlot = 10;
// The items as the menu shows them: the nine slots (a filled slot shows its file name with
// the first ".txt" cut off, an empty one its number, greyed), or a single greyed
// "no macros found" when no slot is filled; then "&Load...", greyed unless system file dialogs
// are allowed.
std::vector<MacroMenuItem> macroMenuItems(const MacroMenu &menu, bool fileDialogsAllowed);

// ---- macro files --------------------------------------------------------------------------

struct MacroCommand {
    enum class Kind : uint8_t { Ignored, End, Get, Post };
    Kind kind = Kind::Ignored;
    std::string path;
    std::string body;
    bool operator==(const MacroCommand &) const = default;
};

// One line of a macro file (already cut and trimmed):
//   "end..."            End
//   "GET <path>"        Get of the trimmed path (prefix in any case, the line at least 5 long)
//   "POST <path><sep><body>"  Post: the first ' ' or '?' after the path's start ends the path
//                       and is dropped; the trimmed rest is the body (empty without one)
//   anything else       Ignored
MacroCommand parseMacroLine(std::string_view line);

// The lines of a macro file, each cut to 999 characters and trimmed.
std::vector<std::string> macroFileLines(const config::SettingsText &text);

} // namespace services
