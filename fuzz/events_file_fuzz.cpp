// An events file over arbitrary bytes, read as the event statistics, the event log and the
// tree's tooltips read it: the file reader with its size floor, the line splitter, the event
// line tokens, the statistics scan and report, the log's rows, and the jumps a log makes from
// its rows' time stamps. Whatever the bytes: counts add up, only areas 1 to 16 and inputs 1
// to 8 count, the header text stays within 6,144 characters, the windows get at most 100
// rows (statistics) or 32,000 (log), and a jump either is refused or aims at a real date (the
// end jump in 2037). The seeds in corpus/events_file are replayed by the fuzz_replay_events_file
// test.
#include "fuzz/recorder_file.h"
#include "platform/clock.h"
#include "platform/utf.h"
#include "recordings/event_view.h"
#include "recordings/record_files.h"
#include "recordings/record_text.h"
#include "recordings/view_reports.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzcheck::check;

constexpr size_t kMaxInput = 64 * 1024;

bool oneLine(std::string_view line)
{
    return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void checkLine(std::string_view line)
{
    const recordings::EventLine e = recordings::parseEventLine(line);
    check(e.timestamp.size() <= line.size() && e.timestamp.find(',') == std::string_view::npos);
    check(e.typeText.size() <= 5 && e.localTime.size() <= 19);
    check(e.level <= 100);
    check(e.note.find(')') == std::string_view::npos);
    if (e.kind == recordings::EventKind::MotionBegin || e.kind == recordings::EventKind::MotionEnd)
        check(e.typeText.starts_with("MD:"));
    if (e.level != 0)
        check(e.kind == recordings::EventKind::MotionEnd);
}

void checkScan(const recordings::EventScan &scan)
{
    check(scan.total == scan.motionTotal() + scan.digitalTotal() + scan.alternateTotal());
    check(scan.motion[0] == 0 && scan.digital[0] == 0 && scan.alternate[0] == 0);
    check(scan.headerText.size() <= recordings::kEventHeaderText);
    check(platform::utf8Length(scan.closedLine) <= 259);
    check(scan.firstEvent.empty() == scan.lastEvent.empty());
}

// Every jump over the log's rows, with a CamWin playing the recording and taking each request.
void checkJumps(const std::vector<recordings::EventLogRow> &rows)
{
    const recordings::JumpHow hows[] = {recordings::JumpHow::First,    recordings::JumpHow::Next,
                                        recordings::JumpHow::Next,     recordings::JumpHow::Previous,
                                        recordings::JumpHow::Selected, recordings::JumpHow::Last};
    recordings::EventLogState log;
    log.path = "/rec/2010/05/12/20100512_134501r.whe";
    log.rows = rows;
    std::vector<recordings::CamWinPlayback> camWins(1);
    camWins[0].number = 1;
    camWins[0].inUse = true;
    camWins[0].recordingPath = "/rec/2010/05/12/20100512_134501r.whr";
    const int last = static_cast<int>(rows.size()) - 1;
    for (recordings::JumpHow how : hows) {
        camWins[0].seekPending = false;
        const recordings::JumpResult r = recordings::JumpToEvent(log, camWins, how);
        check(log.selected >= -1 && log.selected <= last);
        check(log.camWin == 1);
        if (how == recordings::JumpHow::Last)
            check(log.selected == last);
        if (r.rc != 0) {
            check(r.rc == 87 && !camWins[0].seekPending);
            continue;
        }
        check(camWins[0].seekPending && camWins[0].askingLog == 0);
        platform::CalendarTime at;
        check(platform::fileTimeToCalendar(camWins[0].seekTarget, at));
        check(at.year >= 2000 && at.year <= 2099);
        if (how == recordings::JumpHow::Last)
            check(at.year == 2037);
    }
}

void checkText(std::string_view text)
{
    recordings::LineReader lines(text);
    for (std::string_view line = lines.next(); !line.empty(); line = lines.next()) {
        check(oneLine(line) && platform::utf8Length(line) <= recordings::kLineChars);
        checkLine(line);
    }

    const recordings::EventScan scan = recordings::scanEvents(text);
    checkScan(scan);
    recordings::EventsFile file;
    file.text = std::string(text);
    file.fileSize = text.size();
    const std::vector<std::string> stats = recordings::eventStatsRows(0, file, "x.whe");
    check(stats.size() <= recordings::kStatsRows);
    for (const std::string &row : stats)
        check(oneLine(row));
    const std::string tip = recordings::eventsTooltip(0, file, "x.whe");
    check((scan.total == 0) == (tip == " no events were logged "));

    const std::vector<recordings::EventLogRow> rows = recordings::eventLogRows(0, file, "x.whe");
    check(!rows.empty() && rows.size() <= recordings::kEventLogRows);
    for (const recordings::EventLogRow &row : rows)
        check(row.timestamp.find(',') == std::string::npos && row.eventTime.size() <= 19);
    checkJumps(rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    checkText(text);

    // The same bytes as an events file: read whole up to its first zero byte, or refused below
    // the 64-byte floor.
    fuzzcheck::MemoryFile file(bytes, size);
    recordings::EventsFile events;
    const uint32_t rc = recordings::ReadEventsFile(file.path(), events);
    if (size < recordings::kEventsFloor) {
        check(rc == 13 && events.text.empty());
        return 0;
    }
    check(rc == 0 && events.text == text && events.fileSize == size && !events.inProgress);
    return 0;
}
