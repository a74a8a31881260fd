// The recording view windows on Qt's offscreen platform, over recordings written by the fixture
// writer: the rows of each kind, refresh, the fifth request of a kind, the event log's keys and
// the jumps that reach the CamWin's player, and a 10 MB events file read off the GUI thread.
#include "ui/views/view_menus.h"
#include "ui/views/views.h"

#include "config/preferences.h"
#include "platform/clock.h"
#include "recordings/record_folder.h"
#include "recordings/record_text.h"
#include "recordings/view_reports.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt/qt_support.h"
#include "tools/recgen/recgen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace ui;
using recordings::ViewKind;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;

// ---- Pure side ------------------------------------------------------------------------------

TEST(ViewMenus, TablesColumnsAndKinds)
{
    struct Row {
        ViewKind kind;
        uint16_t close, refresh;
        size_t items;
    };
    const Row rows[] = {{ViewKind::RecordingStats, 34066, 34096, 2},
                        {ViewKind::EventStats, 34322, 34352, 2},
                        {ViewKind::EventLog, 34578, 34608, 6}};
    for (const Row &r : rows) {
        const auto menu = viewMenu(r.kind);
        size_t items = 0;
        for (const MenuEntry &e : menu)
            items += e.type == EntryType::Item;
        EXPECT_EQ(items, r.items);
        EXPECT_STREQ(findEntry(menu, r.close)->text, "&Close");
        EXPECT_STREQ(findEntry(menu, r.refresh)->text, "&Refresh");
        EXPECT_EQ(viewCloseCommand(r.kind), r.close);
        EXPECT_EQ(viewKindOf(windowKindOf(r.kind)), r.kind);
    }
    const auto log = viewMenu(ViewKind::EventLog);
    EXPECT_STREQ(findEntry(log, 34611)->text, "&Jump to selected event\tENTER");
    EXPECT_STREQ(findEntry(log, 34612)->text, "&Previous event\tZ");
    EXPECT_STREQ(findEntry(log, 34613)->text, "&Next event\tX or SPACE");
    EXPECT_STREQ(findEntry(log, 34614)->text, "&Lastest/end frame");
    EXPECT_EQ(jumpOfCommand(34614), recordings::JumpHow::Last);
    EXPECT_FALSE(jumpOfCommand(34608));
    EXPECT_FALSE(viewKindOf(WindowKind::UpnpList));

    const auto columns = viewColumns(ViewKind::EventLog);
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_EQ(columns[2].align, ColumnAlign::Right);
    EXPECT_EQ(columns[7].align, ColumnAlign::Centre);
    for (size_t c = 0; c < columns.size(); ++c)
        EXPECT_EQ(columns[c].fitContent, c == 4 || c == 6 || c == 7) << c;
    EXPECT_STREQ(viewColumns(ViewKind::EventStats)[1].header, "Event stats");
}

// ---- The windows ----------------------------------------------------------------------------

// The CamWins as a desktop would keep them; no window of their own (views go on the default
// work area).
class Host final : public ViewHost {
public:
    std::vector<recordings::CamWinPlayback> camWinPlayback() override { return camWins; }
    void seekAsked(uint32_t camWin, uint32_t logIndex) override
    {
        asked.emplace_back(camWin, logIndex);
        if (auto *c = find(camWin))
            c->askingLog = static_cast<int>(logIndex);
    }
    void seekRequested(uint32_t camWin, uint64_t target) override
    {
        seeks.emplace_back(camWin, target);
        if (auto *c = find(camWin)) {
            c->seekPending = true;
            c->seekTarget = target;
        }
    }
    QWidget *camWinWindow(uint32_t) override { return nullptr; }

    recordings::CamWinPlayback *find(uint32_t camWin)
    {
        for (auto &c : camWins)
            if (c.number == camWin)
                return &c;
        return nullptr;
    }

    std::vector<recordings::CamWinPlayback> camWins;
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    std::vector<std::pair<uint32_t, uint64_t>> seeks;
};

uint64_t stampTime(const char *stamp)
{
    platform::CalendarTime c;
    std::sscanf(stamp, "%4hu%2hu%2hu_%2hu%2hu%2hu", &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second);
    uint64_t t = 0;
    EXPECT_TRUE(platform::calendarToFileTime(c, t)) << stamp;
    return t;
}

void key(QWidget *to, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QApplication::sendEvent(to, &press);
}

void wheel(QWidget *viewport, int delta)
{
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
}

class ViewsTest : public ::testing::Test {
protected:
    ViewsTest() { testing_support::qtApplication(); }
    ~ViewsTest() override { views.shutdown(); }

    // A recording (and its events file) below the record folder; its .whr path.
    std::string record(recgen::Recording r)
    {
        std::string path;
        EXPECT_EQ(recgen::writeRecording(dir.path() + "/rec", r, &path), 0u);
        return path;
    }
    std::string recordAt(uint32_t hour, const std::string &camera = "Gate")
    {
        recgen::Recording r;
        r.hour = hour;
        r.cameraName = camera;
        return record(r);
    }

    ViewWindow *window(ViewKind kind, uint32_t index) const { return views.window(windowKindOf(kind), index); }
    // Waits for the window's rows; false when they do not come.
    static bool filled(ViewWindow *w)
    {
        return testing_support::runUntil([w] { return !w->working() && w->rowCount() > 0; });
    }
    static std::vector<std::string> column(ViewWindow *w, int c)
    {
        std::vector<std::string> texts;
        for (int r = 0; r < w->rowCount(); ++r)
            texts.push_back(w->cellText(r, c).toStdString());
        return texts;
    }
    std::string lastTold() const { return prompt.asked().empty() ? "" : prompt.asked().back().text; }
    bool open(ViewKind kind, const std::string &path, const ViewSource &source = {})
    {
        switch (kind) {
        case ViewKind::RecordingStats:
            return views.OpenRecordingStats(path, source);
        case ViewKind::EventStats:
            return views.OpenEventStats(path, source);
        case ViewKind::EventLog:
            return views.OpenEventLog(path, source);
        }
        return false;
    }

    TempDir dir;
    WindowRecords records{4};
    ScriptedPrompt prompt;
    Host host;
    Views views{records, prompt, host};
};

TEST_F(ViewsTest, RecordingStatsShowTheHeaderAndRefreshReadsAgain)
{
    const std::string path = recordAt(13);
    ASSERT_TRUE(views.OpenRecordingStats(path, {"Demo", "Gate", 0}));
    ViewWindow *w = window(ViewKind::RecordingStats, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->objectName(), "wh2_recstatsA_parent");
    EXPECT_EQ(w->windowTitle(), "RSTATS-A  \"20100512_134501r.whr\"");
    EXPECT_EQ(w->statusText(), "Demo~Gate");
    EXPECT_EQ(w->list()->model()->headerData(1, Qt::Horizontal).toString(), "Recording stats");
    EXPECT_TRUE(records.find(WindowKind::RecordingStats, 0)->inUse);
    ASSERT_TRUE(filled(w));
    EXPECT_EQ(w->workingText(), "");

    recordings::RecordingHeader header;
    ASSERT_EQ(recordings::ReadRecordingHeader(path, header), 0u);
    EXPECT_EQ(column(w, 1), recordings::recordingStatsRows(0, header, path));
    EXPECT_EQ(column(w, 1).back(), "Recording file size:  0.1 MB");
    EXPECT_EQ(column(w, 1)[2], "Camera name: Gate");

    // The recorder rewrote the file: "&Refresh" shows the new header.
    recgen::Recording changed;
    changed.hour = 13;
    changed.cameraName = "Gate 2";
    changed.state = recgen::Recording::State::InProgress;
    record(changed);
    w->action(cmd::kRstatsRefresh)->trigger();
    EXPECT_TRUE(w->working());
    EXPECT_EQ(w->workingText(), "working ...");
    EXPECT_EQ(w->rowCount(), 0); // the old rows go before the new ones come
    ASSERT_TRUE(filled(w));
    EXPECT_EQ(column(w, 1)[0], "WH2 recording file  (recording is in progress)");
    EXPECT_EQ(column(w, 1)[2], "Camera name: Gate 2");
    EXPECT_EQ(column(w, 1).back(), "Current recording file size:  0.1 MB");

    // The same file asked for again (any letter case) is read again in the same window.
    std::string upper = path;
    upper.replace(upper.size() - 4, 4, ".WHR");
    ASSERT_TRUE(views.OpenRecordingStats(upper));
    EXPECT_FALSE(window(ViewKind::RecordingStats, 1));
    EXPECT_EQ(w->statusText(), ".~.");
    EXPECT_TRUE(filled(w));

    // A recording that is not there shows the failure row.
    ASSERT_TRUE(views.OpenRecordingStats(dir.file("missing.whr")));
    ViewWindow *b = window(ViewKind::RecordingStats, 1);
    ASSERT_TRUE(filled(b));
    EXPECT_EQ(column(b, 1), std::vector<std::string>{"rc= 2, Cannot access recording stats data from '" +
                                                     dir.file("missing.whr") + "'"});
}

TEST_F(ViewsTest, EventStatsCountTheEventsFileOfTheRecording)
{
    recgen::Recording r;
    r.eventLines = {recgen::eventLine(r, 1, "BEG,MD:1", 10), recgen::eventLine(r, 2, "BEG,MD:2", 20),
                    recgen::eventLine(r, 3, "BEG,MD:2", 30), recgen::eventLine(r, 4, "TGL,AI:8", 40)};
    const std::string path = record(r);
    ASSERT_TRUE(views.OpenEventStats(path, {"Demo", "Gate", 0}));
    ViewWindow *w = window(ViewKind::EventStats, 0);
    ASSERT_TRUE(filled(w));
    EXPECT_EQ(w->windowTitle(), "ESTATS-A  \"20100512_134501r.whe\"");
    const std::vector<std::string> rows = column(w, 1);
    const std::vector<std::string> expected = {"WH2 events file",
                                               "Camera name: Gate",
                                               "Total events: 4",
                                               "  First event: ",
                                               "    motion detect area 1 : 1 event",
                                               "    motion detect area 2 : 2 events",
                                               "    motion detect areas 3 to 16 had no events",
                                               "    digital inputs 1 to 8 had no events",
                                               "    alternate input 8 : 1 event",
                                               "    alternate inputs 1 2 3 4 5 6 7 had no events",
                                               "Closed: [2010-05-12 14:45:01]"};
    EXPECT_EQ(rows, expected);

    // Only event lines after the "Closed:" line: nothing counted, and the log says so.
    recgen::Recording late;
    late.hour = 15;
    late.eventLines = {"Closed: [2010-05-12 15:45:01]", recgen::eventLine(late, 5, "BEG,MD:4", 50)};
    late.closeEvents = false;
    const std::string latePath = record(late);
    ASSERT_TRUE(views.OpenEventLog(latePath));
    ViewWindow *log = window(ViewKind::EventLog, 0);
    ASSERT_TRUE(filled(log));
    EXPECT_EQ(column(log, 2), std::vector<std::string>{"No events detected"});

    // No events file: the failure row.
    recgen::Recording bare;
    bare.hour = 16;
    bare.writeEvents = false;
    const std::string barePath = record(bare);
    ASSERT_TRUE(views.OpenEventStats(barePath));
    ViewWindow *b = window(ViewKind::EventStats, 1);
    ASSERT_TRUE(filled(b));
    EXPECT_EQ(column(b, 1), std::vector<std::string>{"rc= 2, Cannot access events stats data from '" +
                                                     recordings::withLastCharacter(barePath, 'e') + "'"});
}

TEST_F(ViewsTest, FifthRequestOfAKindIsRefusedUntilOneCloses)
{
    std::vector<std::string> paths;
    for (uint32_t h = 0; h < 5; ++h)
        paths.push_back(recordAt(h));
    const std::pair<ViewKind, const char *> kinds[] = {
        {ViewKind::RecordingStats, "No recording view stats window is available.  Close an existing RSTAT-* window "
                                   "to make one available."},
        {ViewKind::EventStats,
         "No event stats view window is available.  Close an existing ESTAT-* window to make one available."},
        {ViewKind::EventLog,
         "No event log view window is available.  Close an existing ELOG-* window to make one available."},
    };
    for (const auto &[kind, text] : kinds) {
        for (size_t i = 0; i < 4; ++i)
            ASSERT_TRUE(open(kind, paths[i])) << static_cast<int>(kind) << " " << i;
        const size_t told = prompt.asked().size();
        EXPECT_FALSE(open(kind, paths[4]));
        ASSERT_EQ(prompt.asked().size(), told + 1);
        EXPECT_EQ(lastTold(), text);
        EXPECT_EQ(prompt.asked().back().caption, platform::kCaption);
        EXPECT_EQ(prompt.asked().back().icon, platform::Icon::Information);
        // A file already shown still gets its window.
        EXPECT_TRUE(open(kind, paths[2]));
        EXPECT_EQ(prompt.asked().size(), told + 1);

        // The close box of window B frees it; the fifth file goes there.
        ViewWindow *b = window(kind, 1);
        b->close();
        EXPECT_FALSE(b->isVisible());
        EXPECT_FALSE(records.find(windowKindOf(kind), 1)->inUse);
        EXPECT_TRUE(open(kind, paths[4]));
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(b->windowTitle().contains(QString::fromStdString(paths[4].substr(paths[4].rfind('/') + 1, 17))));
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(filled(window(kind, i)));

        // A closed window asked for its own file again is in use again: it is not taken for
        // another file while it shows this one.
        window(kind, 2)->close();
        EXPECT_TRUE(open(kind, paths[2]));
        EXPECT_TRUE(window(kind, 2)->isVisible());
        EXPECT_FALSE(open(kind, paths[1]));
        EXPECT_EQ(lastTold(), text);
        EXPECT_TRUE(records.find(windowKindOf(kind), 2)->inUse);
    }
}

TEST_F(ViewsTest, EventLogRowsPlacementAndKeys)
{
    recgen::Recording r;
    for (uint32_t i = 0; i < 20; ++i)
        r.eventLines.push_back(recgen::eventLine(r, 10 + i, "BEG,MD:" + std::to_string(i % 16 + 1), 100 + i));
    r.eventLines.push_back(recgen::eventLine(r, 40, "END,MD:1,{42%}", 200) + " local(gate opened)");
    const std::string path = record(r);
    ASSERT_TRUE(views.OpenEventLog(path));
    ViewWindow *w = window(ViewKind::EventLog, 0);
    ASSERT_TRUE(filled(w));
    ASSERT_EQ(w->rowCount(), 21);
    EXPECT_EQ(w->selectedRow(), -1);
    // Columns as the data side makes them.
    EXPECT_EQ(w->cellText(0, 1), "     "); // "%5.u" writes no digit for 0
    EXPECT_EQ(w->cellText(1, 1), "    1");
    EXPECT_EQ(w->cellText(0, 2), "2010-05-12 13:45:11");
    EXPECT_EQ(w->cellText(1, 2), "13:45:12"); // same date as the row before: the time alone
    EXPECT_EQ(w->cellText(0, 3), "MD:1,");
    EXPECT_EQ(w->cellText(20, 4), " end: 42");
    EXPECT_EQ(w->cellText(20, 5), "200 ");
    EXPECT_EQ(w->cellText(20, 6), "gate opened");
    EXPECT_EQ(w->cellText(0, 7), "20100512_134511.500z");
    EXPECT_EQ(w->list()->model()->headerData(7, Qt::Horizontal).toString(), "Timestamp [Z]");
    EXPECT_EQ(w->list()->model()->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(w->list()->columnWidth(2), 146);

    // No CamWin asked: the default work area; the tree pane on the left (mode 0).
    const recordings::ViewRect placed = recordings::viewPlacement(ViewKind::EventLog, 0, {0, 0, 1024, 600}, 460, 0);
    EXPECT_EQ(w->geometry().size(), QSize(placed.width, placed.height));
    EXPECT_EQ(w->pos(), QPoint(placed.x, placed.y));

    QTreeView *list = w->list();
    key(list, Qt::Key_Tab);
    EXPECT_EQ(w->selectedRow(), 0);
    key(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(w->selectedRow(), 20); // before the first: the last
    key(list, Qt::Key_Tab);
    EXPECT_EQ(w->selectedRow(), 0); // after the last: the first
    wheel(list->viewport(), -120);
    EXPECT_EQ(w->selectedRow(), 1);
    wheel(list->viewport(), -60); // half a step: not yet
    EXPECT_EQ(w->selectedRow(), 1);
    wheel(list->viewport(), -60);
    EXPECT_EQ(w->selectedRow(), 2);
    wheel(list->viewport(), 240);
    EXPECT_EQ(w->selectedRow(), 0);

    // "x" twelve times a second at 6 events per second moves six rows; the jumps are refused
    // (no CamWin plays the recording) after the selection moved.
    ASSERT_EQ(config::preferences().maxEventLogEps, 6u);
    uint64_t now = 10000;
    views.setClock([&now] { return now; });
    for (int press = 0; press < 12; ++press, now += 83)
        key(list, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    EXPECT_EQ(w->selectedRow(), 6);
    EXPECT_EQ(lastTold(), recordings::kJumpNoCamWinText);
    const size_t told = prompt.asked().size();
    // Capital letters halve the interval (83 ms); the two directions keep their own times.
    now += 200;
    key(list, Qt::Key_Z, Qt::ShiftModifier, QStringLiteral("Z"));
    now += 90;
    key(list, Qt::Key_Z, Qt::ShiftModifier, QStringLiteral("Z"));
    key(list, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(w->selectedRow(), 5);
    EXPECT_EQ(prompt.asked().size(), told + 3);

    // A refresh with more than one row selects the last one.
    w->action(cmd::kElogRefresh)->trigger();
    ASSERT_TRUE(filled(w));
    EXPECT_EQ(w->selectedRow(), 20);
}

TEST_F(ViewsTest, EventLogJumpsReachThePlayingCamWin)
{
    recgen::Recording r;
    const std::string path = record(r);
    const std::string other = recordAt(20);
    host.camWins = {{1, true, other}, {2, true, path}, {3, false, ""}};
    ASSERT_TRUE(views.OpenEventLog(path));
    ViewWindow *w = window(ViewKind::EventLog, 0);
    ASSERT_TRUE(filled(w));
    ASSERT_EQ(w->rowCount(), 5);
    EXPECT_EQ(w->logState().camWin, 2u);

    // ENTER without a selected row: the notice, nothing sent.
    key(w->list(), Qt::Key_Return);
    EXPECT_EQ(lastTold(), recordings::kJumpNoRowText);
    EXPECT_TRUE(host.seeks.empty());

    // The selected row's UTC time goes to CamWin 2, which remembers log A.
    w->selectRow(1);
    key(w->list(), Qt::Key_Return);
    ASSERT_EQ(host.seeks.size(), 1u);
    EXPECT_EQ(host.seeks[0], std::make_pair(2u, stampTime("20100512_134510")));
    EXPECT_EQ(host.asked.front(), std::make_pair(2u, 0u));

    // Still pending: "&Next event" moves the selection (past the end row) but not the target.
    EXPECT_EQ(views.jump(0, recordings::JumpHow::Next), 87u);
    EXPECT_EQ(w->selectedRow(), 3);
    EXPECT_EQ(host.seeks.size(), 1u);

    // The player took it: "&Lastest/end frame" aims past every recording, in 2037.
    host.find(2)->seekPending = false;
    w->action(cmd::kElogLast)->trigger();
    EXPECT_EQ(w->selectedRow(), 4);
    ASSERT_EQ(host.seeks.size(), 2u);
    EXPECT_EQ(host.seeks[1].second, stampTime("20370512_144501"));

    // The CamWin menu's items: the recording CamWin 1 plays; CamWin 3 plays none.
    ASSERT_TRUE(views.openForCamWin(WindowKind::EventStats, 1, {"Demo", "Yard", 1}));
    ViewWindow *stats = window(ViewKind::EventStats, 0);
    EXPECT_EQ(stats->windowTitle(), "ESTATS-A  \"20100512_204501r.whe\"");
    EXPECT_TRUE(filled(stats));
    EXPECT_FALSE(views.openForCamWin(WindowKind::EventLog, 3));
    EXPECT_EQ(lastTold(), "No active recording is currently available for CamWin 3");

    // A log whose recording no CamWin plays refuses with its notice, after moving the selection.
    host.camWins.clear();
    ASSERT_TRUE(views.OpenEventLog(other));
    ViewWindow *b = window(ViewKind::EventLog, 1);
    ASSERT_TRUE(filled(b));
    key(b->list(), Qt::Key_Return);
    EXPECT_EQ(lastTold(), recordings::kJumpNoCamWinNoRowText);
    EXPECT_EQ(views.jump(1, recordings::JumpHow::First), 87u);
    EXPECT_EQ(b->selectedRow(), 0);
    EXPECT_EQ(lastTold(), recordings::kJumpNoCamWinText);
    EXPECT_EQ(host.seeks.size(), 2u);
}

// Holds every read on the reader threads until letGo (or the end of the test), as a slow disk
// or a huge file would.
class ReadHold {
public:
    explicit ReadHold(Views &views) : m_views(views), m_state(std::make_shared<State>())
    {
        m_views.setReadGate([state = m_state](const ViewRequest &) {
            std::unique_lock lock(state->mutex);
            ++state->held;
            state->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
        });
    }
    ~ReadHold()
    {
        letGo();
        m_views.setReadGate({});
    }
    void letGo()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->cv.notify_all();
    }
    int held() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->held;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        int held = 0;
    };
    Views &m_views;
    std::shared_ptr<State> m_state;
};

// A read that is held (a slow disk, a huge file) never holds the GUI thread: the window shows
// its working state, the GUI keeps running, and the rows come when the read ends.
TEST_F(ViewsTest, HugeEventsFileIsReadOffTheGuiThread)
{
    recgen::Recording r;
    r.writeEvents = false;
    const std::string path = record(r);
    const std::string events = recordings::withLastCharacter(path, 'e');
    std::string text = "WH2 events file\r\n";
    const std::string line = recgen::eventLine(r, 5, "BEG,MD:7", 1234) + " local(a long enough note)\r\n";
    while (text.size() + line.size() <= recordings::kEventsCap)
        text += line;
    text.resize(recordings::kEventsCap, '\n');
    ASSERT_EQ(recgen::writeSparseFile(events, text, text.size()), 0u);

    ReadHold hold(views);
    ASSERT_TRUE(views.OpenEventLog(path));
    ViewWindow *w = window(ViewKind::EventLog, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->working());
    EXPECT_EQ(w->workingText(), "working ...");
    ASSERT_TRUE(testing_support::runUntil([&] { return hold.held() == 1; }));
    // The GUI thread runs on while the read is held.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(testing_support::runUntil([&] { return ticked; }));
    EXPECT_TRUE(w->working());
    EXPECT_EQ(w->rowCount(), 0);

    // A window closed while its read waits gets nothing from it: ESTATS-A is closed, ESTATS-B
    // read after it on the same reader thread.
    ASSERT_TRUE(views.OpenEventStats(path));
    ASSERT_TRUE(views.OpenEventStats(recordAt(2)));
    ViewWindow *stats = window(ViewKind::EventStats, 0);
    stats->close();

    hold.letGo();
    ASSERT_TRUE(filled(w));
    EXPECT_EQ(w->rowCount(), static_cast<int>(recordings::kEventLogRows));
    EXPECT_EQ(w->cellText(31999, 1), "31999");
    EXPECT_EQ(w->cellText(31999, 6), "a long enough note");
    EXPECT_EQ(w->workingText(), "");
    ASSERT_TRUE(filled(window(ViewKind::EventStats, 1)));
    EXPECT_EQ(stats->rowCount(), 0);
    EXPECT_FALSE(stats->isVisible());
}

} // namespace
