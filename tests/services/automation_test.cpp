// Macros at work: the process-macro thread against the simulator's macro endpoint, its log
// lines and results, the menu's running marker and its questions, and the housekeeping tick
// (schedules, expunge start, beep hold-off, keep-awake) on a clock the test sets.
#include "services/automation.h"

#include "tests/services/services_support.h"

#include "camera/camera_record.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/utf.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using camsim::CamSim;
using services::Automation;

namespace {

// kFileTimePerSecond units in a second; a minute is derived from it.
constexpr uint64_t kSecond = platform::kFileTimePerSecond;
constexpr uint64_t kMinute = 60 * kSecond;

// A local wall-clock time as the tick reads it.
uint64_t at(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second = 0)
{
    // Year and month are fixed, so day picks a date in March 2024. If the conversion fails the
    // case fails and the time is 0.
    platform::CalendarTime c;
    c.year = 2024;
    c.month = 3;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    uint64_t t = 0;
    EXPECT_TRUE(platform::calendarToFileTime(c, t));
    return t;
}

// Reports 25 CamWins, which is why 0 and 26 are out of range below. The test sets schedulable
// CamWins, the closing CamWin and templates, and counts expunge starts and keep-awake calls.
class Host final : public services::AutomationHost {
public:
    uint32_t camWinCount() const override { return 25; }
    const config::TemplateRecord *templateOf(uint32_t camWin) const override
    {
        std::lock_guard lock(m_mutex);
        const auto it = templates.find(camWin);
        return it == templates.end() ? nullptr : it->second;
    }
    bool schedulable(uint32_t camWin) const override { return running.count(camWin) != 0; }
    // 0 means no CamWin is closing, since valid CamWins start at 1.
    bool closing(uint32_t camWin) const override { return closingWin.load() == camWin; }
    void startExpunge() override { ++expunges; }
    void keepAwake() override { ++awake; }

    mutable std::mutex m_mutex;
    std::map<uint32_t, const config::TemplateRecord *> templates;
    std::set<uint32_t> running;
    // Atomic because the test thread sets it while the macro thread reads it through closing().
    std::atomic<uint32_t> closingWin{0};
    int expunges = 0;
    int awake = 0;
};

// Requests that only record what a macro sent, and may hold a macro until the test lets go.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;
    bool hold = false;
    // Returned for every request, so a test can make each request fail with a chosen code, such as
    // 10061.
    uint32_t result = 0;

    // The POST body is copied by its length, so it need not end in a zero.
    services::MacroRequests requests()
    {
        return {[this](uint32_t camWin, const char *path) { return note(camWin, std::string("GET ") + path); },
                [this](uint32_t camWin, const char *path, const char *body, uint32_t length) {
                    return note(camWin, std::string("POST ") + path + " [" + std::string(body, length) + "]");
                }};
    }
    // Records "camWin METHOD path" and wakes anyone waiting. While hold is set it then blocks, for
    // at most 10 seconds, so a held macro cannot stall the test forever.
    uint32_t note(uint32_t camWin, const std::string &what)
    {
        std::unique_lock lock(mutex);
        sent.push_back(std::to_string(camWin) + " " + what);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return !hold; });
        return result;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Returns the requests and clears them, so each check sees only what came since the last one.
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
};

// The settings rooted at the temp folder and the template item "cam" make the macro folder
// m_macros, which the expected log lines quote. CamWin 3 has that template.
class AutomationTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_macros = m_dir.path() + "/macros/cam/";
        std::filesystem::create_directories(m_macros);
        m_template.items = {{"Camera name", "Door"}, {"Macros folder", "cam"}};
        m_host.templates[3] = &m_template;
    }

    void write(const std::string &name, const std::string &text)
    {
        testing_support::writeFileOrDie(m_macros + name, text);
    }

    // Members are built in declaration order, so the temp folder exists before the settings that
    // point into it.
    testing_support::TempDir m_dir;
    services_test::ScopedSettings m_settings{m_dir.path()};
    // Collects the log lines that takeLogLines() returns.
    services_test::RecordingQueue m_queue;
    std::string m_macros;
    config::TemplateRecord m_template;
    Host m_host;
    Recorder m_recorder;
};

// ---- the process-macro thread against a camera ---------------------------------------------

class MacroOnCamera : public AutomationTest {
protected:
    // Starts the camera simulator with digest authentication and adds the connection items to
    // CamWin 3's template. Without a Recorder, requests really go to the simulator.
    void SetUp() override
    {
        AutomationTest::SetUp();
        camsim::Options o;
        o.auth = camsim::Auth::Digest;
        m_cam = std::make_unique<CamSim>(o);
        ASSERT_EQ(m_cam->start(), 0u);
        m_template.items.insert(m_template.items.end(), {{"Camera IP addr", "127.0.0.1"},
                                                         {"Port", std::to_string(m_cam->port())},
                                                         {"Authentication", ""},
                                                         {"User name", "admin"},
                                                         {"Password", "secret"}});
        // The camera record table is global, so TearDown clears this pointer to the fixture's
        // template.
        camera::cameraRecords().record(3)->templateRecord = &m_template;
    }
    void TearDown() override { camera::cameraRecords().record(3)->templateRecord = nullptr; }

    std::unique_ptr<CamSim> m_cam;
};

// A "#" line and an unknown line are skipped, a lowercase "post" with blanks around it works like
// POST, and "end" stops the macro before its last line.
TEST_F(MacroOnCamera, RunsItsLinesInOrderUntilEnd)
{
    // POST with "?" and with a space send the same request.
    const std::string macro = "# pan then set\n"
                              "GET /macro/pan?speed=2\n"
                              "POST /macro/set?a=1&b=2\n"
                              "  post /macro/set a=1&b=2  \n"
                              "unknown line\n"
                              "end\n"
                              "GET /macro/never\n";
    // Schedule entry 1, "pan.bat", runs pan.txt.
    write("pan.txt", macro);
    // The same file in UTF-16 with its byte-order mark runs the same way.
    write("wide.txt", "\xff\xfe" + platform::utf16ToLeBytes(platform::utf8ToUtf16(macro)));
    // Entry 1 picks pan.txt and entry 2 picks the UTF-16 copy, so each file sends the same three
    // requests.
    write("sch_list.txt", "07:30=pan.bat\n08:00=wide.txt\n");
    Automation automation(m_host);
    ASSERT_EQ(automation.loadSchedule(3), 0u);
    // The 1 and 2 here are the schedule entries loaded above.
    EXPECT_EQ(automation.processMacro(3, 1), 0u);
    EXPECT_EQ(automation.processMacro(3, 2), 0u);

    // A POST whose query follows "?" and one whose body follows a space both reach the camera as
    // this request.
    const CamSim::MacroRequest get{"GET", "/macro/pan?speed=2", ""};
    const CamSim::MacroRequest post{"POST", "/macro/set", "a=1&b=2"};
    EXPECT_EQ(m_cam->macroLog(), (std::vector<CamSim::MacroRequest>{get, post, post, get, post, post}));
    // Skipped lines are not logged.
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

// The first failing request ends its macro and logs the line, the file, the row and the source.
// The source is a menu id or a sch_list entry.
TEST_F(MacroOnCamera, FailingRequestEndsTheMacroWithItsLine)
{
    // 263 characters, so the log line keeps its first 200 and adds "...".
    const std::string longLine = "GET /nothere/" + std::string(250, 'q');
    write("1first.txt", "GET /macro/ok\nPOST /notamacro x=1\nGET /macro/after\n");
    // The two blank lines count as rows, so the failing line is row 3.
    write("2second.txt", "\n\n" + longLine + "\n");
    write("sch_list.txt", "09:00=2second.txt\n");
    Automation automation(m_host);
    ASSERT_EQ(automation.loadSchedule(3), 0u);
    testing_support::ScriptedPrompt prompt;
    // Menu slot 1 runs 1first.txt on the macro thread; waitForMacros waits for it to end.
    ASSERT_EQ(automation.runMenuMacro(3, 1, prompt), 0u);
    ASSERT_EQ(automation.waitForMacros(20000), 0u);
    EXPECT_EQ(automation.runningMarker(3), 0u);
    // Any other path is the camera's stream: more than a GET can hold (603). A POST there: 405.
    EXPECT_EQ(automation.processMacro(3, 1), 603u);
    // Only GET /macro/ok reached the macro endpoint. The failing POST and the long GET are not in
    // its log.
    EXPECT_EQ(m_cam->macroLog().size(), 1u) << "nothing after the failing line";
    // Each failure gives one line with its code.
    EXPECT_EQ(m_queue.takeLogLines(),
              (std::vector<std::string>{"Process macro failed (rc= 405) POST /notamacro x=1 <" + m_macros +
                                            "1first.txt> (macro file row# 2) (CW 3, macro id: 1 )",
                                        "Process macro failed (rc= 603) " + longLine.substr(0, 200) + "... <" +
                                            m_macros + "2second.txt> (macro file row# 3) (CW 3, sch_list entry# 1 )"}));
}

// ---- results and log lines without a camera --------------------------------------------------

struct CodeCase {
    // Shown in the test name through PrintTo and the name generator.
    const char *name;
    bool hasTemplate;
    std::string folder; // "Macros folder" of CamWin 5; empty: no such item
    uint32_t camWin;
    uint32_t expected;
    const char *logged; // the start of the one log line, or null for none
};

// Prints a case by its name alone.
void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MacroCodes : public AutomationTest, public testing::WithParamInterface<CodeCase> {};

// None of the rows reaches a request, so the Recorder must stay empty in each of them.
TEST_P(MacroCodes, ResultAndLog)
{
    const CodeCase &c = GetParam();
    config::TemplateRecord record;
    record.items.push_back({"Camera name", "x"});
    if (!c.folder.empty())
        record.items.push_back({"Macros folder", c.folder});
    m_host.templates[5] = c.hasTemplate ? &record : nullptr;
    // Entry 1 names "missing", which has no file, so CamWin 3 fails with 2.
    write("sch_list.txt", "07:30=missing\n");
    Automation automation(m_host, m_recorder.requests());
    automation.loadSchedule(3);
    // CamWin 3: its schedule entry 1; the others: a menu macro without a marker.
    EXPECT_EQ(automation.processMacro(c.camWin, c.camWin == 3 ? 1 : 0), c.expected);
    const std::vector<std::string> lines = m_queue.takeLogLines();
    if (!c.logged) {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, std::string(c.logged).size()), c.logged) << lines[0];
    }
    EXPECT_TRUE(m_recorder.taken().empty());
}

// CamWin 0 and 26 give 88 with no log. No template gives 5, logged without line details. A
// template without a "Macros folder" item gives 2, not logged. "c:" gives 90, and a 300-character
// folder gives 89.
INSTANTIATE_TEST_SUITE_P(
    Rows, MacroCodes,
    testing::Values(
        CodeCase{"MissingFile", true, "cam", 3, 2, "Process macro failed (rc= 2), cannot open macro file <"},
        CodeCase{"CamWinZero", true, "cam", 0, 88, nullptr}, CodeCase{"CamWinTooHigh", true, "cam", 26, 88, nullptr},
        CodeCase{
            "NoTemplate", false, "cam", 5, 5,
            "Process macro failed (rc= 5) (no line details available) <> (macro file row# 0) (CW 5, macro id: 0 )"},
        CodeCase{"NoMacrosFolderItem", true, "", 5, 2, nullptr},
        CodeCase{"FolderTooShort", true, "c:", 5, 90, "Process macro failed (rc= 90) (no line details available)"},
        CodeCase{"FolderDoesNotFit", true, std::string(300, 'f'), 5, 89,
                 "Process macro failed (rc= 89) (no line details available)"}),
    [](const testing::TestParamInfo<CodeCase> &info) { return info.param.name; });

// A running macro stops once its CamWin is closing. Stopping is not a failure, so nothing is
// logged.
TEST_F(AutomationTest, MacroStopsWhenItsCamWinCloses)
{
    write("1m.txt", "GET /a\nGET /b\nGET /c\n");
    // With hold set, the first request stays blocked inside note().
    m_recorder.hold = true;
    Automation automation(m_host, m_recorder.requests());
    testing_support::ScriptedPrompt prompt;
    ASSERT_EQ(automation.runMenuMacro(3, 1, prompt), 0u);
    // Exactly one request means the macro is blocked inside its first line.
    ASSERT_TRUE(testing_support::waitUntil([&] {
        std::lock_guard lock(m_recorder.mutex);
        return m_recorder.sent.size() == 1;
    }));
    // The marker shows menu slot 1 while the macro runs.
    EXPECT_EQ(automation.runningMarker(3), 1u);
    // A second menu macro waits for the first to end; the user is told.
    EXPECT_EQ(automation.runMenuMacro(3, 1, prompt), 6667u);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].text, "Macro <1m.txt> is still running\r\nCannot start another macro until that ends");
    // closing is set before release, so when GET /a returns the macro sees its CamWin closing and
    // never sends /b.
    m_host.closingWin = 3;
    m_recorder.release();
    // 0 means the macro thread ended within 5 seconds.
    ASSERT_EQ(automation.waitForMacros(5000), 0u);
    EXPECT_EQ(m_recorder.taken(), (std::vector<std::string>{"3 GET /a"}));
    EXPECT_EQ(automation.runningMarker(3), 0u);
    // The macro ended without a failure line.
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

// ---- "&Load..." -------------------------------------------------------------------------------

TEST_F(AutomationTest, LoadAsksAndRunsOnlyWhatTheUserPicked)
{
    // Outside the macros folder, to show a picked file runs wherever it is.
    const std::string elsewhere = m_dir.path() + "/elsewhere.txt";
    testing_support::writeFileOrDie(elsewhere, "GET /from/elsewhere\n");
    write("sch_list.txt", "07:30=pan\n");
    Automation automation(m_host, m_recorder.requests());
    testing_support::ScriptedPrompt prompt;

    // The schedule list is no macro.
    prompt.scriptFile({platform::FileChoice::Result::Chosen, m_macros + "sch_list.txt"});
    // 6667 comes back whenever nothing starts: here, for a still-running macro and for an empty
    // slot.
    EXPECT_EQ(automation.runMenuMacro(3, services::kLoadSlot, prompt), 6667u);
    ASSERT_EQ(prompt.filesAsked().size(), 1u);
    EXPECT_EQ(prompt.filesAsked()[0].title, "Macros folder - select the macro file to execute ");
    EXPECT_EQ(prompt.filesAsked()[0].startFolder, m_macros);
    // The message is compared exactly, trailing blanks included.
    EXPECT_EQ(prompt.asked().back().text, "File sch_list.txt is the schedule list which is not an Exec. macro  ");

    // The user says No: nothing runs.
    prompt.scriptFile({platform::FileChoice::Result::Chosen, elsewhere});
    prompt.script(platform::Answer::No);
    EXPECT_EQ(automation.runMenuMacro(3, services::kLoadSlot, prompt), 6667u);
    EXPECT_EQ(prompt.asked().back().text,
              "Exec. macro: \r\n\r\n<elsewhere.txt> \r\n   in \r\n<" + m_dir.path() + "/>  ");

    // Yes: the picked file runs, wherever it is.
    prompt.scriptFile({platform::FileChoice::Result::Chosen, elsewhere});
    prompt.script(platform::Answer::Yes);
    EXPECT_EQ(automation.runMenuMacro(3, services::kLoadSlot, prompt), 0u);
    ASSERT_EQ(automation.waitForMacros(5000), 0u);
    EXPECT_EQ(m_recorder.taken(), (std::vector<std::string>{"3 GET /from/elsewhere"}));

    // Without a "Macros folder" item, or with file dialogs forbidden, the user is told.
    m_template.items = {{"Camera name", "Door"}};
    EXPECT_EQ(automation.runMenuMacro(3, services::kLoadSlot, prompt), 2u);
    EXPECT_EQ(prompt.asked().back().text, "There is no 'Macros folder' item specified in the camera template");
    m_template.items = {{"Macros folder", "cam"}};
    // These preferences are global; file dialogs are turned off here.
    config::Preferences prefs = config::preferences();
    prefs.fileDialogs = 0;
    config::setPreferences(prefs);
    EXPECT_EQ(automation.runMenuMacro(3, services::kLoadSlot, prompt), 6667u);
    EXPECT_EQ(prompt.asked().back().text, "Access to system file dialogs is not enabled in Preferences  ");
    // No file for slot 4 exists in the folder.
    EXPECT_EQ(automation.runMenuMacro(3, 4, prompt), 6667u) << "an empty slot runs nothing";
    EXPECT_TRUE(m_recorder.taken().empty());
}

// ---- the housekeeping tick ----------------------------------------------------------------

class Tick : public AutomationTest {
protected:
    // The schedule is "07:30=pan.bat", which runs pan.txt, and "24:00=midnight". CamWin 3 is
    // schedulable, and the clock is read from m_now.
    void SetUp() override
    {
        AutomationTest::SetUp();
        write("pan.txt", "GET /pan\n");
        write("midnight.txt", "GET /midnight\n");
        write("sch_list.txt", "07:30=pan.bat\n24:00=midnight\n");
        m_host.running.insert(3);
        m_automation = std::make_unique<Automation>(m_host, m_recorder.requests());
        // Every tick reads the time the test set last.
        m_automation->setLocalClock([this] { return m_now; });
        ASSERT_EQ(m_automation->loadSchedule(3), 0u);
    }
    void TearDown() override { m_automation.reset(); }

    // One tick at the given time; the macros it started are waited for.
    std::vector<std::string> tickAt(uint64_t now)
    {
        // Sets the clock, runs one tick, waits for any macro it started, then returns the requests
        // sent.
        m_now = now;
        m_automation->tick();
        EXPECT_EQ(m_automation->waitForMacros(5000), 0u);
        return m_recorder.taken();
    }

    uint64_t m_now = 0;
    std::unique_ptr<Automation> m_automation;
};

// What one run of pan.txt sends from CamWin 3.
const std::vector<std::string> kPan{"3 GET /pan"};
const std::vector<std::string> kNone{};

// An entry runs once, in a window that opens at its time, on each day.
TEST_F(Tick, EntryRunsOnceInItsWindow)
{
    EXPECT_EQ(tickAt(at(4, 7, 29, 50)), kNone);
    // Only 10 s after the last check. The run comes at 07:30:20, 30 s after 07:29:50.
    EXPECT_EQ(tickAt(at(4, 7, 30, 0)), kNone) << "the schedules are checked at most every 30 s";
    EXPECT_EQ(tickAt(at(4, 7, 30, 20)), kPan) << "pan.bat runs pan.txt";
    EXPECT_EQ(tickAt(at(4, 7, 30, 50)), kNone);
    EXPECT_EQ(tickAt(at(5, 7, 30, 5)), kPan) << "the next day";
}

// "24:00" runs just after midnight, here at 00:00:10.
TEST_F(Tick, MidnightEntry)
{
    EXPECT_EQ(tickAt(at(6, 0, 0, 10)), (std::vector<std::string>{"3 GET /midnight"}));
}

TEST_F(Tick, ClockSetBackDoesNotRepeatARun)
{
    // The entry has run today, so setting the clock back an hour must not run it again.
    EXPECT_EQ(tickAt(at(4, 7, 30, 10)), kPan);
    // The clock goes back an hour; the same time comes round again.
    for (uint64_t t = at(4, 6, 30, 10); t <= at(4, 7, 32, 0); t += 10 * kSecond)
        EXPECT_EQ(tickAt(t), kNone);
}

TEST_F(Tick, MissedWindowDoesNotRunThatDay)
{
    // The last check before the window opens.
    EXPECT_EQ(tickAt(at(4, 7, 29, 55)), kNone);
    // Suspended over the whole 50-second window.
    EXPECT_EQ(tickAt(at(4, 7, 30, 51)), kNone);
    // Later checks that day find the window gone.
    for (uint64_t t = at(4, 7, 31, 30); t <= at(4, 23, 0, 0); t += 20 * kMinute)
        EXPECT_EQ(tickAt(t), kNone);
}

// A CamWin that is not schedulable is skipped. It runs once schedulable again while the window is
// still open, here at 07:30:45.
TEST_F(Tick, OnlySchedulableCamWinsRun)
{
    m_host.running.clear();
    EXPECT_EQ(tickAt(at(4, 7, 30, 10)), kNone);
    m_host.running.insert(3);
    EXPECT_EQ(tickAt(at(4, 7, 30, 45)), kPan);
}

// The Recorder fails the request with 10061, which is logged with the sch_list entry that started
// the macro.
TEST_F(Tick, FailureOfAScheduledMacroIsLoggedWithItsEntry)
{
    m_recorder.result = 10061;
    EXPECT_EQ(tickAt(at(4, 7, 30, 10)), kPan);
    EXPECT_EQ(m_queue.takeLogLines(),
              (std::vector<std::string>{"Process macro failed (rc= 10061) GET /pan <" + m_macros +
                                        "pan.txt> (macro file row# 1) (CW 3, sch_list entry# 1 )"}));
}

// With expunge set to 23:00 it starts once, from a check after 23:00:00 and before 23:03.
TEST_F(Tick, ExpungeStartsInItsThreeMinutes)
{
    config::Preferences prefs = config::preferences();
    prefs.expungeAt = {23, 0};
    config::setPreferences(prefs);
    // Neither 22:59:59 nor 23:00:00 starts it.
    tickAt(at(4, 22, 59, 59));
    tickAt(at(4, 23, 0, 0));
    EXPECT_EQ(m_host.expunges, 0);
    tickAt(at(4, 23, 0, 10));
    EXPECT_EQ(m_host.expunges, 1);
    // Still inside the three minutes, but it already ran.
    tickAt(at(4, 23, 2, 50));
    EXPECT_EQ(m_host.expunges, 1) << "not again within 15 minutes";
    tickAt(at(5, 23, 3, 0));
    EXPECT_EQ(m_host.expunges, 1) << "3 minutes past is too late";
    tickAt(at(6, 23, 2, 59));
    EXPECT_EQ(m_host.expunges, 2);

    // 00:00 never starts an expunge by itself, whatever the checks.
    prefs.expungeAt = {0, 0};
    config::setPreferences(prefs);
    for (uint64_t t = at(7, 0, 0, 0); t < at(7, 0, 5, 0); t += 10 * kSecond)
        tickAt(t);
    EXPECT_EQ(m_host.expunges, 2) << "00:00: never by itself";
}

// Each housekeeping tick calls keepAwake and lowers the beep hold-off by one step.
TEST_F(Tick, KeepsAwakeAndLowersTheBeepHoldOff)
{
    config::eventBeeper().toggleHoldOff();
    ASSERT_EQ(config::eventBeeper().holdOffMs(), config::kBeepHoldOffMs);
    // Two ticks lower the hold-off by two steps and give two keep-awake calls.
    tickAt(at(4, 12, 0, 0));
    tickAt(at(4, 12, 0, 10));
    EXPECT_EQ(config::eventBeeper().holdOffMs(), config::kBeepHoldOffMs - 2 * config::kBeepHoldOffStepMs);
    EXPECT_EQ(m_host.awake, 2);
    // The beeper's own tick also lowers it; after these 40 steps it reads 0.
    for (int i = 0; i < 40; ++i)
        config::eventBeeper().tick();
    EXPECT_EQ(config::eventBeeper().holdOffMs(), 0u);
}

} // namespace
