// The recording view windows' pure side: their command identifiers and menu tables (the form
// of ui/model/menus.h), the window kind of each view kind, the columns of the two statistics
// lists and of the event log, and the status texts. No Qt; the windows (view_window.h) render
// these.
#pragma once

#include "recordings/event_view.h"
#include "ui/model/menus.h"
#include "ui/model/windows.h"

#include <cstdint>
#include <optional>
#include <span>

namespace ui {

namespace cmd {
// Recording statistics (34066 to 34096).
inline constexpr uint16_t kRstatsClose = 34066;
inline constexpr uint16_t kRstatsRefresh = 34096;
// Event statistics (34322 to 34352).
inline constexpr uint16_t kEstatsClose = 34322;
inline constexpr uint16_t kEstatsRefresh = 34352;
// Event log (34578 to 34614).
inline constexpr uint16_t kElogClose = 34578;
inline constexpr uint16_t kElogRefresh = 34608;
inline constexpr uint16_t kElogJumpSelected = 34611;
inline constexpr uint16_t kElogPrevious = 34612;
inline constexpr uint16_t kElogNext = 34613;
inline constexpr uint16_t kElogLast = 34614;
} // namespace cmd

// "&File" with "&Close"; "&View" with "&Refresh" (the event log adds its four jumps, each
// with its key text after a tab: "&Next event\tX or SPACE").
std::span<const MenuEntry> viewMenu(recordings::ViewKind kind);
uint16_t viewCloseCommand(recordings::ViewKind kind);
uint16_t viewRefreshCommand(recordings::ViewKind kind);
// The jump of an event log command; none for another command.
std::optional<recordings::JumpHow> jumpOfCommand(uint16_t id);

// RecordingStats, EventStats, EventLog and back; none for a kind that is no view.
WindowKind windowKindOf(recordings::ViewKind kind);
std::optional<recordings::ViewKind> viewKindOf(WindowKind kind);

enum class ColumnAlign : uint8_t { Left, Right, Centre };
struct ViewColumn {
    const char *header;
    int width;         // pixels; the statistics' text column stretches to the window's width
    ColumnAlign align; // of the header and the cells
    bool fitContent;   // re-sized to its content after each fill
};
// Statistics: a zero-wide column with an empty header, then "Recording stats" or "Event
// stats". Event log: the eight columns of recordings::kEventLogHeaders.
std::span<const ViewColumn> viewColumns(recordings::ViewKind kind);

// The status bar's second field while the file is being read.
inline constexpr const char *kViewWorkingText = "working ...";

} // namespace ui
