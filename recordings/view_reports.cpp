/*
 * Turns what record_text.h read from a recording header or an events file into report text and
 * rows. Row builders split text with LineReader and cap the row count. The event statistics and
 * the events tooltip both work from one scanEvents pass, which stops at a "Closed:" line or when
 * header text nears kEventHeaderText. The event log makes its own similar pass, giving one
 * EventLogRow per event line. The entry points that take the read's return code show a "Cannot
 * access" failure text when it is not 0: in place of the content, or in the event log after the
 * "No events detected" row.
 */
#include "view_reports.h"

#include "platform/strings.h"
#include "platform/utf.h"

namespace recordings {

namespace {

// Bytes per megabyte for the size lines: 5,242,880 bytes shows as 5.0 MB.
constexpr double kMegabyte = 1048576.0;

// Lines of text as owned strings, at most maxRows of them. LineReader skips blank lines, so the
// first empty view means the text is used up, and a trailing "\n" adds no row.
std::vector<std::string> splitRows(std::string_view text, size_t maxRows)
{
    std::vector<std::string> rows;
    LineReader lines(text);
    for (std::string_view line = lines.next(); !line.empty() && rows.size() < maxRows; line = lines.next())
        rows.emplace_back(line);
    return rows;
}

// The members of a group without events: "    digital input 1 had no events\n",
// "    motion detect areas 5 to 16 had no events\n", "    motion detect areas 2 9 had no
// events\n".
template <size_t N>
void appendGroup(std::string &out, const std::array<uint32_t, N> &counts, const char *label)
{
    // Index 0 of counts is never read. Members run 1 to N - 1: 1 to 16 for the motion areas, 1 to
    // 8 for the inputs.
    const uint32_t last = static_cast<uint32_t>(N - 1);
    std::vector<uint32_t> none;
    for (uint32_t i = 1; i <= last; ++i) {
        // A member with events gets its own line, e.g. "    digital input 3 : 2 events", and a
        // single event drops the "s". The others are gathered in ascending order for one summary
        // line.
        if (counts[i] > 0)
            out += platform::formatText("%s %u : %u event%s\n", label, i, counts[i], counts[i] > 1 ? "s" : "");
        else
            none.push_back(i);
    }
    if (none.empty())
        return;
    // The label takes an "s" only for two or more members: "areas 2 9" but "area 16".
    out += platform::formatText("%s%s ", label, none.size() > 1 ? "s" : "");
    const uint32_t first = none.front();
    // none is ascending without repeats, so its size equals last - first + 1 only when it holds
    // every member from first to last. With areas 5 to 16 empty, size 12 = 16 - 5 + 1 gives "5 to
    // 16". A lone last member (first == last) is listed plainly instead.
    const bool runToLast = first != last && none.size() == last - first + 1;
    if (runToLast) {
        out += platform::formatText("%u to %u had no events\n", first, last);
        return;
    }
    for (uint32_t member : none)
        out += platform::formatText("%u ", member);
    out += "had no events\n";
}

} // namespace

// ---- Recording statistics -------------------------------------------------------------

std::string recordingStatsFailure(uint32_t rc, std::string_view path)
{
    // The path goes in by length ("%.*s"), so it need not be followed by a 0 byte.
    return platform::formatText("rc= %u, Cannot access recording stats data from '%.*s'\n", rc,
                                static_cast<int>(path.size()), path.data());
}

std::vector<std::string> recordingStatsRows(uint32_t readRc, const RecordingHeader &header, std::string_view path)
{
    // A failure yields that one line; the splitter drops its newline.
    if (readRc != 0)
        return splitRows(recordingStatsFailure(readRc, path), 1);
    // Up to kStatsRows header lines, then the size row, so up to 101 rows in all.
    std::vector<std::string> rows = splitRows(header.text, kStatsRows);
    rows.push_back(platform::formatText(header.inProgress ? "Current recording file size: %4.1f MB"
                                                          : "Recording file size: %4.1f MB",
                                        static_cast<double>(header.fileSize) / kMegabyte));
    // rows cannot be empty here, since the size row was just added. With an empty header, the note
    // lands on the size row.
    if (header.inProgress)
        rows.front() += "  (recording is in progress)";
    return rows;
}

std::string recordingTooltip(uint32_t readRc, const RecordingHeader &header, std::string_view path,
                             const std::vector<uint32_t> &playingCamWins)
{
    if (readRc != 0)
        return recordingStatsFailure(readRc, path);
    // The summary fields come from the header text alone; inProgress and fileSize come from the
    // read itself.
    const RecordingSummary s = parseRecordingHeader(header.text);
    std::string out;
    // Window numbers are added while the line stays within 26 characters, and the prefix alone is
    // 15. For windows 1 to 7, "Playing in CW: 1,2,3,4,5,6" is 26 characters; ",7" would make 28,
    // so "..." follows instead.
    if (!playingCamWins.empty()) {
        std::string playing = "Playing in CW: ";
        for (size_t i = 0; i < playingCamWins.size(); ++i) {
            const std::string next = (i ? "," : "") + std::to_string(playingCamWins[i]);
            if (playing.size() + next.size() > 26) {
                playing += "...";
                break;
            }
            playing += next;
        }
        out += playing + " \n";
    }
    out += s.created + " (create)" + " \n";
    // A close time outranks a pause time, and at most one of them is shown.
    if (s.closed)
        out += s.closedAt + " (close)" + " \n";
    else if (s.paused)
        out += s.pausedAt + " (paused)" + " \n";
    // Only the first state that applies is shown: span, excerpt span, paused, in progress (from
    // the header or the read), then export.
    if (!s.span.empty())
        out += s.span + " (recording span)\n";
    else if (!s.excerptSpan.empty())
        out += s.excerptSpan + " (EXCERPT span)\n";
    else if (s.paused)
        out += "(recording is paused)\n";
    else if (s.recordingInProgress || header.inProgress)
        out += "(recording in progress)\n";
    else if (s.exportInProgress)
        out += "(EXPORT in progress)\n";
    // Frame counts are left out while the recording is in progress. An absent count, audio 0
    // included, gives no line.
    if (!header.inProgress) {
        if (s.videoFrames)
            out += " " + platform::formatText("%6.1u", *s.videoFrames) + " video frames\n";
        if (s.audioFrames)
            out += " " + platform::formatText("%6.1u", *s.audioFrames) + " audio frames\n";
    }
    out += platform::formatText(" %7.1f MB file size\n", static_cast<double>(header.fileSize) / kMegabyte);
    if (!s.cameraName.empty())
        out += "\n  " + s.cameraName + "\n";
    if (!s.cameraIp.empty())
        out += "  " + s.cameraIp;
    return out;
}

// ---- Event statistics -----------------------------------------------------------------

uint32_t EventScan::motionTotal() const
{
    // Sums every slot, index 0 included, which scanEvents never raises.
    uint32_t sum = 0;
    for (uint32_t n : motion)
        sum += n;
    return sum;
}

uint32_t EventScan::digitalTotal() const
{
    uint32_t sum = 0;
    for (uint32_t n : digital)
        sum += n;
    return sum;
}

uint32_t EventScan::alternateTotal() const
{
    uint32_t sum = 0;
    for (uint32_t n : alternate)
        sum += n;
    return sum;
}

EventScan scanEvents(std::string_view text)
{
    EventScan scan;
    LineReader lines(text);
    for (std::string_view line = lines.next(); !line.empty(); line = lines.next()) {
        // The budget is checked on every line, event lines too. Once header text comes within a
        // line's length of kEventHeaderText, the scan ends at that line, whatever kind it is.
        if (scan.headerText.size() + line.size() + 1 > kEventHeaderText)
            break;
        const EventLine event = parseEventLine(line);
        // A line that is not an event is a header line, unless it starts with "Closed:". That line
        // ends the list and is kept, cut to 259 characters.
        if (!event.isEvent) {
            if (isClosedLine(line)) {
                scan.closedLine = platform::utf8Prefix(line, 259);
                break;
            }
            scan.headerText.append(line).append("\n");
            continue;
        }
        // Only lines carrying "EVENT," can be the first or last event; the counting below does not
        // depend on that.
        if (event.logRecord) {
            if (scan.firstEvent.empty())
                scan.firstEvent = line;
            scan.lastEvent = line;
        }
        // Each token is counted on its own, so one line can add to several groups. A 0 (token
        // missing) or a number past 16 areas or 8 inputs is not counted; "BEG,MD:17" adds nothing.
        if (event.motionBeginArea >= 1 && event.motionBeginArea <= kAreas)
            ++scan.motion[event.motionBeginArea];
        if (event.digitalInput >= 1 && event.digitalInput <= kInputs)
            ++scan.digital[event.digitalInput];
        if (event.alternateInput >= 1 && event.alternateInput <= kInputs)
            ++scan.alternate[event.alternateInput];
    }
    scan.total = scan.motionTotal() + scan.digitalTotal() + scan.alternateTotal();
    return scan;
}

std::string eventStatsReport(const EventScan &scan)
{
    std::string out = scan.headerText;
    // With no counted events, the total, first event and group lines are left out, yet a last
    // "EVENT," line is still shown below.
    if (scan.total != 0) {
        out += platform::formatText("Total events: %u\n", scan.total);
        out += "  First event: " + scan.firstEvent + "\n";
        appendGroup(out, scan.motion, "    motion detect area");
        appendGroup(out, scan.digital, "    digital input");
        appendGroup(out, scan.alternate, "    alternate input");
    }
    if (!scan.lastEvent.empty())
        out += "  Last event: " + scan.lastEvent + "\n";
    if (!scan.closedLine.empty())
        out += scan.closedLine + "\n";
    return out;
}

std::string eventStatsFailure(uint32_t rc, std::string_view path)
{
    return platform::formatText("rc= %u, Cannot access events stats data from '%.*s'\n", rc,
                                static_cast<int>(path.size()), path.data());
}

std::vector<std::string> eventStatsRows(uint32_t readRc, const EventsFile &file, std::string_view path)
{
    // The report is built whole and then split, so it obeys the 100-row cap. The in-progress note
    // goes on the first row only after a successful read.
    const std::string text = readRc != 0 ? eventStatsFailure(readRc, path) : eventStatsReport(scanEvents(file.text));
    std::vector<std::string> rows = splitRows(text, kStatsRows);
    if (readRc == 0 && file.inProgress && !rows.empty())
        rows.front() += "  (event logging is in progress)";
    return rows;
}

std::string eventsTooltip(uint32_t readRc, const EventsFile &file, std::string_view path)
{
    if (readRc != 0)
        return eventStatsFailure(readRc, path);
    const EventScan scan = scanEvents(file.text);
    if (scan.total == 0)
        return " no events were logged ";
    std::string out;
    const std::string_view last = scan.lastEvent;
    // The time and type come only from a last event starting with "20"; otherwise only the totals
    // follow.
    if (last.starts_with("20")) {
        std::string_view type;
        // The type is the text after "z," up to its second comma. For "...z,BEG,MD:3,Fr:...", the
        // rest "BEG,MD:3,Fr:..." has commas at 3 and 8, so the type is "BEG,MD:3". With fewer than
        // two commas, the whole rest is used.
        const size_t z = last.find("z,");
        if (z != std::string_view::npos) {
            const std::string_view rest = last.substr(z + 2);
            const size_t comma = rest.find(',');
            const size_t second = comma == std::string_view::npos ? comma : rest.find(',', comma + 1);
            type = second == std::string_view::npos ? rest : rest.substr(0, second);
        }
        std::string_view local;
        // The local time is the 19 characters after the first '['; substr takes fewer if the line
        // ends sooner.
        const size_t open = last.find('[');
        if (open != std::string_view::npos)
            local = last.substr(open + 1, 19);
        out += " " + std::string(local) + " (last event) \n ";
        out += " " + std::string(type) + " (type of last event) \n";
    }
    out += platform::formatText(" %6.1u total events\n", scan.total);
    // Group lines appear only for nonzero totals, and the last one has no newline.
    if (scan.motionTotal())
        out += platform::formatText(" %6.1u MD\n", scan.motionTotal());
    if (scan.digitalTotal())
        out += platform::formatText(" %6.1u DI\n", scan.digitalTotal());
    if (scan.alternateTotal())
        out += platform::formatText(" %6.1u AI", scan.alternateTotal());
    return out;
}

// ---- Event log ------------------------------------------------------------------------

std::vector<EventLogRow> eventLogRows(uint32_t readRc, const EventsFile &file, std::string_view path)
{
    std::vector<EventLogRow> rows;
    if (readRc == 0) {
        // Only header characters are counted, each line plus one for its newline. This matches the
        // budget of scanEvents without keeping the text.
        size_t headerText = 0;
        std::string previousDate;
        LineReader lines(file.text);
        // Stops at the end, at kEventLogRows rows, at a "Closed:" line, or when the header budget
        // is reached.
        for (std::string_view line = lines.next(); !line.empty() && rows.size() < kEventLogRows; line = lines.next()) {
            if (headerText + line.size() + 1 > kEventHeaderText)
                break;
            const EventLine event = parseEventLine(line);
            if (!event.isEvent) {
                if (isClosedLine(line))
                    break;
                headerText += line.size() + 1;
                continue;
            }
            EventLogRow row;
            // The index is the row's position, counted from 0.
            row.index = platform::formatText("%5.u", static_cast<unsigned>(rows.size()));
            // The date is the 10 characters after the "[" of "[20". If it matches the previous
            // row's date, only the 8-character time at offset 12 is shown ("hh:mm:ss" from
            // "[YYYY-MM-DD hh:mm:ss"). A new date shows all 19 characters and becomes the date
            // compared. A line without "[20" leaves the time empty and the remembered date
            // unchanged.
            const size_t bracket = line.find("[20");
            if (bracket != std::string_view::npos) {
                const std::string date(line.substr(bracket + 1, 10));
                if (date == previousDate) {
                    row.eventTime = bracket + 12 < line.size() ? line.substr(bracket + 12, 8) : std::string_view();
                } else {
                    previousDate = date;
                    row.eventTime = line.substr(bracket + 1, 19);
                }
            }
            // Motion and input events show their type text. Log begin and end have no type, a mode
            // padded to line up, and the note " log".
            switch (event.kind) {
            case EventKind::MotionBegin:
            case EventKind::MotionEnd:
                row.type = event.typeText;
                if (event.kind == EventKind::MotionBegin)
                    row.mode = " begin";
                else if (event.level)
                    row.mode = platform::formatText(" end:%3.u", event.level);
                else
                    row.mode = " end";
                break;
            case EventKind::DigitalToggle:
            case EventKind::AlternateToggle:
                row.type = event.typeText;
                row.mode = " toggle";
                break;
            case EventKind::LogBegin:
                row.mode = "  begin";
                row.note = " log";
                break;
            case EventKind::LogEnd:
                row.mode = "    end";
                row.note = " log";
                break;
            case EventKind::Other:
                break;
            }
            if (event.frame)
                row.frame = platform::formatText("%u ", *event.frame);
            // An event's own note replaces " log" when it is present and shorter than 64
            // characters.
            if (!event.note.empty() && event.note.size() < 64)
                row.note = event.note;
            row.timestamp = event.timestamp;
            rows.push_back(std::move(row));
        }
    }
    // No rows, from an empty file or a failed read, gives the "No events detected" row. A failed
    // read then adds its failure row, so a failure always shows two rows.
    if (rows.empty()) {
        EventLogRow none;
        none.eventTime = "No events detected";
        rows.push_back(none);
    }
    if (readRc != 0) {
        EventLogRow failure;
        failure.eventTime = platform::formatText("rc= %u, Cannot access events log data from '%.*s'", readRc,
                                                 static_cast<int>(path.size()), path.data());
        rows.push_back(failure);
    }
    return rows;
}

} // namespace recordings
