// The view windows' rules that need no window: which of the four windows of a kind takes a
// request, their titles and status texts, their placement, the event log's jump to an event
// (the CamWin that plays the recording gets a seek request) and its key repeat gate.
//
// Threads: the data here belongs to the main thread (the windows and CamWin records);
// the functions are pure.
#pragma once

#include "view_reports.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recordings {

enum class ViewKind { RecordingStats, EventStats, EventLog };
inline constexpr size_t kViewWindows = 4; // A to D per kind

// One view window as the request rules see it.
struct ViewSlot {
    bool exists = true;  // created at start-up
    bool hasList = true; // its list view exists
    bool inUse = false;
    std::string path; // the file shown
    bool inProgress = false;
    uint32_t camWin = 0; // event log: the associated CamWin
};

// A request for path (mode 0): the window that shows it already is shown and re-read;
// else the first free window is taken (in use, its state cleared, path set). camWin: for
// the event log, the CamWin the request came from (0: any).
struct ViewTake {
    int index = -1; // the window, or -1 with message set
    bool alreadyShown = false;
    std::string message; // the notice when no window is free
};
ViewTake takeViewWindow(ViewKind kind, std::array<ViewSlot, kViewWindows> &slots, const std::string &path,
                        uint32_t camWin = 0);

// "RSTATS-A  \"20100512_134501r.whr\"" (the stem, two blanks, the file name in quotes).
std::string viewTitle(ViewKind kind, size_t index, std::string_view path);
// "R-A", "E-B", "L-C".
std::string viewShortName(ViewKind kind, size_t index);
// "group~camera" when both are known and together shorter than 132 characters, else ".~.".
std::string viewStatusText(std::string_view groupName, std::string_view cameraName);
// "No active recording is currently available for CamWin %u"
std::string noActiveRecordingText(uint32_t camWin);

// ---- Placement ------------------------------------------------------------------------

struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ViewRect &) const = default;
};
// The window's rectangle on workArea (that of the monitor nearest the requesting CamWin;
// without one, 1024 x 600 at 0,0), for its remembered width and the main window's layout
// mode (0, 1, or other).
ViewRect viewPlacement(ViewKind kind, size_t index, const ViewRect &workArea, int rememberedWidth, uint32_t layoutMode);

// ---- Jump to an event -----------------------------------------------------------------

enum class JumpHow { Selected, First, Previous, Next, Last };

// What the event log needs of a CamWin.
struct CamWinPlayback {
    uint32_t number = 0; // 1..
    bool inUse = false;
    std::string recordingPath; // the recording it plays ("" none)
    // The seek request its player takes (and clears).
    bool seekPending = false;
    uint64_t seekTarget = 0; // UTC file time
    uint32_t seekReserved[2] = {0, 0};
    int askingLog = -1; // the event log window (index) that asked last
};

struct EventLogState {
    int windowIndex = 0; // 0..3
    std::string path;    // the events file shown
    std::vector<EventLogRow> rows;
    int selected = -1;   // -1 none
    uint32_t camWin = 0; // associated CamWin
};

// The CamWin that plays the recording of the events file: the current one while it still
// plays it, else the lowest-numbered CamWin in use playing it (paths compared ignoring
// case), else 0. The recording path is the events path with its last character 'r' (paths
// shorter than 20 characters have none).
uint32_t associatedCamWin(const EventLogState &log, const std::vector<CamWinPlayback> &camWins);

struct JumpResult {
    uint32_t rc = 0;     // 0, 87 (refused), 88 (no recording path)
    std::string message; // a notice to show (information icon), or ""
};
// Moves the selection (first; previous; next, skipping rows whose mode says "end"; last;
// or the selected row) and gives the associated CamWin a seek request for the row's UTC
// time stamp. The jump to the last row targets the same date and time in the year 2037,
// past every recording, so the player goes to the end. Refusals: no row selected, no
// CamWin, a time stamp that is no date, a seek still pending (the selection moves, the
// target stays).
JumpResult JumpToEvent(EventLogState &log, std::vector<CamWinPlayback> &camWins, JumpHow how);

inline constexpr const char *kJumpNoCamWinNoRowText =
    "There is no camera window associated with this log  \r\nDrag this recording to an available camera window  "
    "\r\n\r\nAlso, to jump to an event, first select the event row  ";
inline constexpr const char *kJumpNoRowText = "To jump to an event, first select the event row  ";
inline constexpr const char *kJumpNoCamWinText =
    "There is no camera window associated with this log  \r\n\r\nDrag this recording to an available camera window  ";

// ---- Keys of the event log --------------------------------------------------------------

// "z"/"Z": previous event, "x"/"X"/space: next. A press within 1,000 ms / EPS of the last
// jump in the same direction is ignored; Shift or the capital letter halve the interval;
// never below 33 ms.
class JumpKeyGate {
public:
    bool allow(bool next, bool fast, uint32_t eventsPerSecond, uint64_t nowMs);

private:
    std::optional<uint64_t> m_last[2];
};
uint32_t jumpRepeatIntervalMs(uint32_t eventsPerSecond, bool fast);

// TAB: the next row (after the last, the first); Shift+TAB the previous (before the first,
// the last). -1 for an empty list.
int tabRow(int selected, size_t rows, bool backwards);

} // namespace recordings
