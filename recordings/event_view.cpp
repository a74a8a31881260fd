/*
 * Decides, without touching any window, which of the four view windows of a kind takes a request,
 * and builds their titles, status texts and placement rectangles. For the event log,
 * associatedCamWin first ties the log to a CamWin playing its recording. JumpToEvent then moves
 * the selection and uses the private stampTime parser to turn the row's time stamp into a seek
 * request, which it leaves on that CamWin's record for its player. JumpKeyGate and tabRow handle
 * stepping through the rows from the keyboard. All state lives in the caller's slots, logs and
 * CamWin records, which these functions read and update in place.
 */
#include "event_view.h"

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/rc.h"
#include "platform/strings.h"
#include "platform/utf.h"

#include <algorithm>

namespace recordings {

namespace {

// Returns the title prefix of each kind; the empty string after the switch is reached only for a
// value outside the enum.
const char *titleStem(ViewKind kind)
{
    switch (kind) {
    case ViewKind::RecordingStats:
        return "RSTATS";
    case ViewKind::EventStats:
        return "ESTATS";
    case ViewKind::EventLog:
        return "ELOG";
    }
    return "";
}

const char *noWindowText(ViewKind kind)
{
    switch (kind) {
    case ViewKind::RecordingStats:
        return "No recording view stats window is available.  Close an existing RSTAT-* window to make one "
               "available.";
    case ViewKind::EventStats:
        return "No event stats view window is available.  Close an existing ESTAT-* window to make one available.";
    case ViewKind::EventLog:
        return "No event log view window is available.  Close an existing ELOG-* window to make one available.";
    }
    return "";
}

// Maps window index 0..3 to 'A'..'D'; a larger index simply continues the alphabet.
char letter(size_t index)
{
    return static_cast<char>('A' + index);
}

// True only for a non-empty run of ASCII digits, so an empty part makes stampTime fail rather than
// read as zero.
bool digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass at most four digits that digits has already checked, so the result stays below
// 10,000 and fits in uint16_t.
uint16_t number(std::string_view text)
{
    uint16_t value = 0;
    for (char c : text)
        value = static_cast<uint16_t>(value * 10 + (c - '0'));
    return value;
}

// "YYYYMMDD_hhmmss..." as a UTC file time; toTheEnd takes the year 2037 instead.
std::optional<uint64_t> stampTime(std::string_view stamp, bool toTheEnd)
{
    // Fifteen characters cover YYYYMMDD_hhmmss, and the "20" prefix limits the year to 2000..2099;
    // character 8, the separator, is never checked.
    if (stamp.size() < 15 || !stamp.starts_with("20"))
        return std::nullopt;
    std::string text(stamp.substr(0, 15));
    // Overwriting characters 2 and 3 turns the year into 2037 while keeping the month, day and
    // time, so 20100512_134501 becomes 20370512_134501.
    if (toTheEnd) {
        text[2] = '3';
        text[3] = '7';
    }
    const std::string_view t = text;
    // Offsets 0, 4 and 6 take the year, month and day; offsets 9, 11 and 13 skip the separator and
    // take the hour, minute and second.
    const std::string_view parts[6] = {t.substr(0, 4), t.substr(4, 2),  t.substr(6, 2),
                                       t.substr(9, 2), t.substr(11, 2), t.substr(13, 2)};
    for (std::string_view part : parts)
        if (!digits(part))
            return std::nullopt;
    platform::CalendarTime c;
    c.year = number(parts[0]);
    c.month = number(parts[1]);
    c.day = number(parts[2]);
    c.hour = number(parts[3]);
    c.minute = number(parts[4]);
    c.second = number(parts[5]);
    // 2037 has no 29 February: an event of that day goes to the end all the same.
    if (toTheEnd && c.month == 2 && c.day == 29)
        c.day = 28;
    uint64_t fileTime = 0;
    // A calendar value the platform refuses, such as month 13, gives nullopt here.
    if (!platform::calendarToFileTime(c, fileTime))
        return std::nullopt;
    return fileTime;
}

std::string recordingPathOf(std::string_view eventsPath)
{
    // A shorter path gives the empty string, which associatedCamWin treats as no recording.
    if (eventsPath.size() < 20)
        return {};
    std::string path(eventsPath);
    // Only the last character changes, so an events path and its recording path differ in that one
    // character.
    path.back() = 'r';
    return path;
}

} // namespace

ViewTake takeViewWindow(ViewKind kind, std::array<ViewSlot, kViewWindows> &slots, const std::string &path,
                        uint32_t camWin)
{
    // index stays -1 and alreadyShown stays false unless one of the loops returns.
    ViewTake take;
    // First pass: a window already showing the same path, compared ignoring ASCII case, is
    // returned untouched. For the event log with a nonzero camWin, the window must also belong to
    // that CamWin, so two CamWins can each have their own log of one file.
    for (size_t i = 0; i < slots.size(); ++i) {
        const ViewSlot &slot = slots[i];
        if (!slot.path.empty() && platform::equalsIgnoringAsciiCase(slot.path, path) &&
            (kind != ViewKind::EventLog || camWin == 0 || slot.camWin == camWin)) {
            take.index = static_cast<int>(i);
            take.alreadyShown = true;
            return take;
        }
    }
    // Second pass: the lowest-indexed window that exists, has its list and is not in use is
    // claimed and reset here. A second call with the same path then finds it in the first pass.
    for (size_t i = 0; i < slots.size(); ++i) {
        ViewSlot &slot = slots[i];
        if (!slot.exists || !slot.hasList || slot.inUse)
            continue;
        slot.inUse = true;
        slot.inProgress = false;
        slot.camWin = 0;
        slot.path = path;
        take.index = static_cast<int>(i);
        return take;
    }
    // When all four windows are busy or unusable, the result is index -1 with the kind's notice.
    take.message = noWindowText(kind);
    return take;
}

std::string viewTitle(ViewKind kind, size_t index, std::string_view path)
{
    // Both separators are accepted, so either style of path shows only its file name. Passing the
    // length with '%.*s' prints a string_view that need not end in a NUL.
    const size_t cut = path.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    return platform::formatText("%s-%c  \"%.*s\"", titleStem(kind), letter(index), static_cast<int>(name.size()),
                                name.data());
}

std::string viewShortName(ViewKind kind, size_t index)
{
    // Example: RecordingStats at index 1 gives "R-B".
    return platform::formatText("%c-%c", titleStem(kind)[0], letter(index));
}

std::string viewStatusText(std::string_view groupName, std::string_view cameraName)
{
    // An unknown group or camera, or a combined length of 132 or more as counted by utf8Length,
    // gives the placeholder.
    if (groupName.empty() || cameraName.empty() ||
        platform::utf8Length(groupName) + platform::utf8Length(cameraName) >= 132)
        return ".~.";
    return std::string(groupName) + "~" + std::string(cameraName);
}

std::string noActiveRecordingText(uint32_t camWin)
{
    return platform::formatText("No active recording is currently available for CamWin %u", camWin);
}

ViewRect viewPlacement(ViewKind kind, size_t index, const ViewRect &workArea, int rememberedWidth, uint32_t layoutMode)
{
    const bool log = kind == ViewKind::EventLog;
    ViewRect r;
    // The width is the remembered one, capped at the work area's width less 64.
    r.width = std::min(rememberedWidth, workArea.width - 64);
    switch (kind) {
    case ViewKind::RecordingStats:
        // Each kind has its own fraction of the work area's height and its own fixed cap.
        r.height = std::min(workArea.height * 4 / 5 + 88, 928);
        break;
    case ViewKind::EventStats:
        r.height = std::min(workArea.height * 2 / 3, 512);
        break;
    case ViewKind::EventLog:
        r.height = std::min(workArea.height * 2 / 3, 608);
        break;
    }
    const int edge = log ? 160 : 128;
    const int right = workArea.x + workArea.width;
    // Layout 0 places the window edge pixels from the right side, never left of the work area plus
    // 4. Layout 1 places it edge pixels in from the left, and falls back to plus 4 when it would
    // pass the right side. Any other mode centres it, with the log 32 pixels further right.
    if (layoutMode == 0) {
        r.x = std::max(right - r.width - edge, workArea.x + 4);
    } else if (layoutMode == 1) {
        r.x = workArea.x + edge;
        if (r.x + r.width > right)
            r.x = workArea.x + 4;
    } else {
        r.x = workArea.x + (workArea.width - r.width) / 2 + (log ? 32 : 0);
    }
    // The window is centred vertically, the log 26 pixels lower; a window that would stick out
    // above or below moves to the top plus 4.
    r.y = workArea.y + (workArea.height - r.height) / 2 + (log ? 26 : 0);
    if (r.y < workArea.y || r.y + r.height > workArea.y + workArea.height)
        r.y = workArea.y + 4;
    // Example: EventLog, index 0, work area 0,0 1024x600, remembered width 800, layout 0. Width
    // 800, height min(400, 608) = 400, x = max(1024-800-160, 4) = 64, y = (600-400)/2+26 = 126;
    // the shift of 32 then gives 96,158, and windows A to D cascade by 32 each.
    const int shift = 32 * static_cast<int>(index + 1);
    r.x += shift;
    r.y += shift;
    return r;
}

uint32_t associatedCamWin(const EventLogState &log, const std::vector<CamWinPlayback> &camWins)
{
    // With no recording path there is no CamWin, whatever log.camWin held.
    const std::string recording = recordingPathOf(log.path);
    if (recording.empty())
        return 0;
    const auto plays = [&](const CamWinPlayback &c) {
        return c.inUse && platform::equalsIgnoringAsciiCase(c.recordingPath, recording);
    };
    // The current association wins while that CamWin is still in use and playing the recording.
    for (const CamWinPlayback &c : camWins)
        if (c.number == log.camWin && log.camWin != 0 && plays(c))
            return c.number;
    // Otherwise the lowest-numbered nonzero match wins. With CamWins 3 and 5 both playing it and
    // the log tied to 5, 5 stays; once 5 stops, 3 is chosen.
    uint32_t best = 0;
    for (const CamWinPlayback &c : camWins)
        if (c.number != 0 && plays(c) && (best == 0 || c.number < best))
            best = c.number;
    return best;
}

JumpResult JumpToEvent(EventLogState &log, std::vector<CamWinPlayback> &camWins, JumpHow how)
{
    JumpResult result;
    // The association is refreshed before anything else, so it is updated even when the jump is
    // then refused.
    log.camWin = associatedCamWin(log, camWins);
    // 88: the events path is too short to have a recording path.
    if (log.path.size() < 20) {
        result.rc = 88;
        return result;
    }

    const int rows = static_cast<int>(log.rows.size());
    const int last = rows - 1;
    // An empty list clears the selection; Selected changes nothing, and the range check below
    // refuses a selection that is -1 or out of range.
    if (rows == 0) {
        log.selected = -1;
    } else if (how == JumpHow::First) {
        log.selected = 0;
    } else if (how == JumpHow::Last) {
        log.selected = last;
    } else if (how == JumpHow::Previous || how == JumpHow::Next) {
        // Previous or Next with no valid selection, or with a single row, lands on the first row.
        if (log.selected < 0 || log.selected > last || rows == 1) {
            log.selected = 0;
        } else if (how == JumpHow::Previous) {
            log.selected = std::max(log.selected - 1, 0);
        } else {
            // Next skips rows whose mode contains "end" but stops at the last row. With row 3 an
            // end row and row 4 not, Next from 2 selects 4.
            int row = std::min(log.selected + 1, last);
            while (row < last && log.rows[static_cast<size_t>(row)].mode.find("end") != std::string::npos)
                ++row;
            log.selected = row;
        }
    }

    // The moved selection is kept even when the jump is refused from here on.
    if (log.selected < 0 || log.selected >= rows) {
        result.rc = rc::InvalidParameter;
        result.message = log.camWin == 0 ? kJumpNoCamWinNoRowText : kJumpNoRowText;
        return result;
    }
    // The CamWin must be the one just associated; a camWin of 0 matches none.
    auto camWin = std::find_if(camWins.begin(), camWins.end(),
                               [&](const CamWinPlayback &c) { return log.camWin != 0 && c.number == log.camWin; });
    if (camWin == camWins.end()) {
        result.rc = rc::InvalidParameter;
        result.message = kJumpNoCamWinText;
        return result;
    }
    // The CamWin records which log asked, and this happens before the time stamp is checked.
    camWin->askingLog = log.windowIndex;

    // At most 32 characters of the stamp, as cut by utf8Prefix, are parsed.
    const std::string_view stamp = platform::utf8Prefix(log.rows[static_cast<size_t>(log.selected)].timestamp, 32);
    const std::optional<uint64_t> target = stampTime(stamp, how == JumpHow::Last);
    // A pending seek is not overwritten, so the player must take the previous request first; these
    // refusals carry no message.
    if (!target || camWin->seekPending) {
        result.rc = rc::InvalidParameter;
        return result;
    }
    camWin->seekTarget = *target;
    // The pending flag is set last, after the target and reserved fields are filled.
    camWin->seekReserved[0] = 0;
    camWin->seekReserved[1] = 0;
    camWin->seekPending = true;
    return result;
}

uint32_t jumpRepeatIntervalMs(uint32_t eventsPerSecond, bool fast)
{
    // An EPS of 0 counts as 1. Examples: 10 EPS gives 100 ms, or 50 when fast; 40 EPS gives 25, or
    // 12 when fast, and both are raised to 33.
    uint32_t interval = 1000 / (eventsPerSecond ? eventsPerSecond : 1);
    if (fast)
        interval /= 2;
    return std::max(interval, 33u);
}

bool JumpKeyGate::allow(bool next, bool fast, uint32_t eventsPerSecond, uint64_t nowMs)
{
    // Previous and next keep separate times, so alternating directions is never slowed.
    std::optional<uint64_t> &last = m_last[next ? 1 : 0];
    // The first press in a direction always passes. A refused press leaves the stored time, so the
    // interval counts from the last accepted jump.
    if (last && nowMs - *last < jumpRepeatIntervalMs(eventsPerSecond, fast))
        return false;
    last = nowMs;
    return true;
}

int tabRow(int selected, size_t rows, bool backwards)
{
    if (rows == 0)
        return -1;
    const int count = static_cast<int>(rows);
    // With no valid selection, TAB starts at the first row and Shift+TAB at the last.
    if (selected < 0 || selected >= count)
        return backwards ? count - 1 : 0;
    if (backwards)
        return selected == 0 ? count - 1 : selected - 1;
    // The selection wraps: row 4 of 5 rows gives 0.
    return selected + 1 >= count ? 0 : selected + 1;
}

} // namespace recordings
