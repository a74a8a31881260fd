#include "services/error_log.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/sync.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using services::ErrorLog;
using testing_support::readFileOrEmpty;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

constexpr uint32_t kBoundMs = 5000;
constexpr uint32_t kResolutionMs = 7;
const std::string kCreated = "log created (time resolution: 7 ms)";
const std::string kClosed = "log closed";

// Waits, polling, until pred holds or the bound passes.
bool waitUntil(const std::function<bool()> &pred, uint32_t boundMs = kBoundMs)
{
    return testing_support::waitUntil(pred, boundMs);
}

// The texts of the log's lines, after checking every line's stamp and ending.
std::vector<std::string> logTexts(const std::string &path)
{
    static const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  (.*)$)");
    const std::string content = readFileOrEmpty(path);
    EXPECT_EQ(content.find('\r'), std::string::npos);
    if (!content.empty()) {
        EXPECT_EQ(content.back(), '\n');
    }
    std::vector<std::string> texts;
    std::istringstream in(content);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            texts.push_back(match[1]);
        else
            ADD_FAILURE() << "badly stamped line: " << text;
    }
    return texts;
}

// A beforeWrite hook that holds the writer on one text until released.
struct WriterGate {
    std::string holdOn;
    platform::Event entered;
    platform::Event release;

    std::function<void(std::string_view)> hook()
    {
        return [this](std::string_view text) {
            if (text == holdOn) {
                entered.set();
                release.wait(kBoundMs);
            }
        };
    }
};

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setTimerResolutionMs(kResolutionMs);
        platform::setDataFolder(m_dir.path());
        ASSERT_EQ(platform::MakeFolder(m_dir.file("errorlogs")), 0u);
    }
    void TearDown() override { platform::setDataFolder(""); }

    TempDir m_dir;
};

TEST_F(ErrorLogTest, StartCallCreatesTheFileAndStopClosesIt)
{
    ErrorLog log;
    EXPECT_FALSE(log.running());
    ASSERT_EQ(log.handle(nullptr), 0u);
    EXPECT_TRUE(log.running());

    const std::string path = log.path();
    std::smatch name;
    ASSERT_TRUE(std::regex_match(path, name,
                                 std::regex(R"((.*)/errorlogs/(\d{4})(\d\d)(\d\d)_(\d\d)(\d\d)(\d\d)_errorlog\.txt)")))
        << path;
    EXPECT_EQ(name[1], m_dir.path());
    ASSERT_TRUE(waitUntil([&] { return readFileOrEmpty(path).find('\n') != std::string::npos; }));
    EXPECT_EQ(logTexts(path), std::vector<std::string>{kCreated});

    // The name is the writer's start time, so at most a second before the first line's stamp.
    const std::string first = readFileOrEmpty(path);
    auto field = [](const std::string &s, size_t at, size_t n) { return uint16_t(std::stoi(s.substr(at, n))); };
    platform::CalendarTime named{
        field(name[2], 0, 4), field(name[3], 0, 2), 0, field(name[4], 0, 2), field(name[5], 0, 2),
        field(name[6], 0, 2), field(name[7], 0, 2), 0};
    platform::CalendarTime stamped{field(first, 0, 4),  field(first, 5, 2),  0, field(first, 8, 2), field(first, 11, 2),
                                   field(first, 14, 2), field(first, 17, 2), 0};
    uint64_t namedTime = 0, stampedTime = 0;
    ASSERT_TRUE(platform::calendarToFileTime(named, namedTime));
    ASSERT_TRUE(platform::calendarToFileTime(stamped, stampedTime));
    EXPECT_LE(namedTime, stampedTime);
    EXPECT_LE(stampedTime - namedTime, platform::kFileTimePerSecond);

    // Each text waits for the line before it: a slow disk (fsync per line) must not turn this
    // into a test of the 30 ms drop rule, which has tests of its own.
    EXPECT_EQ(log.handle("<><>: camera thread gave up"), 0u);
    ASSERT_TRUE(waitUntil([&] { return readFileOrEmpty(path).find("gave up\n") != std::string::npos; }));
    EXPECT_EQ(log.handle("<><>: Expunge job: exit"), 0u);
    ASSERT_TRUE(waitUntil([&] { return readFileOrEmpty(path).find("job: exit\n") != std::string::npos; }));
    EXPECT_EQ(log.handle("FFLUSH"), 0u);
    EXPECT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_FALSE(log.running());
    EXPECT_EQ(log.skipped(), 0u);

    // No drops: "log closed" follows the last message directly.
    EXPECT_EQ(logTexts(path),
              (std::vector<std::string>{kCreated, "<><>: camera thread gave up", "<><>: Expunge job: exit", kClosed}));
}

struct TextCase {
    const char *name;
    std::string text;
    uint32_t rc;
    bool written;
};

class ErrorLogTextTest : public ErrorLogTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ErrorLogTextTest, WritesOnlyTextsOfOneTo511Bytes)
{
    const TextCase &c = GetParam();
    ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    EXPECT_EQ(log.handle(c.text.c_str()), c.rc);
    EXPECT_EQ(log.skipped(), 0u); // refused, not dropped
    ASSERT_EQ(log.stop(kBoundMs), 0u);

    std::vector<std::string> expected{kCreated};
    if (c.written)
        expected.push_back(c.text);
    expected.push_back(kClosed);
    EXPECT_EQ(logTexts(log.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ErrorLogTextTest,
                         ::testing::Values(
                             // the smallest message
                             TextCase{"OneByte", "x", 0, true},
                             // the largest that fits the slot with its terminator, written whole
                             TextCase{"Bytes511", std::string(510, 'a') + "z", 0, true},
                             // one byte too many: refused, and nothing is cut to fit
                             TextCase{"Bytes512", std::string(512, 'b'), 87, false}, TextCase{"Empty", "", 87, false},
                             // a flush request writes no line
                             TextCase{"FlushRequest", "FFLUSH", 0, false},
                             // only the exact capitals are a flush request
                             TextCase{"FlushInLowerCase", "fflush", 0, true},
                             TextCase{"FlushWithMore", "FFLUSH now", 0, true}),
                         [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

struct DropCase {
    const char *name;
    std::string text;
    uint32_t rc;
};

class ErrorLogDropTest : public ErrorLogTest, public ::testing::WithParamInterface<DropCase> {};

// The writer is held on one line and the mailbox holds the next: a further request waits the
// three 10 ms polls, is dropped and counted; the count is written at close.
TEST_P(ErrorLogDropTest, TextThatFindsTheMailboxBusyIsCountedAndReportedAtClose)
{
    const DropCase &c = GetParam();
    WriterGate gate;
    gate.holdOn = "held";
    ErrorLog log({.beep = {}, .beforeWrite = gate.hook(), .open = {}, .notice = {}});
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_EQ(log.handle("held"), 0u);
    ASSERT_EQ(gate.entered.wait(kBoundMs), 0u);
    ASSERT_EQ(log.handle("queued"), 0u);

    const uint64_t before = platform::monotonicMs();
    EXPECT_EQ(log.handle(c.text.c_str()), c.rc);
    EXPECT_GE(platform::monotonicMs() - before, 30u);
    EXPECT_EQ(log.skipped(), 1u);

    gate.release.set();
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(log.skipped(), 0u);
    EXPECT_EQ(logTexts(log.path()),
              (std::vector<std::string>{kCreated, "held", "queued", "had to skip 1 error log writes due to contention",
                                        kClosed}));
}

INSTANTIATE_TEST_SUITE_P(Drops, ErrorLogDropTest,
                         ::testing::Values(DropCase{"Message", "<><>: dropped", 0},
                                           // refused texts count as well when the mailbox was busy
                                           DropCase{"Empty", "", 87}, DropCase{"TooLong", std::string(600, 'c'), 87}),
                         [](const ::testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

TEST_F(ErrorLogTest, RequestThatFindsNoWriterStartsOneAndIsLost)
{
    ErrorLog log;
    EXPECT_EQ(log.handle("<><>: before the log"), 0u);
    EXPECT_TRUE(log.running());
    EXPECT_EQ(log.handle("<><>: after"), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(logTexts(log.path()), (std::vector<std::string>{kCreated, "<><>: after", kClosed}));
}

TEST_F(ErrorLogTest, RequestAfterStopOpensAFileAndClosesItAtOnce)
{
    ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);

    const std::string first = log.path();
    EXPECT_EQ(log.handle("<><>: late"), 0u);
    ASSERT_TRUE(waitUntil([&] { return !log.running(); }));
    std::vector<std::string> expected = {kCreated, kClosed};
    if (log.path() == first) // restarted within the same second: appended, not wiped
        expected = {kCreated, kClosed, kCreated, kClosed};
    EXPECT_EQ(logTexts(log.path()), expected);
    // And the stop stays in force for every later writer.
    EXPECT_EQ(log.handle("<><>: later"), 0u);
    ASSERT_TRUE(waitUntil([&] { return !log.running(); }));
}

TEST_F(ErrorLogTest, RestartInTheSameSecondKeepsTheLinesThisRunLogged)
{
    // A writer that ends and starts again within one second gets the same file name; the
    // run's earlier lines must survive. Try until both starts fall into one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ErrorLog log;
        ASSERT_EQ(log.handle(nullptr), 0u);
        ASSERT_EQ(log.handle("<><>: written by the first writer"), 0u);
        ASSERT_EQ(log.stop(kBoundMs), 0u);
        const std::string first = log.path();
        EXPECT_EQ(log.handle("<><>: starts the second writer"), 0u);
        ASSERT_TRUE(waitUntil([&] { return !log.running(); }));
        if (log.path() != first)
            continue;
        const std::vector<std::string> texts = logTexts(first);
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[1], "<><>: written by the first writer");
        return;
    }
    GTEST_SKIP() << "never restarted within one second";
}

TEST_F(ErrorLogTest, PathIsNamedAfterTheStartSecond)
{
    const platform::CalendarTime t{2010, 1, 0, 3, 4, 5, 6, 789};
    EXPECT_EQ(services::errorLogPath(t), m_dir.file("errorlogs/20100103_040506_errorlog.txt"));
    // Two starts in the same second share the name.
    platform::CalendarTime later = t;
    later.milliseconds = 999;
    EXPECT_EQ(services::errorLogPath(later), services::errorLogPath(t));
}

TEST_F(ErrorLogTest, SecondStartInTheSameSecondTruncatesTheFile)
{
    // Plant an older file under each name the writer may pick in the next seconds.
    for (uint64_t second = 0; second < 3; ++second) {
        platform::CalendarTime t;
        ASSERT_TRUE(
            platform::fileTimeToLocalCalendar(platform::fileTimeNow() + second * platform::kFileTimePerSecond, t));
        writeFileOrDie(services::errorLogPath(t), std::string(2000, 'o') + "\nan earlier log of this second\n");
    }
    ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(logTexts(log.path()), (std::vector<std::string>{kCreated, kClosed}));
}

TEST_F(ErrorLogTest, LogGoesToTheTemporaryFolderWhenThePathIsTooLong)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    const platform::CalendarTime t{2024, 12, 0, 31, 23, 59, 58, 0};
    const std::string fallback = temp.file("_errorlog.txt");

    // "/errorlogs/" and the 28-character name leave 220 characters of the 259 to the folder.
    const std::string base = m_dir.path() + "/";
    const std::string fits = base + std::string(220 - base.size(), 'f');
    platform::setDataFolder(fits);
    EXPECT_EQ(services::errorLogPath(t), fits + "/errorlogs/20241231_235958_errorlog.txt");
    EXPECT_EQ(services::errorLogPath(t).size(), 259u);
    platform::setDataFolder(fits + "g");
    EXPECT_EQ(services::errorLogPath(t), fallback);
    // A run without a usable data folder logs there too.
    platform::setDataFolder("");
    EXPECT_EQ(services::errorLogPath(t), fallback);

    platform::setDataFolder(base + std::string(250, 'd'));
    ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    EXPECT_EQ(log.handle("<><>: in the temporary folder"), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(log.path(), fallback);
    EXPECT_EQ(logTexts(fallback), (std::vector<std::string>{kCreated, "<><>: in the temporary folder", kClosed}));
}

struct BeepRecorder {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> beeps;
    platform::Event beeped;

    std::function<void(uint32_t, uint32_t)> hook()
    {
        return [this](uint32_t hz, uint32_t ms) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                beeps.emplace_back(hz, ms);
            }
            beeped.set();
        };
    }
    std::vector<std::pair<uint32_t, uint32_t>> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return beeps;
    }
};

TEST_F(ErrorLogTest, FileThatCannotBeOpenedBeepsAndTheNextRequestStartsAFreshWriter)
{
    BeepRecorder beeps;
    platform::Event openMayFail;
    std::atomic<int> opens{0};
    std::vector<std::string> notices;
    auto open = [&](const std::string &path) -> std::FILE * {
        const int n = opens.fetch_add(1);
        if (n < 2) {
            // The dated file, then the temporary folder's: fail only once the start call has
            // returned, as with a slow network folder.
            if (n == 0)
                openMayFail.wait(kBoundMs);
            errno = EACCES;
            return nullptr;
        }
        return std::fopen(path.c_str(), "w");
    };
    ErrorLog log({.beep = beeps.hook(), .beforeWrite = {}, .open = open, .notice = [&](std::string_view text) {
                      notices.emplace_back(text);
                  }});

    ASSERT_EQ(log.handle(nullptr), 0u);
    openMayFail.set();
    ASSERT_EQ(beeps.beeped.wait(kBoundMs), 0u);
    ASSERT_TRUE(waitUntil([&] { return !log.running(); }));
    EXPECT_EQ(beeps.taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{220, 667}}));

    EXPECT_EQ(log.handle("<><>: lost while starting"), 0u);
    EXPECT_TRUE(log.running());
    EXPECT_EQ(log.handle("<><>: kept"), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(opens.load(), 3);
    EXPECT_EQ(beeps.taken().size(), 1u);
    EXPECT_EQ(notices.size(), 1u) << "the fallback was tried, and named once";
    EXPECT_EQ(logTexts(log.path()), (std::vector<std::string>{kCreated, "<><>: kept", kClosed}));
}

TEST_F(ErrorLogTest, FullDiskLosesLinesWithoutStoppingTheWriter)
{
    std::FILE *probe = std::fopen("/dev/full", "w");
    if (!probe)
        GTEST_SKIP() << "no /dev/full";
    std::fclose(probe);

    platform::Event lineTaken;
    std::atomic<int> lines{0};
    ErrorLog log({.beep = {},
                  .beforeWrite =
                      [&](std::string_view) {
                          lines.fetch_add(1);
                          lineTaken.set();
                      },
                  .open = [](const std::string &) { return std::fopen("/dev/full", "w"); },
                  .notice = {}});
    ASSERT_EQ(log.handle(nullptr), 0u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(log.handle(("<><>: line " + std::to_string(i)).c_str()), 0u);
        ASSERT_EQ(lineTaken.wait(kBoundMs), 0u) << i;
    }
    EXPECT_EQ(log.handle("FFLUSH"), 0u);
    EXPECT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(lines.load(), 5);
    EXPECT_FALSE(log.running());
}

// Only one thread hands texts to the writer, but not the thread that made the log: every
// text is either written, in order, or counted as skipped.
TEST_F(ErrorLogTest, EveryTextIsWrittenInOrderOrCounted)
{
    constexpr int kTexts = 200;
    ErrorLog log;
    std::thread mainWindow([&] {
        ASSERT_EQ(log.handle(nullptr), 0u);
        for (int i = 0; i < kTexts; ++i)
            ASSERT_EQ(log.handle(("<><>: text " + std::to_string(i)).c_str()), 0u);
        ASSERT_EQ(log.stop(10000), 0u);
    });
    mainWindow.join();

    std::vector<std::string> texts = logTexts(log.path());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), kCreated);
    EXPECT_EQ(texts.back(), kClosed);
    unsigned skipped = 0;
    int written = 0, last = -1;
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        int n = 0;
        if (std::sscanf(texts[i].c_str(), "had to skip %u error log writes due to contention", &skipped) == 1) {
            EXPECT_EQ(i + 2, texts.size()); // just before "log closed"
            continue;
        }
        ASSERT_EQ(std::sscanf(texts[i].c_str(), "<><>: text %d", &n), 1) << texts[i];
        EXPECT_GT(n, last);
        last = n;
        ++written;
    }
    EXPECT_EQ(written + int(skipped), kTexts);
}

// A data folder that refuses the log must not lose the run's errors: they go to the temporary
// folder, the user is told once where, and the file itself says where it should have been.
struct RefusingFolder {
    const char *name;
    bool needsPermissionBits; // root ignores them: such a case is skipped as root
    void (*make)(const TempDir &dir);
};

class ErrorLogFallbackTest : public ErrorLogTest, public testing::WithParamInterface<RefusingFolder> {};

TEST_P(ErrorLogFallbackTest, LogGoesToTheTemporaryFolderAndTheUserIsToldOnce)
{
    const RefusingFolder &c = GetParam();
    if (c.needsPermissionBits && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    c.make(m_dir);
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    const std::string fallback = temp.file("_errorlog.txt");

    std::vector<std::string> notices;
    ErrorLog log({.beep = [](uint32_t, uint32_t) {},
                  .beforeWrite = {},
                  .open = {},
                  .notice = [&](std::string_view text) { notices.emplace_back(text); }});
    ASSERT_EQ(log.handle(nullptr), 0u);
    EXPECT_TRUE(log.running()) << "the fallback file opened";
    EXPECT_EQ(log.path(), fallback);
    EXPECT_EQ(log.handle("<><>: kept in the temporary folder"), 0u);
    ASSERT_TRUE(waitUntil([&] { return readFileOrEmpty(fallback).find("temporary folder\n") != std::string::npos; }));
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    // A request after the stop starts a writer again: it appends to this run's file and
    // does not repeat the notice.
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_TRUE(waitUntil([&] { return !log.running(); }));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(m_dir.path() + "/"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("it is written to " + fallback), std::string::npos) << notices[0];
    const std::vector<std::string> texts = logTexts(fallback);
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], kCreated);
    EXPECT_EQ(texts[1].rfind("<><>: Error log: " + m_dir.path(), 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find("could not be created"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("this run logs here"), std::string::npos) << texts[1];
    EXPECT_EQ(texts[2], "<><>: kept in the temporary folder");
    EXPECT_EQ(texts[3], kClosed);
    EXPECT_EQ(texts[4], kCreated);
    EXPECT_EQ(testing_support::modeOf(fallback), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorLog, ErrorLogFallbackTest,
    testing::Values(
        // The data folder's path runs through a regular file: creating fails for root too.
        RefusingFolder{"data_folder_under_a_file", false,
                       [](const TempDir &dir) {
                           writeFileOrDie(dir.file("plain"), "a file, not a folder\n");
                           platform::setDataFolder(dir.file("plain/data"));
                       }},
        RefusingFolder{"read_only_errorlogs_folder", true,
                       [](const TempDir &dir) { ASSERT_EQ(::chmod(dir.file("errorlogs").c_str(), 0500), 0); }}),
    [](const testing::TestParamInfo<RefusingFolder> &info) { return std::string(info.param.name); });

TEST_F(ErrorLogTest, FilesAreUserOnlyAndNeverWrittenThroughALink)
{
    const mode_t old = ::umask(022);
    ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_EQ(log.stop(kBoundMs), 0u);
    EXPECT_EQ(testing_support::modeOf(log.path()), 0600u) << "the log names cameras and their addresses";

    // The temporary folder's fixed name is one anybody may plant: a link there is not
    // followed (the linked file stays whole), and an earlier, wider file is narrowed.
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    const std::string fallback = temp.file("_errorlog.txt");
    platform::setDataFolder("");
    writeFileOrDie(temp.file("victim"), "keep me\n");
    ASSERT_EQ(::symlink(temp.file("victim").c_str(), fallback.c_str()), 0);
    ErrorLog linked({.beep = [](uint32_t, uint32_t) {}, .beforeWrite = {}, .open = {}, .notice = {}});
    ASSERT_EQ(linked.handle(nullptr), 0u);
    ASSERT_TRUE(waitUntil([&] { return !linked.running(); }));
    EXPECT_EQ(readFileOrEmpty(temp.file("victim")), "keep me\n");

    ASSERT_EQ(::unlink(fallback.c_str()), 0);
    writeFileOrDie(fallback, "an older run\n");
    ASSERT_EQ(::chmod(fallback.c_str(), 0644), 0);
    ErrorLog wide;
    ASSERT_EQ(wide.handle(nullptr), 0u);
    ASSERT_EQ(wide.stop(kBoundMs), 0u);
    EXPECT_EQ(testing_support::modeOf(fallback), 0600u);
    EXPECT_EQ(logTexts(fallback), (std::vector<std::string>{kCreated, kClosed}));
    ::umask(old);
}

} // namespace
