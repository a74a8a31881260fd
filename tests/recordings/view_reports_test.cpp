/*
 * Checks the text the views make from recordings and events files: stats rows, tooltips, the
 * event-statistics report and event-log rows. Recordings are written with recgen into a TempDir
 * and read back with the same readers the views use. Other cases build EventsFile text in memory
 * with eventsOf. Each view given a nonzero rc shows an "rc= N, Cannot access ..." line instead of
 * data.
 */
#include "recordings/view_reports.h"

#include "platform/strings.h"
#include "tests/support/temp_dir.h"
#include "tools/recgen/recgen.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using recordings::EventLogRow;
using testing_support::TempDir;

// A recording and its events file written by the fixture writer, read as the views read them.
struct Written {
    // whr is the path the writer reports; whe is derived from it.
    std::string whr, whe;
    recordings::RecordingHeader header;
    recordings::EventsFile events;
    // The read codes are kept rather than checked here, so each test decides which ones must be 0.
    uint32_t headerRc = 0, eventsRc = 0;
};

// The events file sits next to the recording and differs only in its last character: .whr becomes
// .whe.
Written writeAndRead(const TempDir &dir, const recgen::Recording &r)
{
    Written w;
    EXPECT_EQ(recgen::writeRecording(dir.path(), r, &w.whr), 0u);
    w.whe = w.whr;
    w.whe.back() = 'e';
    w.headerRc = recordings::ReadRecordingHeader(w.whr, w.header);
    w.eventsRc = recordings::ReadEventsFile(w.whe, w.events);
    return w;
}

// Builds an events file in memory with a title line, each line ending in CRLF. inProgress keeps
// its default.
recordings::EventsFile eventsOf(const std::vector<std::string> &lines)
{
    recordings::EventsFile f;
    // The title line comes first, as in a written events file.
    f.text = "WH2 events file\r\n";
    for (const std::string &line : lines)
        f.text += line + "\r\n";
    return f;
}

// One row per header line, with " UTC" after the created time and the span after the closed time.
// A last row gives the file size.
TEST(RecordingStats, OneRowPerHeaderLineThenTheSize)
{
    TempDir dir;
    recgen::Recording r;
    // 104,858 is a tenth of 1,048,576, so the size shows as 3.1 MB.
    r.size = 3 * 1048576 + 104858; // 3.1 MB
    const Written w = writeAndRead(dir, r);
    ASSERT_EQ(w.headerRc, 0u);
    EXPECT_EQ(recordings::recordingStatsRows(0, w.header, w.whr),
              (std::vector<std::string>{"WH2 recording file", "Created: [2010-05-12 13:45:01] UTC", "Camera name: Gate",
                                        "Camera IP address: 192.168.1.20 port 80", "Video frames: 900",
                                        "Audio frames: 0", "Closed: [2010-05-12 14:45:01] (3600 s first to last frame)",
                                        "Recording file size:  3.1 MB"}));

    // 150 extra header lines go past the 100-line limit on rows.
    r.state = recgen::Recording::State::InProgress;
    r.extraHeader.clear();
    for (int i = 0; i < 150; ++i)
        r.extraHeader += platform::formatText("Line %d\r\n", i);
    // Day 13 moves the created date to 2010-05-13, as the tooltip below shows.
    r.day = 13;
    const Written writing = writeAndRead(dir, r);
    const std::vector<std::string> rows = recordings::recordingStatsRows(0, writing.header, writing.whr);
    ASSERT_EQ(rows.size(), 101u) << "100 header lines at most, then the size";
    EXPECT_EQ(rows.front(), "WH2 recording file  (recording is in progress)");
    EXPECT_EQ(rows.back(), "Current recording file size:  3.1 MB");

    // A nonzero rc gives just the one error row, whatever the header holds.
    recordings::RecordingHeader none;
    EXPECT_EQ(recordings::recordingStatsRows(13, none, "/r/small.whr"),
              (std::vector<std::string>{"rc= 13, Cannot access recording stats data from '/r/small.whr'"}));
}

// The tooltip lists the CamWins playing the file, the times and span, counts right-aligned to
// fixed widths, the size, and then the camera name and IP.
TEST(RecordingStats, Tooltip)
{
    TempDir dir;
    recgen::Recording r;
    r.audioFrames = 40;
    const Written w = writeAndRead(dir, r);
    // {1, 3} are the CamWins playing the recording, joined with commas.
    EXPECT_EQ(recordings::recordingTooltip(0, w.header, w.whr, {1, 3}), "Playing in CW: 1,3 \n"
                                                                        "2010-05-12 13:45:01 (create) \n"
                                                                        "2010-05-12 14:45:01 (close) \n"
                                                                        "3600 s (recording span)\n"
                                                                        "    900 video frames\n"
                                                                        "     40 audio frames\n"
                                                                        "     0.1 MB file size\n"
                                                                        "\n  Gate\n"
                                                                        "  192.168.1.20");

    // Still being written: no frame counts; a long list of players ends in "...".
    r.state = recgen::Recording::State::InProgress;
    r.day = 13;
    const Written writing = writeAndRead(dir, r);
    // Eight players are given, but only six are listed before "...".
    EXPECT_EQ(recordings::recordingTooltip(0, writing.header, writing.whr, {1, 2, 3, 4, 5, 6, 7, 8}),
              "Playing in CW: 1,2,3,4,5,6... \n"
              "2010-05-13 13:45:01 (create) \n"
              "(recording in progress)\n"
              "     0.1 MB file size\n"
              "\n  Gate\n"
              "  192.168.1.20");
    // With rc 2 the tooltip is only the error line, ending in a newline.
    EXPECT_EQ(recordings::recordingTooltip(2, {}, "/r/x.whr", {}),
              "rc= 2, Cannot access recording stats data from '/r/x.whr'\n");
}

// A motion-begin line for one area at frame 1.
std::string motionLine(uint32_t area)
{
    return platform::formatText("20100512_134501.250z,BEG,MD:%u,Fr:1", area);
}

// Rows with rc 0 and the path "x", which only shows in the error row.
std::vector<std::string> reportLines(const recordings::EventsFile &f)
{
    return recordings::eventStatsRows(0, f, "x");
}

bool hasLine(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Members without events are reported in one line. An unbroken run reads "a to b", scattered
// members are listed, and a single member reads "area N".
TEST(EventStats, MembersWithoutEventsInOneLine)
{
    struct Case {
        const char *why;
        std::vector<std::string> events;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // firstFour leaves areas 5 to 16 empty, allButTwoAndNine leaves 2 and 9, and allButSixteen
    // leaves 16.
    std::vector<std::string> firstFour, allButTwoAndNine, allButSixteen, inputs;
    for (uint32_t a = 1; a <= 16; ++a) {
        if (a <= 4)
            firstFour.push_back(motionLine(a));
        if (a != 2 && a != 9)
            allButTwoAndNine.push_back(motionLine(a));
        if (a != 16)
            allButSixteen.push_back(motionLine(a));
    }
    // Digital inputs 2 to 8 plus two area-1 events give a total of 7 + 2 = 9 and leave input 1
    // empty.
    for (uint32_t i = 2; i <= 8; ++i)
        inputs.push_back(platform::formatText("20100512_134501.250z,TGL,DI:%u,Fr:1", i));
    inputs.push_back(motionLine(1));
    inputs.push_back(motionLine(1));
    // The last case has area 17 and alternate input 9, outside the 16 areas and 8 inputs. The
    // report must show neither a total of 2 nor of 1 for them.
    const Case cases[] = {
        {"areas 1 to 4 active",
         firstFour,
         {"    motion detect areas 5 to 16 had no events", "    motion detect area 4 : 1 event"},
         {}},
        {"only 2 and 9 empty", allButTwoAndNine, {"    motion detect areas 2 9 had no events"}, {}},
        {"only 16 empty", allButSixteen, {"    motion detect area 16 had no events"}, {}},
        {"digital input 1 empty",
         inputs,
         {"    digital input 1 had no events", "    motion detect area 1 : 2 events",
          "    motion detect areas 2 to 16 had no events", "    alternate inputs 1 to 8 had no events",
          "Total events: 9"},
         {}},
        {"area 17 and input 9 count nothing",
         {motionLine(17), "20100512_134501.250z,TGL,AI:9,Fr:1"},
         {},
         {"Total events: 2", "Total events: 1"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> lines = reportLines(eventsOf(c.events));
        for (const std::string &line : c.present)
            EXPECT_TRUE(hasLine(lines, line)) << c.why << ": " << line;
        for (const std::string &line : c.absent)
            EXPECT_FALSE(hasLine(lines, line)) << c.why << ": " << line;
    }
}

// Of the four lines written by default, only the MD and DI events count toward the total of 2. The
// log begin and end EVENT lines show as first and last event.
TEST(EventStats, WholeReportTooltipAndFailures)
{
    TempDir dir;
    const Written w = writeAndRead(dir, recgen::Recording{});
    ASSERT_EQ(w.eventsRc, 0u);
    // The first and last events are quoted whole in the report.
    const std::string first = "20100512_134501.000z,BEG,EVENT,Fr:0,[2010-05-12 13:45:01] local(log started)";
    const std::string last = "20100512_144501.000z,END,EVENT,Fr:900,[2010-05-12 14:45:01] local(log ended)";
    // The report runs on the scanned text, not on the file.
    EXPECT_EQ(recordings::eventStatsReport(recordings::scanEvents(w.events.text)),
              "WH2 events file\n"
              "Camera name: Gate\n"
              "Total events: 2\n"
              "  First event: " +
                  first +
                  "\n"
                  "    motion detect area 3 : 1 event\n"
                  "    motion detect areas 1 2 4 5 6 7 8 9 10 11 12 13 14 15 16 had no events\n"
                  "    digital input 1 : 1 event\n"
                  "    digital inputs 2 to 8 had no events\n"
                  "    alternate inputs 1 to 8 had no events\n"
                  "  Last event: " +
                  last +
                  "\n"
                  "Closed: [2010-05-12 14:45:01]\n");
    // The tooltip takes its time from the last event's local time, and its type text from that
    // line.
    EXPECT_EQ(recordings::eventsTooltip(0, w.events, w.whe), " 2010-05-12 14:45:01 (last event) \n "
                                                             " END,EVENT (type of last event) \n"
                                                             "      2 total events\n"
                                                             "      1 MD\n"
                                                             "      1 DI\n");

    // Events only after the "Closed:" line: none are counted.
    recgen::Recording closedFirst;
    // The Closed line comes before the motion line, so nothing after it is counted.
    closedFirst.eventLines = {"Closed: [2010-05-12 14:45:01]", motionLine(3)};
    closedFirst.closeEvents = false;
    closedFirst.day = 13;
    const Written late = writeAndRead(dir, closedFirst);
    EXPECT_EQ(recordings::eventStatsReport(recordings::scanEvents(late.events.text)),
              "WH2 events file\nCamera name: Gate\nClosed: [2010-05-12 14:45:01]\n");
    EXPECT_EQ(recordings::eventsTooltip(0, late.events, late.whe), " no events were logged ");

    // Only the in-progress flag changes, and with it only the title row.
    recordings::EventsFile writing = w.events;
    writing.inProgress = true;
    EXPECT_EQ(recordings::eventStatsRows(0, writing, w.whe).front(), "WH2 events file  (event logging is in progress)");
    EXPECT_EQ(recordings::eventStatsRows(13, {}, "/r/e.whe"),
              (std::vector<std::string>{"rc= 13, Cannot access events stats data from '/r/e.whe'"}));
}

// Columns: row number, time, type text, mode, frame, note and timestamp. The log begin and end
// lines take no row number. The first row shows the full date, later rows on the same date show
// only the time, and a motion end adds its level to the mode.
TEST(EventLog, RowsAndColumns)
{
    TempDir dir;
    const Written w = writeAndRead(dir, recgen::Recording{});
    // The number is right-aligned to five places and the frame has a trailing blank.
    const std::vector<EventLogRow> expected = {
        {"     ", "2010-05-12 13:45:01", "", "  begin", "0 ", "log started", "20100512_134501.000z"},
        {"    1", "13:45:10", "MD:3,", " begin", "77 ", "", "20100512_134510.250z"},
        {"    2", "13:45:13", "MD:3,", " end: 42", "120 ", "", "20100512_134513.000z"},
        {"    3", "13:45:21", "DI:1,", " toggle", "300 ", "", "20100512_134521.000z"},
        {"    4", "14:45:01", "", "    end", "900 ", "log ended", "20100512_144501.000z"},
    };
    EXPECT_EQ(recordings::eventLogRows(0, w.events, w.whe), expected);

    // A new date shows in full; a line without a local time has none; the end of a log line
    // without a note of its own says " log".
    const std::vector<EventLogRow> dates = recordings::eventLogRows(
        0,
        eventsOf({"20100512_235959.000z,TGL,AI:2,[2010-05-12 23:59:59]", "20100513_000001.000z,END,MD:4",
                  "20100513_000002.000z,END,EVENT,[2010-05-13 00:00:02]"}),
        "x");
    // The middle line has no bracketed local time, so its time column is empty.
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_EQ(dates[0].eventTime, "2010-05-12 23:59:59");
    EXPECT_EQ(dates[1].eventTime, "");
    EXPECT_EQ(dates[1].mode, " end");
    EXPECT_EQ(dates[2].eventTime, "2010-05-13 00:00:02");
    EXPECT_EQ(dates[2].note, " log");
}

TEST(EventLog, NoEventsCapsAndFailures)
{
    // The single row shown when no events are found.
    const EventLogRow none{"", "No events detected", "", "", "", "", ""};
    // Lines after the Closed line are not scanned.
    recordings::EventsFile closedFirst = eventsOf({"Closed: [2010-05-12 14:45:01]", motionLine(3)});
    EXPECT_EQ(recordings::eventLogRows(0, closedFirst, "x"), std::vector<EventLogRow>{none});

    // Header lines of more than 6,144 characters in all end the scan.
    std::vector<std::string> longHeader(20, std::string(380, 'h'));
    longHeader.push_back(motionLine(3));
    EXPECT_EQ(recordings::eventLogRows(0, eventsOf(longHeader), "x"), std::vector<EventLogRow>{none});

    // 32,010 events give only 32,000 rows.
    std::vector<std::string> many(32010, motionLine(1));
    EXPECT_EQ(recordings::eventLogRows(0, eventsOf(many), "x").size(), 32000u);

    // On failure the no-events row comes first, then the error row.
    const std::vector<EventLogRow> failed = recordings::eventLogRows(2, {}, "/r/gone.whe");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0], none);
    EXPECT_EQ(failed[1].eventTime, "rc= 2, Cannot access events log data from '/r/gone.whe'");
}

} // namespace
