/*
 * Tests app::RunRecord against a real record file inside a temporary folder, with XDG_DATA_HOME
 * pointed into that folder. Each test seeds the store directly or through earlier runs, builds a
 * record with a fixed clock, and calls run() with the start or end code. It then checks the 0/1
 * result, the report code, the stored version, appdata and appstart keys, and the folders that
 * were created. The last test feeds a primed record to composeStartupMessage and checks the exact
 * log and dialog texts for each report code.
 */
#include "app/run_record.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// 2026-12-12 08:30 UTC and later moments.
constexpr uint64_t kT0 = 134415378000000000ULL;
// Adding n * kMinute to kT0 moves the clock n minutes, which shows up as 08:30 versus 08:31 in the
// formatted times.
constexpr uint64_t kMinute = 60ULL * platform::kFileTimePerSecond;

class RunRecordTest : public testing::Test {
protected:
    RunRecordTest() : m_dataHome("XDG_DATA_HOME", (m_tmp.path() + "/data").c_str()) {}

    std::string recordPath() const { return m_tmp.path() + "/config/run-record"; }
    // Builds a new store on each call, so checks read back the file on disk rather than state held
    // by one RunRecord.
    platform::RunRecordStore store() const { return platform::RunRecordStore(recordPath()); }

    // One process's run record with its own clock.
    app::RunRecord process(uint64_t now)
    {
        // Each call stands for a separate process whose clock always returns `now`, so start and
        // end can be timed minutes apart.
        return app::RunRecord(store(), [now] { return now; });
    }

    // Declared before m_dataHome on purpose: members are built in declaration order, and
    // m_dataHome's initialiser calls m_tmp.path().
    TempDir m_tmp;
    ScopedEnv m_dataHome;
};

// Returns true only when stat succeeds and the path is a directory. Only the permission bits are
// handed back, so a caller can compare against 0700 directly.
bool isFolder(const std::string &path, mode_t *mode = nullptr)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (mode)
        *mode = st.st_mode & 0777;
    return true;
}

TEST_F(RunRecordTest, FirstRunWritesVersionAndCreatesTheDataFolderWithoutReport)
{
    app::RunRecord first = process(kT0);
    // Preset to a nonzero value so the test proves that run() overwrites the report with 0 on a
    // first run.
    uint32_t report = 77;
    EXPECT_EQ(first.run(app::kRunRecordStart, &report), 0u);
    EXPECT_EQ(report, 0u);

    const std::string folder = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO";
    EXPECT_EQ(first.dataFolder(), folder);
    EXPECT_EQ(platform::dataFolder(), folder);
    mode_t mode = 0;
    ASSERT_TRUE(isFolder(folder, &mode));
    EXPECT_EQ(mode, 0700u) << "templates hold credentials: the folder is the user's alone";
    for (const char *sub : app::kDataSubFolders)
        EXPECT_TRUE(isFolder(folder + "/" + sub)) << sub;

    std::string text;
    uint64_t value = 0;
    EXPECT_EQ(store().readText("version", text, 64), 0u);
    EXPECT_EQ(text, "2.01.029");
    EXPECT_EQ(store().readText("appdata", text, 1040), 0u);
    EXPECT_EQ(text, folder);
    EXPECT_EQ(store().readU64("appstart", value), 0u);
    EXPECT_EQ(value, kT0);
}

TEST_F(RunRecordTest, CleanEndThenStartReportsNothing)
{
    app::RunRecord first = process(kT0);
    ASSERT_EQ(first.run(app::kRunRecordStart, nullptr), 0u);
    // A second record at one minute later writes the end, just as a separate process shutting down
    // would.
    app::RunRecord firstEnd = process(kT0 + kMinute);
    EXPECT_EQ(firstEnd.run(app::kRunRecordEnd, nullptr), 0u);

    app::RunRecord second = process(kT0 + 2 * kMinute);
    uint32_t report = 0;
    EXPECT_EQ(second.run(app::kRunRecordStart, &report), 0u);
    EXPECT_EQ(report, 0u);
    // The previous start and end texts come from the stored appstart and append values, formatted
    // to the minute in UTC.
    EXPECT_EQ(second.previousStartText(), "20261212 08:30 UTC");
    EXPECT_EQ(second.previousEndText(), "20261212 08:31 UTC");
}

TEST_F(RunRecordTest, KilledRunIsReportedAtTheNextStartAndTheNewStartIsWritten)
{
    // The temporary record writes its start and is gone without an end, which simulates a killed
    // run.
    ASSERT_EQ(process(kT0).run(app::kRunRecordStart, nullptr), 0u); // killed: no end written

    app::RunRecord next = process(kT0 + 5 * kMinute);
    uint32_t report = 0;
    EXPECT_EQ(next.run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::RunImproperEnd);
    EXPECT_EQ(next.previousStartText(), "20261212 08:30 UTC");
    // With no stored end, the end text falls back to a fixed placeholder, while the start shows
    // the earlier run's time.
    EXPECT_EQ(next.previousEndText(), "unk-PETi");
    uint64_t value = 0;
    ASSERT_EQ(store().readU64("appstart", value), 0u);
    // The improper end is only reported: the new start time still replaces the old one.
    EXPECT_EQ(value, kT0 + 5 * kMinute);
}

TEST_F(RunRecordTest, EndEarlierThanStartIsAnImproperEnd)
{
    auto s = store();
    ASSERT_EQ(s.writeText("version", "2.01.029"), 0u);
    ASSERT_EQ(s.writeU64("appstart", kT0), 0u);
    // An end one minute before the stored start is treated like a missing end: the result is 1
    // with RunImproperEnd.
    ASSERT_EQ(s.writeU64("append", kT0 - kMinute), 0u);
    uint32_t report = 0;
    EXPECT_EQ(process(kT0 + kMinute).run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::RunImproperEnd);
}

TEST_F(RunRecordTest, EndWithoutStartIsNotPlausible)
{
    auto s = store();
    ASSERT_EQ(s.writeText("version", "2.01.029"), 0u);
    // An end with no start gets a different report, RunBadTimes, and the missing start shows as a
    // placeholder.
    ASSERT_EQ(s.writeU64("append", kT0), 0u);
    app::RunRecord next = process(kT0 + kMinute);
    uint32_t report = 0;
    EXPECT_EQ(next.run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::RunBadTimes);
    EXPECT_EQ(next.previousStartText(), "unk-PSTi");
    EXPECT_EQ(next.previousEndText(), "20261212 08:30 UTC");
}

TEST_F(RunRecordTest, AppDataWithBackslashesAndTrailingSeparatorIsNormalisedAndWrittenBack)
{
    auto s = store();
    ASSERT_EQ(s.writeText("version", "2.01.029"), 0u);
    ASSERT_EQ(s.writeU64("appstart", kT0), 0u);
    ASSERT_EQ(s.writeU64("append", kT0 + kMinute), 0u);
    const std::string wanted = m_tmp.path() + "/my/data";
    // The stored value uses backslashes and a trailing separator. run() returns it with forward
    // slashes and no trailing separator, writes that back, and creates the subfolders there
    // instead of under XDG_DATA_HOME.
    ASSERT_EQ(s.writeText("appdata", m_tmp.path() + "\\my\\data\\"), 0u);

    app::RunRecord next = process(kT0 + 2 * kMinute);
    uint32_t report = 0;
    EXPECT_EQ(next.run(app::kRunRecordStart, &report), 0u);
    EXPECT_EQ(report, 0u);
    EXPECT_EQ(next.dataFolder(), wanted);
    std::string stored;
    ASSERT_EQ(store().readText("appdata", stored, 1040), 0u);
    EXPECT_EQ(stored, wanted);
    for (const char *sub : app::kDataSubFolders)
        EXPECT_TRUE(isFolder(wanted + "/" + sub)) << sub;
}

TEST_F(RunRecordTest, GarbageRecordIsTakenAsAFirstRunAndRepaired)
{
    // The config folder has to exist before the bad record file can be written into it.
    mkdir((m_tmp.path() + "/config").c_str(), 0700);
    testing_support::writeFileOrDie(recordPath(), std::string("\x01\xff=u64:zz\nappstart=text:\nversion", 33));
    uint32_t report = 0;
    // An unreadable record is not an error: run() returns 0 with no report and writes a fresh
    // version, as on a first run.
    EXPECT_EQ(process(kT0).run(app::kRunRecordStart, &report), 0u);
    EXPECT_EQ(report, 0u);
    std::string version;
    EXPECT_EQ(store().readText("version", version, 64), 0u);
    EXPECT_EQ(version, "2.01.029");
}

TEST_F(RunRecordTest, UnwritableRecordReports9003)
{
    // A file where the record's folder should be: nobody, not even root, can write there.
    testing_support::writeFileOrDie(m_tmp.path() + "/config", "not a folder");
    app::RunRecord r = process(kT0);
    uint32_t report = 0;
    EXPECT_EQ(r.run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::RunRecordNotWritten);
    EXPECT_EQ(r.run(app::kRunRecordEnd, &report), 1u);
    EXPECT_EQ(report, rc::RunRecordNotWritten);
}

TEST_F(RunRecordTest, UncreatableDataFolderReports9004)
{
    testing_support::writeFileOrDie(m_tmp.path() + "/blocker", "x");
    // This inner ScopedEnv overrides the fixture's value for this test, putting the data home
    // under a regular file.
    ScopedEnv dataHome("XDG_DATA_HOME", (m_tmp.path() + "/blocker/data").c_str());
    app::RunRecord r = process(kT0);
    uint32_t report = 0;
    EXPECT_EQ(r.run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::DataFolderNotCreated);
    // Even after the failure, dataFolder() still returns the path run() tried to create, which the
    // 9004 message later shows.
    EXPECT_EQ(r.dataFolder(), m_tmp.path() + "/blocker/data/Tallpines/Wardhouse2_RAVO");
}

TEST_F(RunRecordTest, StoredAppDataThatCannotBeCreatedReports9004)
{
    testing_support::writeFileOrDie(m_tmp.path() + "/blocker", "x");
    auto s = store();
    ASSERT_EQ(s.writeText("version", "2.01.029"), 0u);
    // A stored appdata path that cannot be created fails the same way as the default path does.
    ASSERT_EQ(s.writeText("appdata", m_tmp.path() + "/blocker/data"), 0u);
    uint32_t report = 0;
    EXPECT_EQ(process(kT0).run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, rc::DataFolderNotCreated);
}

TEST_F(RunRecordTest, TooLongDataFolderLeavesItEmpty)
{
    std::string deep = m_tmp.path() + "/data";
    // Appends 27-character segments until the path is at least 280 characters long.
    while (deep.size() < 280)
        deep += "/abcdefghijklmnopqrstuvwxyz";
    ScopedEnv dataHome("XDG_DATA_HOME", deep.c_str());
    app::RunRecord r = process(kT0);
    uint32_t report = 0;
    // An overlong path makes run() return 1 with no report code, and it leaves the data folder
    // empty both in the record and in platform::dataFolder().
    EXPECT_EQ(r.run(app::kRunRecordStart, &report), 1u);
    EXPECT_EQ(report, 0u);
    EXPECT_EQ(r.dataFolder(), "");
    EXPECT_EQ(platform::dataFolder(), "");
}

TEST_F(RunRecordTest, OtherCodesAreRefused)
{
    uint32_t report = 0;
    // For this code the refusal comes back as run()'s return value, not as 0/1 plus a report.
    EXPECT_EQ(process(kT0).run(2, &report), rc::InvalidParameter);
}

TEST_F(RunRecordTest, StartupMessagesCarryTheExactTexts)
{
    auto s = store();
    ASSERT_EQ(s.writeText("version", "2.01.029"), 0u);
    ASSERT_EQ(s.writeU64("appstart", kT0), 0u);
    ASSERT_EQ(s.writeU64("append", kT0 + kMinute), 0u);
    // The record is primed with a clean start and end one minute apart, so the 9002 texts show two
    // distinct times.
    app::RunRecord r = process(kT0 + 2 * kMinute);
    ASSERT_EQ(r.run(app::kRunRecordStart, nullptr), 0u);

    app::StartupMessage m = app::composeStartupMessage(1, 9001, r);
    // The log line is a single line. The dialog text uses CRLF line breaks and tabs, and it ends
    // with the OK-or-Cancel choice.
    EXPECT_EQ(m.logLine, "Reg [9001]: There was not a proper shutdown last start, start:20261212 08:30 UTC same as "
                         "end:20261212 08:30 UTC  ");
    EXPECT_EQ(m.boxText, "Reg [9001]\r\nThere was not a proper shutdown last start  \r\n\r\nstart:\t20261212 08:30 UTC "
                         "(same as)\r\nend:\t20261212 08:30 UTC\r\n\r\n OK to ignore\tCancel to exit");
    // 9001 and 9002 are warnings that default to OK; 9004 and unknown codes default to Cancel.
    EXPECT_EQ(m.icon, platform::Icon::Warning);
    EXPECT_EQ(m.defaultAnswer, platform::Answer::Ok);

    m = app::composeStartupMessage(1, 9002, r);
    EXPECT_EQ(m.logLine, "Reg [9002]: The start or end time of the last run is not correct, start: 20261212 08:30 UTC  "
                         "end: 20261212 08:31 UTC");
    EXPECT_EQ(m.boxText, "Reg [9002]\r\nThe start or end time of the last run is not correct  \r\n\r\nstart:\t20261212 "
                         "08:30 UTC\r\nend:\t20261212 08:31 UTC\r\n\r\n OK to ignore\tCancel to exit");

    m = app::composeStartupMessage(1, 9003, r);
    // The 9003 texts embed the record file's path in angle brackets, and the 9004 texts embed the
    // data folder the same way.
    EXPECT_EQ(m.logLine, "Reg [9003]: Could not write to the registry key, <" + recordPath() + ">");
    EXPECT_EQ(m.boxText, "Reg [9003]\r\nCould not write to the registry key  \r\n\r\n<" + recordPath() +
                             ">  \r\n\r\n OK to ignore\tCancel to exit");

    m = app::composeStartupMessage(1, 9004, r);
    EXPECT_EQ(m.logLine, "Reg [9004]: Could not create the AppData path, <" + r.dataFolder() + ">");
    EXPECT_EQ(m.icon, platform::Icon::Stop);
    EXPECT_EQ(m.defaultAnswer, platform::Answer::Cancel);

    m = app::composeStartupMessage(1, 0, r);
    // An unknown code prints rc and deferRC in decimal and in hex, and the dialog text is the log
    // line plus CRLF.
    EXPECT_EQ(m.logLine, "Unknown error at startup, rc= 1 (0x1)  deferRC= 0 (0x0)");
    EXPECT_EQ(m.boxText, "Unknown error at startup, rc= 1 (0x1)  deferRC= 0 (0x0)\r\n");
    EXPECT_EQ(m.defaultAnswer, platform::Answer::Cancel);
}

} // namespace
