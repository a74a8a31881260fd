/*
 * Tests of the recording views. Each view kind has four window slots, and a file is given the slot
 * already showing it or the first free slot that has its list. The tests also cover window titles,
 * short names, status text and screen placement. JumpToEvent moves the event log's selection and
 * asks the CamWin that plays the matching recording to seek to the selected row's time.
 * JumpKeyGate limits repeated jump keys to an interval derived from the events-per-second rate.
 * The Jump fixture builds its rows from recgen's default recording, and its tests change log and
 * camWins from step to step, so each step depends on the state the one before left behind.
 */
#include "recordings/event_view.h"

#include "platform/clock.h"
#include "tools/recgen/recgen.h"
#include "tests/support/file_times.h"

#include <gtest/gtest.h>

namespace {

using recordings::CamWinPlayback;
using recordings::EventLogState;
using recordings::JumpHow;
using recordings::ViewKind;
using recordings::ViewSlot;

using testing_support::utcFileTime;

TEST(ViewWindows, AFileFindsItsWindowOrAFreeOne)
{
    // Value-initialised slots are all free.
    std::array<ViewSlot, 4> slots{};
    const char *files[] = {"/r/a.whr", "/r/b.whr", "/r/c.whr", "/r/d.whr"};
    for (int i = 0; i < 4; ++i) {
        // With every slot free, the files take slots 0 to 3 in order and none is reported as
        // already shown.
        const recordings::ViewTake take = recordings::takeViewWindow(ViewKind::RecordingStats, slots, files[i]);
        EXPECT_EQ(take.index, i);
        EXPECT_FALSE(take.alreadyShown);
    }
    // A second request for a file shown re-reads it in its window (names compare ignoring case).
    const recordings::ViewTake again = recordings::takeViewWindow(ViewKind::RecordingStats, slots, "/R/C.WHR");
    EXPECT_EQ(again.index, 2);
    EXPECT_TRUE(again.alreadyShown);
    // A fifth file: no window.
    const recordings::ViewTake fifth = recordings::takeViewWindow(ViewKind::RecordingStats, slots, "/r/e.whr");
    EXPECT_EQ(fifth.index, -1);
    EXPECT_EQ(fifth.message, "No recording view stats window is available.  Close an existing RSTAT-* window to "
                             "make one available.");
    // Closing B frees it; a window without its list is never taken.
    slots[1].inUse = false;
    slots[1].path.clear();
    // Slot 0 is freed too but also loses its list, so the free slot chosen is 1 even though 0
    // comes first.
    slots[0].inUse = false;
    slots[0].path.clear();
    slots[0].hasList = false;
    EXPECT_EQ(recordings::takeViewWindow(ViewKind::RecordingStats, slots, "/r/e.whr").index, 1);

    // The event log finds its window by file and CamWin.
    std::array<ViewSlot, 4> logs{};
    // An event log window in use on a.whe for CamWin 3.
    logs[0] = {true, true, true, "/r/a.whe", false, 3};
    EXPECT_EQ(recordings::takeViewWindow(ViewKind::EventLog, logs, "/r/a.whe", 3).index, 0);
    // The same file for a different CamWin is no match, so the next free slot, 1, is taken.
    EXPECT_EQ(recordings::takeViewWindow(ViewKind::EventLog, logs, "/r/a.whe", 5).index, 1);
    for (auto &s : logs)
        s.inUse = true;
    EXPECT_EQ(recordings::takeViewWindow(ViewKind::EventLog, logs, "/r/z.whe").message,
              "No event log view window is available.  Close an existing ELOG-* window to make one available.");
    EXPECT_EQ(recordings::takeViewWindow(ViewKind::EventStats, logs, "/r/z.whe").message,
              "No event stats view window is available.  Close an existing ESTAT-* window to make one available.");

    // The title is the kind's prefix, the slot letter (index 0 gives A), two spaces, and only the
    // file name, in quotes.
    EXPECT_EQ(recordings::viewTitle(ViewKind::RecordingStats, 0, "/rec/2010/05/12/20100512_134501r.whr"),
              "RSTATS-A  \"20100512_134501r.whr\"");
    EXPECT_EQ(recordings::viewTitle(ViewKind::EventLog, 3, "x.whe"), "ELOG-D  \"x.whe\"");
    // The short name is the kind's letter and the slot letter: index 1 gives B.
    EXPECT_EQ(recordings::viewShortName(ViewKind::EventStats, 1), "E-B");
    EXPECT_EQ(recordings::viewStatusText("Front", "Gate"), "Front~Gate");
    // An empty part makes both parts ".~.".
    EXPECT_EQ(recordings::viewStatusText("", "Gate"), ".~.");
    // 66 + 1 + 66 is 133 characters, too long, so the placeholder is used; 66 + 1 + 65 is exactly
    // 132 and is kept.
    EXPECT_EQ(recordings::viewStatusText(std::string(66, 'g'), std::string(66, 'c')), ".~.");
    EXPECT_EQ(recordings::viewStatusText(std::string(66, 'g'), std::string(65, 'c')).size(), 132u);
}

TEST(ViewWindows, Placement)
{
    // The area used when there is no monitor: 1024 x 600.
    const recordings::ViewRect fallback{0, 0, 1024, 600};
    const recordings::ViewRect screen{0, 0, 1920, 1080};
    struct Case {
        const char *why;
        ViewKind kind;
        size_t index;
        recordings::ViewRect area;
        int width;
        uint32_t mode;
        recordings::ViewRect result;
    } cases[] = {
        {"statistics, layout 0: right edge", ViewKind::RecordingStats, 0, screen, 600, 0, {1224, 108, 600, 928}},
        {"event stats, layout 1: left edge, window B", ViewKind::EventStats, 1, screen, 600, 1, {192, 348, 600, 512}},
        {"event log, centred and further right and lower", ViewKind::EventLog, 0, screen, 800, 2, {624, 294, 800, 608}},
        {"no monitor: 1024 x 600, width cut to fit",
         ViewKind::RecordingStats,
         3,
         fallback,
         2000,
         0,
         {132, 144, 960, 568}},
        {"layout 1 does not fit", ViewKind::EventLog, 0, fallback, 900, 1, {36, 158, 900, 400}},
    };
    // Each case gives kind, slot index, work area, requested width and layout mode, and expects x,
    // y, width and height; in the fallback case the 2000-pixel request is cut to 960 so it fits
    // the 1024-pixel area.
    for (const Case &c : cases)
        EXPECT_EQ(recordings::viewPlacement(c.kind, c.index, c.area, c.width, c.mode), c.result) << c.why;
}

// An event log on the fixture's events file, and CamWins around it.
class Jump : public testing::Test {
protected:
    Jump()
    {
        recordings::EventsFile file;
        // The events text of recgen's default recording, turned into rows for the log of the
        // matching .whe path.
        file.text = recgen::eventsText(recgen::Recording{});
        log.path = "/rec/2010/05/12/20100512_134501r.whe";
        log.rows = recordings::eventLogRows(0, file, log.path);
        // Each entry is a CamWin number, whether it is in use, and the recording it plays; CamWins
        // 3 and 4 both play the log's recording, 3 with different case.
        camWins = {{1, true, "/rec/other.whr"},
                   {2, false, ""},
                   {3, true, "/REC/2010/05/12/20100512_134501R.WHR"},
                   {4, true, "/rec/2010/05/12/20100512_134501r.whr"}};
    }

    EventLogState log;
    std::vector<CamWinPlayback> camWins;
};

TEST_F(Jump, MovesTheSelectionAndSetsTheSeekTarget)
{
    // Rows: 0 log begin, 1 motion begin, 2 motion end, 3 input toggle, 4 log end.
    struct Step {
        const char *why;
        JumpHow how;
        int selected; // after the move
        uint64_t target;
    } steps[] = {
        {"no selection: next takes the first row", JumpHow::Next, 0, utcFileTime(2010, 5, 12, 13, 45, 1)},
        {"next", JumpHow::Next, 1, utcFileTime(2010, 5, 12, 13, 45, 10)},
        {"next skips a motion end", JumpHow::Next, 3, utcFileTime(2010, 5, 12, 13, 45, 21)},
        {"next stops at the last row even when it ends something", JumpHow::Next, 4,
         utcFileTime(2010, 5, 12, 14, 45, 1)},
        {"next at the last row stays", JumpHow::Next, 4, utcFileTime(2010, 5, 12, 14, 45, 1)},
        {"previous", JumpHow::Previous, 3, utcFileTime(2010, 5, 12, 13, 45, 21)},
        {"first", JumpHow::First, 0, utcFileTime(2010, 5, 12, 13, 45, 1)},
        {"previous at the first row stays", JumpHow::Previous, 0, utcFileTime(2010, 5, 12, 13, 45, 1)},
        {"the selected row", JumpHow::Selected, 0, utcFileTime(2010, 5, 12, 13, 45, 1)},
        {"last: the same moment in 2037, past every recording", JumpHow::Last, 4, utcFileTime(2037, 5, 12, 14, 45, 1)},
    };
    // The steps run in order on the same log, each starting from the selection the previous one
    // left.
    for (const Step &s : steps) {
        const recordings::JumpResult r = recordings::JumpToEvent(log, camWins, s.how);
        EXPECT_EQ(r.rc, 0u) << s.why;
        EXPECT_EQ(r.message, "") << s.why;
        EXPECT_EQ(log.selected, s.selected) << s.why;
        // CamWin 3 is chosen over 4 because it has the lower number, and the path comparison
        // ignores case.
        EXPECT_EQ(log.camWin, 3u) << "the lowest-numbered CamWin playing the recording (case ignored)";
        EXPECT_TRUE(camWins[2].seekPending) << s.why;
        EXPECT_EQ(camWins[2].seekTarget, s.target) << s.why;
        EXPECT_EQ(camWins[2].askingLog, 0) << s.why;
        camWins[2].seekPending = false; // the player takes the request
    }
    // CamWin 4 never gets a seek, because only the associated CamWin does.
    EXPECT_FALSE(camWins[3].seekPending);
}

TEST_F(Jump, RefusalsAndThe2037Target)
{
    // No row selected (an empty list), with and without a CamWin.
    EventLogState empty = log;
    empty.rows.clear();
    recordings::JumpResult r = recordings::JumpToEvent(empty, camWins, JumpHow::Selected);
    // 87 is the code for a refused jump; the message tells which part is missing.
    EXPECT_EQ(r.rc, 87u);
    EXPECT_EQ(r.message, recordings::kJumpNoRowText);
    std::vector<CamWinPlayback> nobody = {{1, true, "/rec/other.whr"}};
    r = recordings::JumpToEvent(empty, nobody, JumpHow::Selected);
    EXPECT_EQ(r.message, recordings::kJumpNoCamWinNoRowText);

    // A row selected but no CamWin plays the recording.
    log.selected = 1;
    r = recordings::JumpToEvent(log, nobody, JumpHow::Selected);
    EXPECT_EQ(r.rc, 87u);
    EXPECT_EQ(r.message, recordings::kJumpNoCamWinText);

    // A seek still pending: the selection moves, the target stays.
    camWins[2].seekPending = true;
    camWins[2].seekTarget = 12345;
    r = recordings::JumpToEvent(log, camWins, JumpHow::Next);
    EXPECT_EQ(r.rc, 87u);
    EXPECT_EQ(r.message, "");
    // The selection still moves, from row 1 past the motion end to row 3, though the jump reports
    // 87 with no message.
    EXPECT_EQ(log.selected, 3);
    EXPECT_EQ(camWins[2].seekTarget, 12345u);
    camWins[2].seekPending = false;

    // The associated CamWin stays while it plays the recording; once it stops, the lowest one that does.
    log.camWin = 4;
    // A CamWin set as associated stays so while it plays the recording, even though 3 has a lower
    // number.
    EXPECT_EQ(recordings::associatedCamWin(log, camWins), 4u);
    camWins[3].inUse = false;
    EXPECT_EQ(recordings::associatedCamWin(log, camWins), 3u);

    // A path too short to name a recording: 88.
    EventLogState shortPath = log;
    // This path is too short to name a recording, which gives a different code, 88.
    shortPath.path = "/r/x.whe";
    EXPECT_EQ(recordings::JumpToEvent(shortPath, camWins, JumpHow::First).rc, 88u);

    // Time stamps that are no date: the "No events detected" row, a short one, a bad month.
    for (const char *stamp : {"", "20100512_1345", "20101312_134501.000z", "19100512_134501"}) {
        EventLogState bad = log;
        bad.rows = {recordings::EventLogRow{"", "", "", "", "", "", stamp}};
        bad.selected = 0;
        // A stamp that gives no date is refused with 87, and no seek is posted.
        EXPECT_EQ(recordings::JumpToEvent(bad, camWins, JumpHow::Selected).rc, 87u) << stamp;
        EXPECT_FALSE(camWins[2].seekPending) << stamp;
    }

    // The end of a recording made on 29 February: 2037 has no such day, the end is still the end.
    EventLogState leap = log;
    leap.rows = {recordings::EventLogRow{"", "", "", "", "", "", "20120229_120000.000z"}};
    EXPECT_EQ(recordings::JumpToEvent(leap, camWins, JumpHow::Last).rc, 0u);
    // 29 February has no counterpart in 2037, so the target becomes 28 February at the same time.
    EXPECT_EQ(camWins[2].seekTarget, utcFileTime(2037, 2, 28, 12, 0, 0));
}

TEST(JumpKeys, RepeatedPressesAreHeldToTheEventRate)
{
    struct Case {
        const char *why;
        uint32_t eps;
        bool fast;
        int allowed; // of 12 presses in one second, each direction
    } cases[] = {
        {"12 presses a second at 6 per second", 6, false, 6},
        {"Shift or the capital letter: twice as fast", 6, true, 12},
        {"never faster than one per 33 ms", 30, true, 12},
        {"one per second", 1, false, 1},
    };
    for (const Case &c : cases) {
        recordings::JumpKeyGate gate;
        int next = 0, previous = 0;
        for (int i = 0; i < 12; ++i) {
            // Twelve presses spaced 1000/12 ms apart (0, 83, 166, 250, ... 916 ms after 5000) make
            // up one second.
            const uint64_t now = 5000 + static_cast<uint64_t>(i) * 1000 / 12;
            // allow returns a bool, counted as 0 or 1; the next and previous keys have separate
            // limits.
            next += gate.allow(true, c.fast, c.eps, now);
            previous += gate.allow(false, c.fast, c.eps, now);
        }
        EXPECT_EQ(next, c.allowed) << c.why;
        EXPECT_EQ(previous, c.allowed) << c.why << " (previous and next apart)";
    }
    // 1000 / 6 gives 166 ms with integer division, which allows the presses at 0, 166, 333, 500,
    // 666 and 833 ms: six of them. At eps 1 the interval is 1000 ms, so only the first press
    // passes.
    EXPECT_EQ(recordings::jumpRepeatIntervalMs(6, false), 166u);
    // The fast interval at 30 events per second is held to 33 ms, shorter than the 83 ms between
    // presses, so all 12 pass.
    EXPECT_EQ(recordings::jumpRepeatIntervalMs(30, true), 33u);

    // Moving forward from row 4 of 5 wraps round to row 0.
    EXPECT_EQ(recordings::tabRow(4, 5, false), 0);
    // With the flag set the move goes backwards, so row 0 wraps round to row 4.
    EXPECT_EQ(recordings::tabRow(0, 5, true), 4);
    // With no selection (-1), a forward move lands on row 0.
    EXPECT_EQ(recordings::tabRow(-1, 5, false), 0);
    EXPECT_EQ(recordings::tabRow(2, 5, false), 3);
    // An empty list gives -1.
    EXPECT_EQ(recordings::tabRow(0, 0, false), -1);
}

} // namespace
