// What the recording views show, as plain text and rows: the recording statistics (a
// recording's header), the event statistics (counts of motion-detect, digital-input and
// alternate-input events in an events file), the event log (one row per event), and the
// camera tree's tooltips for a recording. The windows (ui/) read the files through
// record_text.h on a worker thread, pass the result here and render the rows.
//
// Threads: pure functions; any thread.
#pragma once

#include "record_text.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recordings {

inline constexpr size_t kStatsRows = 100;      // rows of a statistics window
inline constexpr size_t kEventLogRows = 32000; // rows of an event log
inline constexpr size_t kEventHeaderText = 6144;

// ---- Recording statistics -------------------------------------------------------------

// "rc= %u, Cannot access recording stats data from '%s'\n"
std::string recordingStatsFailure(uint32_t rc, std::string_view path);
// One row per header line (at most 100), the first with "  (recording is in progress)"
// appended when the file was in progress, then "Recording file size: %4.1f MB" (or "Current
// recording file size: ..." in progress). readRc other than 0: the failure line alone.
std::vector<std::string> recordingStatsRows(uint32_t readRc, const RecordingHeader &header, std::string_view path);

// The recording's tooltip in the camera tree: what plays it ("Playing in CW: 1,3"), its
// create and close (or pause) times, span or state, frame counts (not while in progress),
// file size, camera name and address. playingCamWins in number order.
std::string recordingTooltip(uint32_t readRc, const RecordingHeader &header, std::string_view path,
                             const std::vector<uint32_t> &playingCamWins);

// ---- Event statistics -----------------------------------------------------------------

// One pass over an events file's lines: until the end, the "Closed:" line, or header lines
// of more than 6,144 characters in all.
struct EventScan {
    std::string headerText; // header lines, each followed by "\n"
    std::string closedLine; // the "Closed:" line, at most 259 characters
    std::string firstEvent; // the first and last lines with "EVENT,"
    std::string lastEvent;
    std::array<uint32_t, kAreas + 1> motion{}; // [area], 1 to 16
    std::array<uint32_t, kInputs + 1> digital{};
    std::array<uint32_t, kInputs + 1> alternate{};
    uint32_t total = 0;
    uint32_t motionTotal() const;
    uint32_t digitalTotal() const;
    uint32_t alternateTotal() const;
};
EventScan scanEvents(std::string_view text);

// The report: the header lines; with events "Total events: %u", "  First event: ...", a
// line per member with events and one for the members without ("    motion detect areas
// 5 to 16 had no events"); "  Last event: ..."; the "Closed:" line. readRc other than 0:
// "rc= %u, Cannot access events stats data from '%s'\n".
std::string eventStatsReport(const EventScan &scan);
std::string eventStatsFailure(uint32_t rc, std::string_view path);
// The window's rows: the report's lines (at most 100), the first with "  (event logging is
// in progress)" appended when the file was in progress.
std::vector<std::string> eventStatsRows(uint32_t readRc, const EventsFile &file, std::string_view path);

// The events part of a recording's tooltip: " no events were logged ", or the last event's
// time and type and the totals.
std::string eventsTooltip(uint32_t readRc, const EventsFile &file, std::string_view path);

// ---- Event log ------------------------------------------------------------------------

// Columns 1 to 7 of a row (column 0 is empty and zero wide).
struct EventLogRow {
    std::string index;     // "  #": "%5.u"
    std::string eventTime; // "Event time    ": the local date and time, the time alone when the
                           // date is that of the row before
    std::string type;      // "Type  ": "MD:3," "DI:1," ...
    std::string mode;      // " Mode": " begin", " end", " end: 42", " toggle", "  begin", "    end"
    std::string frame;     // "Frame  ": "%u "
    std::string note;      // "  Note"
    std::string timestamp; // "Timestamp [Z]": the line up to its first ','
    bool operator==(const EventLogRow &) const = default;
};
inline constexpr const char *kEventLogHeaders[8] = {"",      "  #",     "Event time    ", "Type  ",
                                                    " Mode", "Frame  ", "  Note",         "Timestamp [Z]"};
inline constexpr int kEventLogWidths[8] = {0, 72, 146, 104, 112, 100, 260, 140};

// One row per event line (at most 32,000). None: one row reading "No events detected" in
// column 2. A read failure adds the row "rc= %u, Cannot access events log data from '%s'"
// (column 2).
std::vector<EventLogRow> eventLogRows(uint32_t readRc, const EventsFile &file, std::string_view path);

} // namespace recordings
