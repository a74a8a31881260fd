/*
 * Tests of the recordings expunge job. The job computes a cutoff from the job time and the keep
 * days, where the camera template's count overrides the group's. For each group and camera it
 * walks the year, month and day folders of the camera's record folder, deletes dated recordings
 * older than the cutoff together with their companion files, and removes folders it finds empty.
 * Each step is reported through the environment's log hook with a pause after every line. The
 * ExpungeTree fixture builds a record folder in a temporary directory and replaces the log, sleep
 * and clock hooks, so that lines are captured, pauses are counted instead of slept and the job
 * time is fixed. Individual tests also swap deleteFile, isRemote and stopRequested to inject
 * failures. The last tests run the job on its own thread, which posts its lines to the main queue,
 * and build its input from the global group and template slots.
 */
#include "recordings/expunge.h"

#include "config/groups.h"
#include "config/preferences.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/strings.h"
#include "platform/thread.h"
#include "recordings/record_folder.h"
#include "tests/support/temp_dir.h"
#include "tools/recgen/recgen.h"
#include "tests/support/file_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using recordings::ExpungeCamera;
using recordings::ExpungeEnvironment;
using recordings::ExpungeGroup;
using recordings::ExpungeInput;
using testing_support::TempDir;

using testing_support::utcFileTime;

TEST(ExpungeCutoff, MidnightOfTheDayBeforeTheKeptDays)
{
    struct Case {
        const char *why;
        uint64_t jobTime;
        uint32_t keepDays;
        uint64_t cutoff;
    } cases[] = {
        {"23:45 keep 1", utcFileTime(2011, 3, 10, 23, 45), 1, utcFileTime(2011, 3, 8)},
        {"23:59:59 keep 1 reaches the day before", utcFileTime(2011, 3, 10, 23, 59, 59), 1, utcFileTime(2011, 3, 9)},
        {"00:00:00 keep 1", utcFileTime(2011, 3, 10), 1, utcFileTime(2011, 3, 8)},
        {"keep 30 across a month", utcFileTime(2011, 3, 10, 12), 30, utcFileTime(2011, 2, 7)},
        {"keep 3650 across leap years", utcFileTime(2021, 1, 1, 12), 3650, utcFileTime(2011, 1, 3)},
        {"keep days past 1601 delete nothing", utcFileTime(2011, 3, 10), 4000000000u, 0},
    };
    // Keep 1 at 23:45 or at 00:00 gives the 8th, but 23:59:59 already gives the 9th. Keep 30 from
    // 10 March reaches 31 days back, 7 February. Keep 3650 from 2021-01-01 goes 3651 days back;
    // the ten years hold 3653 days, three of the years being leap years, so the cutoff is 3
    // January. Keep days that reach before 1601 give cutoff 0.
    for (const Case &c : cases)
        EXPECT_EQ(recordings::expungeCutoff(c.jobTime, c.keepDays), c.cutoff) << c.why;
}

TEST(ExpungeKeepDays, TemplateDecidesWhenItHoldsANumber)
{
    struct Case {
        const char *text;
        uint32_t group, result;
    } cases[] = {
        {"0", 5, 0},         // the camera keeps everything even when the group sets a count
        {"", 5, 5},          // no count of its own: the group's
        {"", 0, 0},          // neither: skipped
        {"none", 7, 7},      // not a number: the group's
        {" 12 days", 5, 12}, // a number at the start
        {"99999999999", 1, 0xFFFFFFFFu},
    };
    // A number at the start of the template text wins, 0 included, after leading spaces are
    // skipped. Empty or non-numeric text falls back to the group's count, and a value that does
    // not fit saturates to 0xFFFFFFFF.
    for (const Case &c : cases)
        EXPECT_EQ(recordings::cameraKeepDays(c.text, c.group), c.result) << '"' << c.text << '"';
}

// A camera's record folder in a temporary folder, a job clock and a log that is kept.
class ExpungeTree : public testing::Test {
protected:
    // base is <temp>/rec and the camera's folder is base/gate/ with a trailing slash; the folder
    // is created up front.
    ExpungeTree() : base(dir.path() + "/rec"), folder(base + "/gate/")
    {
        env.log = [this](const std::string &line) {
            // The lock keeps the captured lines consistent if the hook is called from more than
            // one thread.
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        env.sleep = [this](uint32_t ms) {
            // Every pause the job asks for must be 100 ms; the pause is counted, not slept, so
            // large trees run fast.
            EXPECT_EQ(ms, 100u);
            ++sleeps;
        };
        // The job reads the time through this hook, so a test can set jobTime before the run.
        env.utcNow = [this] { return jobTime; };
        fs::create_directories(folder);
    }

    // Builds one group, Front, holding one camera, Gate, whose relative record folder gate
    // resolves under base; keepDays is the template text and groupKeepDays the group's count.
    ExpungeInput input(const std::string &keepDays = "1", uint32_t groupKeepDays = 0)
    {
        ExpungeInput in;
        ExpungeGroup group;
        group.name = "Front";
        group.basePath = base;
        group.keepDays = groupKeepDays;
        ExpungeCamera camera;
        camera.templateSlot = 0;
        camera.slotValid = true;
        camera.cameraName = "Gate";
        camera.recordFolder = "gate";
        camera.keepDays = keepDays;
        camera.templateFile = "gate.txt";
        group.cameras.push_back(camera);
        in.groups.push_back(group);
        return in;
    }

    std::string record(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, char kind = 'r')
    {
        recgen::Recording r;
        r.year = y, r.month = mo, r.day = d, r.hour = h, r.minute = mi, r.second = s, r.kind = kind;
        std::string path;
        // recgen writes the recording into a year/month/day folder under folder and returns its
        // path.
        EXPECT_EQ(recgen::writeRecording(folder, r, &path), 0u);
        return path;
    }

    // symlink_status makes a dangling or self-pointing link count as present.
    bool exists(const std::string &path) const { return fs::exists(fs::symlink_status(path)); }

    std::vector<std::string> sorted(std::vector<std::string> v) const
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    TempDir dir;
    std::string base;
    std::string folder;
    // With keep 1, this job time gives a cutoff of 2011-03-08 00:00:00 UTC.
    uint64_t jobTime = utcFileTime(2011, 3, 10, 23, 45);
    ExpungeEnvironment env;
    std::mutex mutex;
    std::vector<std::string> lines;
    int sleeps = 0;
};

TEST_F(ExpungeTree, DeletesOnlyDatedRecordingsOlderThanTheCutoff)
{
    // One second before the cutoff: deleted. The next recording, exactly at the cutoff, is not
    // older, so it stays; the excerpt is old but has kind E.
    const std::string gone = record(2011, 3, 7, 23, 59, 59);
    const std::string stays = record(2011, 3, 8, 0, 0, 0);
    const std::string excerpt = record(2011, 3, 1, 12, 0, 0, 'E');
    // An events file without its recording, and a name that is no date, in old day folders.
    fs::create_directories(folder + "2011/02/01");
    // An events file without its recording is kept: only recordings are listed for deletion.
    testing_support::writeFileOrDie(folder + "2011/02/01/20110201_120000r.whe", std::string(100, 'x'));
    fs::create_directories(folder + "2011/03/05");
    // A recording dated long before the cutoff, but in a day folder whose date does not match its
    // name; it is kept.
    recgen::writeSparseFile(folder + "2011/03/05/19990101_000000r.whr", "x", 70000);
    recgen::writeSparseFile(folder + "2011/03/05/20110305_000000r_abcde.whr", "x", 70000); // 26 characters
    // Folders with nothing to list: removed when really empty, left when they hold other files.
    fs::create_directories(folder + "2011/01/15");
    fs::create_directories(folder + "2011/04");
    fs::create_directories(folder + "2012");
    fs::create_directories(folder + "2011/01/16");
    testing_support::writeFileOrDie(folder + "2011/01/16/notes.txt", "keep me");
    fs::create_directories(folder + "2011/13/01"); // no month
    recgen::writeSparseFile(folder + "2011/13/01/20111301_000000r.whr", "x", 70000);

    EXPECT_EQ(recordings::ExpungeJob(input(), env), 0u);

    EXPECT_FALSE(exists(gone));
    // The recording's companions, ending in e and x, go with it.
    EXPECT_FALSE(exists(recordings::withLastCharacter(gone, 'e')));
    EXPECT_FALSE(exists(recordings::withLastCharacter(gone, 'x')));
    for (const std::string &path :
         {stays, recordings::withLastCharacter(stays, 'e'), excerpt, folder + "2011/02/01/20110201_120000r.whe",
          folder + "2011/03/05/19990101_000000r.whr", folder + "2011/03/05/20110305_000000r_abcde.whr",
          folder + "2011/01/16/notes.txt", folder + "2011/13/01/20111301_000000r.whr"})
        EXPECT_TRUE(exists(path)) << path;
    EXPECT_FALSE(exists(folder + "2011/01/15"));
    EXPECT_FALSE(exists(folder + "2011/04"));
    EXPECT_FALSE(exists(folder + "2012"));

    // The log opens with enter, has the camera's lines in the middle, and closes with stats, exit
    // and FFLUSH.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "<><>: Expunge job: enter");
    EXPECT_EQ(lines[lines.size() - 3], "<Front><Gate>: Expunge stats: deleted: 1 pr whr/whe files (rc= 0 (0x0))");
    EXPECT_EQ(lines[lines.size() - 2], "<><>: Expunge job: exit");
    EXPECT_EQ(lines.back(), "FFLUSH");
    // The middle lines are compared sorted, so the check does not depend on the order the walk
    // uses.
    const std::vector<std::string> middle(lines.begin() + 1, lines.end() - 3);
    EXPECT_EQ(sorted(middle), sorted({
                                  "<Front><Gate>: Expunge cutoff UTC: 2011-03-08 00:00:00",
                                  "<Front><Gate>: Expunged " + recordings::withLastCharacter(gone, '*'),
                                  "<Front><Gate>: Expunge skipped (file is an exported excerpt) " + excerpt,
                                  "<Front><Gate>: Expunge removed empty DAY folder " + folder + "2011/01/15",
                                  "<Front><Gate>: Expunge removed empty MONTH folder " + folder + "2011/04",
                                  "<Front><Gate>: Expunge removed empty YEAR folder " + folder + "2012",
                              }));
    // The cutoff line comes before the first deletion's line.
    const auto cutoff = std::find(lines.begin(), lines.end(), "<Front><Gate>: Expunge cutoff UTC: 2011-03-08 00:00:00");
    const auto expunged = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string &l) { return l.find("Expunged ") != std::string::npos; });
    EXPECT_LT(cutoff, expunged);
    // Every line, FFLUSH included, is followed by one pause.
    EXPECT_EQ(sleeps, static_cast<int>(lines.size())) << "one pause after every line";
}

TEST_F(ExpungeTree, TooOldRecordingsAreLoggedAndKept)
{
    jobTime = utcFileTime(2021, 3, 10, 23, 45);               // cutoff 2021-03-08
    const std::string old = record(2011, 3, 10, 0, 0, 0);     // 3,651 whole days before the cutoff
    const std::string inRange = record(2011, 3, 10, 0, 0, 1); // 3,650 days and 23:59:59: deleted
    recordings::ExpungeJob(input(), env);
    EXPECT_TRUE(exists(old));
    EXPECT_FALSE(exists(inRange));
    // The skip line gives the age in whole days.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<Front><Gate>: Expunge skipped (file too old: 3651 days) " + old),
              lines.end());
}

TEST_F(ExpungeTree, KeepDaysChooseWhetherACameraIsWalked)
{
    struct Case {
        const char *why;
        const char *templateDays;
        uint32_t groupDays;
        bool deleted;
    } cases[] = {
        {"template 0 keeps everything although the group sets 1", "0", 1, false},
        {"empty template value: the group's count", "", 1, true},
        {"both unset: skipped", "", 0, false},
        {"template count wins over the group's 0", "1", 0, true},
    };
    for (const Case &c : cases) {
        lines.clear();
        // A fresh recording for each case, with the same name, so a file deleted in one pass is
        // back for the next.
        const std::string path = record(2011, 3, 1, 0, 0, 0);
        recordings::ExpungeJob(input(c.templateDays, c.groupDays), env);
        EXPECT_EQ(exists(path), !c.deleted) << c.why;
        if (!c.deleted) {
            // A camera whose keep days come to 0 is passed over without even a cutoff line.
            EXPECT_EQ(lines,
                      (std::vector<std::string>{"<><>: Expunge job: enter", "<><>: Expunge job: exit", "FFLUSH"}))
                << c.why << ": a skipped camera logs nothing";
        }
    }
}

TEST_F(ExpungeTree, NothingToDoLogsNoStatistics)
{
    // Both recordings are at or after the cutoff, so nothing is deleted and neither a cutoff line
    // nor a stats line appears.
    record(2011, 3, 9, 12, 0, 0);
    record(2011, 3, 10, 12, 0, 0);
    EXPECT_EQ(recordings::ExpungeJob(input(), env), 0u);
    EXPECT_EQ(lines, (std::vector<std::string>{"<><>: Expunge job: enter", "<><>: Expunge job: exit", "FFLUSH"}));
}

TEST_F(ExpungeTree, CameraProblemsAreLoggedAndTheNextCameraWalked)
{
    const std::string path = record(2011, 3, 1, 0, 0, 0);
    ExpungeInput in = input();
    ExpungeCamera good = in.groups[0].cameras[0];
    ExpungeCamera badSlot = good;
    badSlot.slotValid = false;
    // A slot marked invalid is logged with the largest uint32 value as its number and with
    // camname?, and the walk goes on.
    badSlot.templateSlot = 4294967295u;
    ExpungeCamera noFolder = good;
    noFolder.cameraName = "";
    noFolder.recordFolder = "";
    ExpungeGroup noBase = in.groups[0];
    noBase.name = "Back";
    // A relative record folder cannot be resolved without the group's base path.
    noBase.basePath = "";
    ExpungeCamera loop = good;
    loop.recordFolder = dir.path() + "/loop";
    // The link points to itself, so listing the years fails with rc 3 and only this camera is
    // abandoned.
    symlink("loop", (dir.path() + "/loop").c_str());
    // Gate comes last, so its deletion shows that the walk continued past each of the three
    // failures.
    in.groups[0].cameras = {badSlot, noFolder, loop, good};
    in.groups.push_back(noBase);

    recordings::ExpungeJob(in, env);
    EXPECT_FALSE(exists(path));
    const std::vector<std::string> expected = {
        "<><>: Expunge job: enter",
        "<Front><camname?>: Expunge found camcfg slot (# 4294967295) out of bounds (continuing) (rc= 87 (0x57))",
        "<Front><camname?>: Expunge found an empty Record folder value in the camera template (continuing) (rc= 87 "
        "(0x57))",
        "<Front><Gate>: Expunge NOT PERFORMED (Get YEARS failed) in  " + dir.path() + "/loop/ (rc= 3 (0x3))",
        "<Front><Gate>: Expunge cutoff UTC: 2011-03-08 00:00:00",
        "<Front><Gate>: Expunged " + recordings::withLastCharacter(path, '*'),
        "<Front><Gate>: Expunge stats: deleted: 1 pr whr/whe files (rc= 0 (0x0))",
        "<Back><Gate>: Expunge found a relative Record folder path in the camera template but no group base path "
        "(continuing) (rc= 87 (0x57))",
        "<><>: Expunge job: exit",
        "FFLUSH",
    };
    // Exact order: the camera lines follow the cameras in the order they are listed, and the
    // groups in theirs.
    EXPECT_EQ(lines, expected);
}

TEST_F(ExpungeTree, RemoteServerRecordingsAreLeftAndEndTheirGroup)
{
    // Recorded once here and again in each pass; the date is the same, so the path stays valid.
    const std::string path = record(2011, 3, 1, 0, 0, 0);
    struct Case {
        const char *why;
        const char *templateFile;
        bool remote, allowRemote, deleted;
    } cases[] = {
        {"a server recording device's remote folder", "templates/SR_gate.txt", true, false, false},
        {"remote, but not a server recording device", "gate.txt", true, false, true},
        {"remote server recordings allowed", "sr_gate.txt", true, true, true},
        {"a local server recording device", "sr_gate.txt", false, false, true},
    };
    for (const Case &c : cases) {
        lines.clear();
        record(2011, 3, 1, 0, 0, 0);
        ExpungeInput in = input();
        in.expungeRemoteSrd = c.allowRemote;
        in.groups[0].cameras[0].templateFile = c.templateFile;
        // Yard comes after Gate in Front, and a second group, Other, holds only Yard.
        ExpungeCamera second = in.groups[0].cameras[0];
        second.cameraName = "Yard";
        second.templateFile = "yard.txt";
        second.recordFolder = "yard";
        in.groups[0].cameras.push_back(second);
        ExpungeGroup other = in.groups[0];
        other.name = "Other";
        other.cameras = {second};
        in.groups.push_back(other);
        // Only Gate's folder counts as remote, and only in the cases that say so.
        env.isRemote = [&](const std::string &f) { return c.remote && f == folder; };
        recordings::ExpungeJob(in, env);
        EXPECT_EQ(exists(path), !c.deleted) << c.why;
        // A remote folder of a server recording device (template name starting with sr_, case
        // ignored) is skipped unless remote expunging is allowed, and the rest of its group is
        // skipped with it.
        if (!c.deleted) {
            // Yard of Front is not walked; Yard of Other is (it has nothing, so says nothing).
            EXPECT_EQ(lines, (std::vector<std::string>{"<><>: Expunge job: enter",
                                                       "<Front><Gate>: Expunge NOT PERFORMED on REMOTE SRD folder " +
                                                           folder + " (rc= 0 (0x0))",
                                                       "<><>: Expunge job: exit", "FFLUSH"}))
                << c.why;
        }
    }
    // The real test: a path under "//" is remote.
    lines.clear();
    // With no hook, the job decides for itself: a path starting with "//" is remote.
    env.isRemote = nullptr;
    ExpungeInput in = input();
    in.groups[0].cameras[0].recordFolder = "//server/share/gate";
    in.groups[0].cameras[0].templateFile = "sr_gate.txt";
    recordings::ExpungeJob(in, env);
    // The absolute folder is used as it stands, with a trailing slash added.
    EXPECT_EQ(lines[1], "<Front><Gate>: Expunge NOT PERFORMED on REMOTE SRD folder //server/share/gate/ (rc= 0 (0x0))");
}

TEST_F(ExpungeTree, AFileThatCannotBeDeletedIsLoggedWithItsCompanions)
{
    const std::string refused = record(2011, 3, 1, 0, 0, 0);
    const std::string writing = record(2011, 3, 2, 0, 0, 0);
    // The recorder still writes one (its write lock), the other is refused by the system.
    const int writer = ::open(writing.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A write lock on the whole file through an open-file-description lock; the job reports such a
    // file with rc 32.
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
    // refused fails with 5; every other path goes through the real delete.
    env.deleteFile = [&](const std::string &path) {
        return path == refused ? 5u : recordings::deleteRecordingFile(path);
    };
    recordings::ExpungeJob(input(), env);
    ::close(writer);
    // When a recording cannot be deleted, its companion files are kept as well.
    for (const std::string &path : {refused, writing})
        for (char last : {'r', 'e', 'x'})
            EXPECT_TRUE(exists(recordings::withLastCharacter(path, last))) << path << last;
    // Only exit and FFLUSH are dropped, so the stats line is the last of the middle lines; with no
    // deletion succeeding, no cutoff line is logged.
    const std::vector<std::string> middle(lines.begin() + 1, lines.end() - 2);
    EXPECT_EQ(sorted(middle),
              sorted({"<Front><Gate>: Expunge FAILED (rc=5 [0x5] access denied (marked as read-only)) for " + refused,
                      "<Front><Gate>: Expunge FAILED (rc=32 [0x20] sharing violation) for " + writing, middle.back()}));
    // The failure counts appear in the stats line; its rc part is not checked.
    EXPECT_TRUE(middle.back().starts_with("<Front><Gate>: Expunge stats: deleted: 0 pr whr/whe files (count of "
                                          "failed: months=0 days=0 files=0 deletes=2) (rc= "));
}

TEST_F(ExpungeTree, AReadOnlyDayFolderKeepsItsRecordings)
{
    // Root ignores the folder's mode bits, so it could still delete the file.
    if (geteuid() == 0)
        GTEST_SKIP() << "root deletes from read-only folders";
    const std::string path = record(2011, 3, 1, 0, 0, 0);
    // A read-and-execute-only day folder lets the job list the files but not unlink them; the mode
    // is restored before the checks so the temporary folder can be removed.
    chmod((folder + "2011/03/01").c_str(), 0500);
    recordings::ExpungeJob(input(), env);
    chmod((folder + "2011/03/01").c_str(), 0700);
    EXPECT_TRUE(exists(path));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "<Front><Gate>: Expunge FAILED (rc=5 [0x5] access denied (marked as read-only)) for " + path),
              lines.end());
}

TEST_F(ExpungeTree, FoldersThatVanishDuringTheWalkAreNoTrouble)
{
    // Five days each in January and February, all before the cutoff.
    for (int day = 1; day <= 5; ++day) {
        record(2011, 1, day, 0, 0, 0);
        record(2011, 2, day, 0, 0, 0);
    }
    // The first deletion takes both month folders away underneath the walk.
    bool first = true;
    // The first deletion removes both month folders while the walk is inside them; the job must
    // still return 0 and count one deletion.
    env.deleteFile = [&](const std::string &path) {
        const uint32_t code = recordings::deleteRecordingFile(path);
        if (first) {
            first = false;
            fs::remove_all(folder + "2011/01");
            fs::remove_all(folder + "2011/02");
        }
        return code;
    };
    EXPECT_EQ(recordings::ExpungeJob(input(), env), 0u);
    const auto expunged = std::count_if(
        lines.begin(), lines.end(), [](const std::string &l) { return l.find(": Expunged ") != std::string::npos; });
    EXPECT_EQ(expunged, 1);
    EXPECT_EQ(lines[lines.size() - 3], "<Front><Gate>: Expunge stats: deleted: 1 pr whr/whe files (rc= 0 (0x0))");
}

TEST_F(ExpungeTree, StopsBetweenStepsWhenTheProgramEnds)
{
    for (int day = 1; day <= 5; ++day)
        record(2011, 1, day, 0, 0, 0);
    int deletions = 0;
    env.deleteFile = [&](const std::string &path) {
        ++deletions;
        return recordings::deleteRecordingFile(path);
    };
    // Becomes true after the second deletion, so the job stops before a third and writes neither
    // exit nor FFLUSH.
    env.stopRequested = [&] { return deletions >= 2; };
    recordings::ExpungeJob(input(), env);
    EXPECT_EQ(deletions, 2);
    EXPECT_NE(lines.back(), "FFLUSH") << "no exit line after the stop";
}

// Three years of twelve months of 31 days with 20 recordings each (22,320 recordings, among
// them the names of days that no month has), expunged with the pacing counted, not slept.
TEST_F(ExpungeTree, ThreeYearsOfRecordings)
{
    recgen::Tree tree;
    tree.firstYear = 2010;
    tree.years = 3;
    uint64_t written = 0;
    ASSERT_EQ(recgen::writeTree(folder, tree, &written), 0u);
    // 3 years x 12 months x 31 days x 20 gives 22,320 recordings, counting the day names that no
    // month has.
    ASSERT_EQ(written, 3u * 12 * 31 * 20);

    jobTime = utcFileTime(2012, 6, 15, 12);
    const uint64_t cutoff = utcFileTime(2012, 5, 15);
    // Job time 2012-06-15 12:00 with keep 30 gives a cutoff of 2012-05-15.
    ASSERT_EQ(recordings::expungeCutoff(jobTime, 30), cutoff);
    uint64_t expected = 0;
    std::set<std::string> emptiedDays;
    for (uint32_t y = 2010; y <= 2012; ++y)
        for (uint32_t m = 1; m <= 12; ++m)
            for (uint32_t d = 1; d <= 31; ++d) {
                // A name with no real date, such as 30 February, yields no time, so it is not
                // counted as deletable.
                const auto t = recordings::dateRecordingName(platform::formatText("%04u%02u%02u_000001r.whr", y, m, d));
                if (t && *t < cutoff) {
                    expected += 20;
                    emptiedDays.insert(platform::formatText("%s%04u/%02u/%02u", folder.c_str(), y, m, d));
                }
            }
    // 2010 and 2011 have 365 days each; 2012 adds January 31, February 29, March 31, April 30 and
    // 1 to 14 May; each day holds 20 recordings.
    ASSERT_EQ(expected, (365u + 365u + 31 + 29 + 31 + 30 + 14) * 20u); // 2010, 2011, 2012 to 14 May

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recordings::ExpungeJob(input("30"), env), 0u);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto count = [&](std::string_view what) {
        return static_cast<uint64_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string &l) { return l.find(what) != std::string::npos; }));
    };
    EXPECT_EQ(count(": Expunged "), expected);
    EXPECT_EQ(count("Expunge cutoff UTC: 2012-05-15 00:00:00"), 1u);
    // The day folders this run emptied still held files when they were listed, so none is removed
    // now.
    EXPECT_EQ(count("removed empty"), 0u) << "no folder was empty when it was listed";
    EXPECT_EQ(lines[lines.size() - 3], platform::formatText("<Front><Gate>: Expunge stats: deleted: %llu pr whr/whe "
                                                            "files (rc= 0 (0x0))",
                                                            static_cast<unsigned long long>(expected)));
    EXPECT_EQ(sleeps, static_cast<int>(lines.size()));
    // The pacing, not the walk, sets the pace: the work of a line takes far less than 100 ms.
    const auto budget = std::chrono::milliseconds(100) * static_cast<int64_t>(lines.size());
    // The work behind each line must take under a tenth of the 100 ms pause it would be given.
    EXPECT_LT(elapsed, budget / 10) << "walk took "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

    // What is left: every recording not older than the cutoff, or with a name that is no date.
    uint64_t left = 0, companionsOfGone = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file())
            continue;
        // A companion is dated by the recording name it belongs to: its last character replaced by
        // r.
        const auto t = recordings::dateRecordingName(recordings::withLastCharacter(name, 'r'));
        const bool old = t && *t < cutoff;
        // Names ending in r are recordings; any other regular file is a companion.
        if (name.back() == 'r') {
            ++left;
            EXPECT_FALSE(old) << name;
        } else if (old) {
            ++companionsOfGone;
        }
    }
    EXPECT_EQ(left, written - expected);
    EXPECT_EQ(companionsOfGone, 0u);

    // The next day's run removes the day folders this run emptied, one line each.
    lines.clear();
    // One day later in file-time units: the cutoff moves on to 2012-05-16.
    jobTime += 86400ULL * platform::kFileTimePerSecond;
    recordings::ExpungeJob(input("30"), env);
    EXPECT_EQ(count("Expunge removed empty DAY folder"), emptiedDays.size());
    EXPECT_EQ(count(": Expunged "), 20u) << "the day 2012-05-15 of the new cutoff is emptied, not yet removed";
}

// The real pacing on a small tree: a pause of 100 ms after every line.
TEST_F(ExpungeTree, RealPacing)
{
    record(2011, 3, 1, 0, 0, 0);
    record(2011, 3, 2, 0, 0, 0);
    // With no sleep hook, the job really pauses.
    env.sleep = nullptr;
    std::vector<std::chrono::steady_clock::time_point> times;
    env.log = [&](const std::string &line) {
        lines.push_back(line);
        times.push_back(std::chrono::steady_clock::now());
    };
    const auto start = std::chrono::steady_clock::now();
    recordings::ExpungeJob(input(), env);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_EQ(lines.size(), 7u); // enter, cutoff, 2 x Expunged, stats, exit, FFLUSH
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(99)) << lines[i];
    // Seven lines with 100 ms after each: at least 700 ms.
    EXPECT_GE(end - start, std::chrono::milliseconds(700));
}

// On its own thread at idle priority, its lines posted to the main queue as error-log texts.
TEST_F(ExpungeTree, RunsOnItsOwnIdleThreadAndPostsToTheLog)
{
    const std::string path = record(2011, 3, 1, 0, 0, 0);
    platform::EventLoop loop;
    std::vector<std::string> posted;
    // Collects the text of each error-log message and stops the loop at FFLUSH, so run returns
    // when the job has finished.
    loop.setHandler([&](platform::Message &m) {
        if (m.id != platform::msg::kErrorLog)
            return;
        posted.emplace_back(m.block.get());
        if (posted.back() == "FFLUSH")
            loop.quit(0);
    });
    // The job thread posts to whichever queue is set here; it is unset again after the run.
    platform::setMainQueue(&loop);
    int policy = -1;
    ExpungeEnvironment threadEnv;
    threadEnv.utcNow = [this] { return jobTime; };
    // 0 ms pacing, so the thread test does not wait on pauses.
    threadEnv.pacingMs = 0;
    threadEnv.deleteFile = [&](const std::string &p) {
        // Runs on the job thread, so this reads that thread's scheduling policy.
        policy = sched_getscheduler(0);
        return recordings::deleteRecordingFile(p);
    };
    uint32_t rc = 1;
    // rc reports the result of creating the thread, 0 on success.
    auto thread = recordings::startExpungeThread(input(), threadEnv, &rc);
    ASSERT_TRUE(thread);
    EXPECT_EQ(rc, 0u);
    loop.run();
    EXPECT_EQ(thread->wait(5000), 0u);
    platform::setMainQueue(nullptr);
    EXPECT_EQ(thread->exitCode(), 0u);
    EXPECT_EQ(policy, SCHED_IDLE);
    EXPECT_FALSE(exists(path));
    // Enter, cutoff, one Expunged line, stats, exit and FFLUSH.
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[2], "<Front><Gate>: Expunged " + recordings::withLastCharacter(path, '*'));
}

// The job's copy of the open groups: names, base path, keep days and the camera items.
TEST(ExpungeSnapshot, CopiesTheOpenGroupsAndTheirTemplates)
{
    TempDir dir;
    const std::string tpl = dir.file("sr_gate.txt");
    // Item lines start with i: and value lines with v:; the record folder value has surrounding
    // spaces, which the snapshot trims.
    testing_support::writeFileOrDie(tpl, "i:Camera name\nv:Gate\ni:Record folder\nv: gate\\cam \n"
                                         "i:Keep recordings, days\nv:7\n");
    uint32_t slot = 0;
    // Loads the template into the process-wide template slots and returns its slot number.
    ASSERT_EQ(config::TemplateSlots::instance().load(tpl, 0, false, &slot), 0u);
    auto record = std::make_unique<config::GroupRecord>();
    record->name = "Front";
    record->basePath = "/srv/rec";
    record->keepDays = 3;
    config::GroupCamera loaded;
    loaded.templateSlot = slot;
    loaded.templateFile = tpl;
    // A camera whose template was never loaded, so the snapshot marks it invalid and gives it
    // kNoTemplateSlot.
    config::GroupCamera missing;
    missing.templateFile = "gone.txt";
    record->cameras = {loaded, missing};
    auto &groups = config::GroupSlots::instance();
    const uint32_t groupSlot = *groups.claim();
    // A group slot is claimed first, then the record is installed into it.
    groups.install(groupSlot, std::move(record));
    config::Preferences prefs;
    prefs.expungeRemoteSrd = true;

    const ExpungeInput in = recordings::snapshotOpenGroups(prefs);
    // The snapshot already holds copies, so the global slots are released for the tests that
    // follow.
    groups.releaseAll();
    config::TemplateSlots::instance().releaseAll();

    EXPECT_TRUE(in.expungeRemoteSrd);
    ASSERT_EQ(in.groups.size(), 1u);
    EXPECT_EQ(in.groups[0].name, "Front");
    EXPECT_EQ(in.groups[0].basePath, "/srv/rec");
    EXPECT_EQ(in.groups[0].keepDays, 3u);
    ASSERT_EQ(in.groups[0].cameras.size(), 2u);
    const ExpungeCamera &a = in.groups[0].cameras[0];
    EXPECT_TRUE(a.slotValid);
    EXPECT_EQ(a.cameraName, "Gate");
    EXPECT_EQ(a.recordFolder, "gate\\cam");
    EXPECT_EQ(a.keepDays, "7");
    EXPECT_EQ(a.templateFile, tpl);
    EXPECT_FALSE(in.groups[0].cameras[1].slotValid);
    EXPECT_EQ(in.groups[0].cameras[1].templateSlot, config::kNoTemplateSlot);
}

// The housekeeping tick's start: the open groups as they are, the job on its thread, its lines
// in the error log's queue.
TEST(ExpungeStart, RunsOverTheOpenGroups)
{
    TempDir dir;
    // The recording is dated 30 days back, well past the 7 days the template keeps.
    platform::CalendarTime monthAgo; // older than the 7 days the camera keeps
    ASSERT_TRUE(
        platform::fileTimeToCalendar(platform::fileTimeNow() - 30 * 86400 * platform::kFileTimePerSecond, monthAgo));
    recgen::Recording r;
    r.year = monthAgo.year, r.month = monthAgo.month, r.day = monthAgo.day;
    std::string path;
    ASSERT_EQ(recgen::writeRecording(dir.file("gate"), r, &path), 0u);
    const std::string tpl = dir.file("gate.txt");
    // The template gives an absolute record folder, so the group needs no base path.
    testing_support::writeFileOrDie(tpl, "i:Camera name\nv:Gate\ni:Record folder\nv:" + dir.file("gate") +
                                             "\ni:Keep recordings, days\nv:7\n");
    uint32_t slot = 0;
    ASSERT_EQ(config::TemplateSlots::instance().load(tpl, 0, false, &slot), 0u);
    auto record = std::make_unique<config::GroupRecord>();
    record->name = "Front";
    config::GroupCamera camera;
    camera.templateSlot = slot;
    camera.templateFile = tpl;
    record->cameras = {camera};
    auto &groups = config::GroupSlots::instance();
    groups.install(*groups.claim(), std::move(record));

    platform::EventLoop loop;
    std::vector<std::string> posted;
    loop.setHandler([&](platform::Message &m) {
        // The 20 s timer ends the loop with 1, which fails the check on run's result.
        if (m.id == platform::msg::kTimer)
            loop.quit(1);
        if (m.id != platform::msg::kErrorLog)
            return;
        posted.emplace_back(m.block.get());
        if (posted.back() == "FFLUSH")
            loop.quit(0);
    });
    platform::setMainQueue(&loop);
    loop.startTimer(1, 20000); // a job that never ends fails here, not by hanging
    // Takes a snapshot of the open groups and starts the job on its thread; it returns true when
    // the job has started.
    ASSERT_TRUE(recordings::startExpungeJob(config::Preferences{}));
    EXPECT_EQ(loop.run(), 0);
    platform::setMainQueue(nullptr);
    // The slots are process-wide, so they are released before the checks.
    groups.releaseAll();
    config::TemplateSlots::instance().releaseAll();

    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[2], "<Front><Gate>: Expunged " + recordings::withLastCharacter(path, '*'));
}

} // namespace
