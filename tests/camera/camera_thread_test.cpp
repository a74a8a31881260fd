// The camera thread against a driver whose answers the template scripts (stream_driver):
// real threads, a recording main queue, and a sleep that records instead of sleeping.
#include "camera/camera_thread.h"

#include "camera/driver_loader.h"
#include "camera/host_services.h"
#include "fixture_support.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/fault_guard.h"
#include "platform/process_state.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using camera::CameraRecord;
using camera::CameraRecords;
using camera_test::RecordingQueue;

using Items = std::vector<std::pair<std::string, std::string>>;

#if defined(__SANITIZE_THREAD__)
// GCC defines __SANITIZE_THREAD__ and Clang reports thread_sanitizer through __has_feature. The
// flag lets the fault tests skip under ThreadSanitizer.
constexpr bool kUnderTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#else
constexpr bool kUnderTsan = false;
#endif

// The upper bound for every thread wait in this file, at 30 s.
constexpr uint32_t kThreadBoundMs = 30000;

// The fixture's call counters, reached through its exports.
class StreamDriver {
public:
    StreamDriver()
    {
        m_handle = dlopen(camera_test::fixturePath("stream_driver").c_str(), RTLD_NOW);
        if (m_handle) {
            // A missing export leaves its pointer null, which makes ready() false, and SetUp then
            // fails with dlerror().
            m_calls = reinterpret_cast<uint32_t (*)(int)>(dlsym(m_handle, "stream_calls"));
            m_lastShutdown = reinterpret_cast<uint32_t (*)()>(dlsym(m_handle, "stream_last_shutdown_flag"));
            m_reset = reinterpret_cast<void (*)()>(dlsym(m_handle, "stream_reset_counters"));
            m_wishes = reinterpret_cast<uint32_t (*)()>(dlsym(m_handle, "stream_wishes"));
            m_lastWish = reinterpret_cast<uint32_t (*)()>(dlsym(m_handle, "stream_last_wish"));
        }
    }
    ~StreamDriver()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool ready() const { return m_calls && m_lastShutdown && m_reset && m_wishes && m_lastWish; }
    uint32_t wishes() const { return m_wishes(); }
    uint32_t lastWish() const { return m_lastWish(); }
    // Each accessor passes the fixture's call index: 2 for Setup, 4 for GetFrame, 5 for Shutdown
    // and 6 for Tell.
    uint32_t setupCalls() const { return m_calls(2); }
    uint32_t getFrameCalls() const { return m_calls(4); }
    uint32_t shutdownCalls() const { return m_calls(5); }
    uint32_t tellCalls() const { return m_calls(6); }
    uint32_t lastShutdownFlag() const { return m_lastShutdown(); }
    void reset() const { m_reset(); }

private:
    void *m_handle = nullptr;
    uint32_t (*m_calls)(int) = nullptr;
    uint32_t (*m_lastShutdown)() = nullptr;
    void (*m_reset)() = nullptr;
    uint32_t (*m_wishes)() = nullptr;
    uint32_t (*m_lastWish)() = nullptr;
};

class CameraThreadTest : public ::testing::Test {
protected:
    // Each test uses CamWin 3 of its own CameraRecords. The group and camera names form the
    // "<Yard><Gate>" prefix of every log line, and the base title becomes "CamWin 3-Gate".
    void SetUp() override
    {
        ASSERT_TRUE(m_driver.ready()) << dlerror();
        m_driver.reset();
        m_record = m_records->record(3);
        m_record->groupName = "Yard";
        m_record->cameraName = "Gate";
        m_record->baseTitle = "CamWin 3";
        // Nothing shows frames here: keep the ring free so no pass waits for a display.
        m_record->viewingDisabled = true;
        // Nothing really sleeps, so runs finish fast. The hook records each requested time and
        // lets a test react through m_onSleep, for example by setting a stop at a chosen sleep.
        m_record->sleep = [this](uint32_t ms) {
            // The hook runs on the camera thread while the test reads m_sleeps, so both take the
            // mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(ms);
            if (m_onSleep)
                m_onSleep(ms);
        };
    }

    void TearDown() override
    {
        // Unloads through the same template the run used; TearDown also clears any exiting state a
        // test set.
        camera::LoadDriver(camera::kUnloadDriver, m_record->driver, &m_template);
        platform::clearExitingForTests();
    }

    void load(Items items)
    {
        // The driver item is appended last, so a test's own items never have to name it.
        items.emplace_back("Camera driver", camera_test::fixturePath("stream_driver"));
        m_template = camera_test::makeTemplate(std::move(items));
        m_record->templateRecord = &m_template;
        ASSERT_EQ(camera::LoadDriver(camera::kLoadDriver, m_record->driver, &m_template), 0u);
        // prepareRun comes after the record is linked to the template and the driver is loaded.
        m_record->prepareRun();
    }

    // Runs one whole run on a real camera thread; returns its exit code.
    uint32_t runToEnd()
    {
        uint32_t rc = 0;
        auto thread = camera::startCameraThread(*m_record, false, &rc);
        EXPECT_EQ(rc, 0u);
        if (!thread)
            return 0xFFFFFFFF;
        if (thread->wait(kThreadBoundMs) != 0) {
            ADD_FAILURE() << "the camera thread did not end";
            // Stop it before the record and the driver go away.
            m_record->stopFlag = camera::kStopRequested;
            thread->wait(kThreadBoundMs);
        }
        return thread->exitCode();
    }

    std::vector<uint32_t> sleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    size_t sleepsOf(uint32_t ms)
    {
        auto all = sleeps();
        return static_cast<size_t>(std::count(all.begin(), all.end(), ms));
    }

    // The CamWin posts (message, wParam, lParam) seen so far, and the log lines; both drain
    // the queue, so take them together.
    struct Posts {
        std::vector<camera::WindowPost> window;
        std::vector<std::string> log;
    };
    // Window posts are kept whole, and error-log messages that carry a block become text lines;
    // everything else is dropped. The queue is drained, so a later call sees only newer messages.
    Posts takePosts()
    {
        Posts posts;
        for (const platform::Message &m : m_queue.take()) {
            if (auto post = camera::windowPostOf(m))
                posts.window.push_back(*post);
            else if (m.id == platform::msg::kErrorLog && m.block)
                posts.log.emplace_back(m.block.get());
        }
        return posts;
    }
    // Matches on message and wParam only, so posts to any window with any lParam are counted.
    static size_t countPosts(const Posts &posts, uint32_t message, uintptr_t wParam)
    {
        return static_cast<size_t>(std::count_if(posts.window.begin(), posts.window.end(), [&](const auto &p) {
            return p.message == message && p.wParam == wParam;
        }));
    }
    // Needs a whole-line match, so every space and the exact prefix in the expected lines matter.
    static bool hasLine(const Posts &posts, const std::string &line)
    {
        return std::find(posts.log.begin(), posts.log.end(), line) != posts.log.end();
    }
    static std::string joined(const Posts &posts)
    {
        std::string all;
        for (const auto &line : posts.log)
            all += line + "\n";
        return all;
    }

    RecordingQueue m_queue;
    StreamDriver m_driver;
    std::unique_ptr<CameraRecords> m_records = std::make_unique<CameraRecords>();
    CameraRecord *m_record = nullptr;
    config::TemplateRecord m_template;
    std::mutex m_mutex;
    std::vector<uint32_t> m_sleeps;
    std::function<void(uint32_t)> m_onSleep;
};

// ---- consecutive-error limits --------------------------------------------------------

struct LimitCase {
    // Each case is one GetFrame script with the expected call count, run result, log line and
    // retry sleep.
    const char *name;
    // "N*rc" repeats a failure code N times and "ok" is a good frame, so "100*16001,ok,101*16001"
    // makes 100 + 1 + 101 = 202 calls.
    const char *frames;     // the driver's GetFrame script
    uint32_t getFrameCalls; // calls until the thread gave up
    uint32_t result;
    const char *line;      // the log line, after "<Yard><Gate>"
    uint32_t retrySleepMs; // slept between attempts
};

class ErrorLimitTest : public CameraThreadTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ErrorLimitTest, GivesUpOnlyAfterTheLimitSinceTheLastGoodFrame)
{
    const LimitCase &c = GetParam();
    // The empty "GetFrame message" keeps the program's own text in the invalid-frame lines.
    load({{"Frames", c.frames}, {"GetFrame message", ""}});
    EXPECT_EQ(runToEnd(), c.result);
    EXPECT_EQ(m_driver.getFrameCalls(), c.getFrameCalls);
    // The retry sleep has to show up at least once between the failed attempts.
    EXPECT_GT(sleepsOf(c.retrySleepMs), 0u);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, std::string("<Yard><Gate>") + c.line)) << joined(posts);
    EXPECT_EQ(m_record->status.load(), camera::kStatusStopped);
    EXPECT_EQ(m_record->stopFlag.load(), camera::kStopFinished);
    EXPECT_EQ(m_driver.shutdownCalls(), 1u);
    // A run that gives up still shuts the driver down once, with flag 0 because the program is not
    // exiting.
    EXPECT_EQ(m_driver.lastShutdownFlag(), 0u);
}

// Each row: N failures go on, a good frame resets the count, then N+1 end the run.
INSTANTIATE_TEST_SUITE_P(
    Limits, ErrorLimitTest,
    ::testing::Values(
        LimitCase{"SequenceOrder", "100*16001,ok,101*16001", 202, 16001,
                  ": GetFrame call failed; Exceeded max. consecutive sequence order errors (rc= 16001 (0x3E81)) cw#= 3",
                  1},
        LimitCase{"IFrameMissing", "128*16002,ok,129*16002", 258, 16002,
                  ": GetFrame call failed; Exceeded max. consecutive I-frame not present errors (rc= 16002 (0x3E82)) "
                  "cw#= 3",
                  1},
        LimitCase{"Camera503", "32*16503,ok,33*16503", 66, 16503,
                  ": GetFrame call failed; Exceeded max. consecutive resp=503 errors (rc= 16503 (0x4077)) cw#= 3", 5},
        LimitCase{"InvalidFrame", "10*5,ok,11*5", 22, 5,
                  ":GetFrame call failed; Exceeded max. consecutive invalid frame errors (rc= 5 (0x5)) cw#= 3", 50},
        LimitCase{"DiskFull", "11*39", 11, 39,
                  ": (DISK IS FULL) GetFrame call failed; Exceeded max. consecutive invalid frame errors (rc= 39 "
                  "(0x27)) (DISK IS FULL)  cw#= 3",
                  50},
        // The counters are separate: 100 sequence errors and 10 other failures both go on.
        LimitCase{"CountersApart", "100*16001,10*7,ok,11*7", 122, 7,
                  ":GetFrame call failed; Exceeded max. consecutive invalid frame errors (rc= 7 (0x7)) cw#= 3", 50}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraThreadTest, DriverMessageReplacesTheInvalidFrameText)
{
    // A driver message replaces the invalid-frame text in the log line.
    load({{"Frames", "11*1234"}, {"GetFrame message", "camera sent garbage"}});
    EXPECT_EQ(runToEnd(), 1234u);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>:camera sent garbage (rc= 1234 (0x4D2)) cw#= 3")) << joined(posts);
}

TEST_F(CameraThreadTest, PacedDriverGetsNoSleepBetweenSequenceErrors)
{
    // With "Pacing" set, none of the 1 ms retry sleeps occur across the 101 sequence errors.
    load({{"Frames", "101*16001"}, {"Pacing", "2"}});
    EXPECT_EQ(runToEnd(), 16001u);
    EXPECT_EQ(sleepsOf(1), 0u);
}

// ---- first frame ---------------------------------------------------------------------

TEST_F(CameraThreadTest, FirstFrameOfTheWrongKindCountsAsInvalidUntilOnePasses)
{
    // bad: a JPEG payload starting FF D9. It fails as 16003; the good frame after it passes
    // the check once and resets the count, so 11 more failures are needed.
    load({{"Frames", "bad,ok,bad,11*7"}});
    EXPECT_EQ(runToEnd(), 7u);
    // Counting calls: bad, ok, bad, then 11 failures makes 14. Had the second "bad" failed, the
    // run would have ended at call 13. So once the first-frame check has passed, it is no longer
    // applied.
    EXPECT_EQ(m_driver.getFrameCalls(), 14u);
    EXPECT_EQ(m_record->firstFrame.load(), 1u);
    const Posts posts = takePosts();
    // The one driver notice with wParam 2 goes with the first frame that passes.
    EXPECT_EQ(countPosts(posts, platform::msg::kDriverNotice, 2), 1u);
}

TEST_F(CameraThreadTest, NoFirstFramePassingEndsWith16003)
{
    // With no frame ever passing, the eleventh bad frame ends the run with 16003, and no
    // first-frame notice is posted.
    load({{"Frames", "11*bad"}});
    EXPECT_EQ(runToEnd(), 16003u);
    EXPECT_EQ(m_record->firstFrame.load(), 0u);
    const Posts posts = takePosts();
    EXPECT_EQ(countPosts(posts, platform::msg::kDriverNotice, 2), 0u);
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>:GetFrame call failed; Exceeded max. consecutive invalid frame errors "
                               "(rc= 16003 (0x3E83)) cw#= 3"))
        << joined(posts);
}

TEST_F(CameraThreadTest, VideoKindNeedsTwoZeroBytes)
{
    // With these stream kind and picture format items, the single good frame passes the
    // first-frame check, and the decoder reset kind becomes MPEG4.
    load({{"Stream kind", "4"}, {"Picture format", "842094169"}, {"Frames", "ok,11*7"}});
    EXPECT_EQ(runToEnd(), 7u);
    EXPECT_EQ(m_record->firstFrame.load(), 1u);
    EXPECT_EQ(m_record->decoderResetKind.load(), CAMDRV_KIND_MPEG4);
}

// ---- frame too large -----------------------------------------------------------------

TEST(RestartBufferSize, FromTheNeededSize)
{
    bool slept = true;
    // The size needed plus 131072, rounded up to whole KB. For example, 3000000 + 131072 = 3131072
    // rounds up to 3058 KB, which is 3131392.
    EXPECT_EQ(camera::restartBufferSize(3000000, &slept), 3131392u);
    EXPECT_FALSE(slept);
    // 4100000 + 131072 is above the 4194304 cap, so the cap is used and slept is set.
    EXPECT_EQ(camera::restartBufferSize(4100000, &slept), 4194304u);
    EXPECT_TRUE(slept);
    EXPECT_EQ(camera::restartBufferSize(4063231, &slept), 4194304u); // exactly 4194303 + 1 rounds
    // Even a zero need gets the 131072 margin, and 0xFFFFFFFF is capped rather than wrapping.
    EXPECT_EQ(camera::restartBufferSize(0, &slept), 131072u);
    EXPECT_EQ(camera::restartBufferSize(0xFFFFFFFFu, &slept), 4194304u); // no wrap-around
    EXPECT_TRUE(slept);
}

TEST_F(CameraThreadTest, FrameTooLargeSetsTheNextRunsBuffer)
{
    // One good frame, then a frame of 3000000 bytes, with auto-restart off. The run ends with 111
    // and records 3131392 for the next run.
    load({{"Frames", "ok,big:3000000"}, {"Auto-restart camera", "no"}});
    EXPECT_EQ(runToEnd(), 111u);
    EXPECT_TRUE(m_record->restartBufferValid.load());
    EXPECT_EQ(m_record->restartBufferSize.load(), 3131392u);
    // The size is under the cap, so there is no one-second wait.
    EXPECT_EQ(sleepsOf(1000), 0u);
    Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>: Frame buffer (size= 256 KB) is too small - restart will use frame buffer "
                               "size= 3058 KB (rc= 111 (0x6F)) cw#= 3"))
        << joined(posts);
    // Auto-restart is off: the run ends and the bigger buffer waits for the next start.
    EXPECT_EQ(countPosts(posts, platform::msg::kNotice, camera::kNoticeRestart), 0u);
    EXPECT_EQ(countPosts(posts, platform::msg::kNotice, camera::kNoticeRunEnded), 1u);

    // The next run takes the larger buffer.
    m_record->prepareRun();
    m_driver.reset();
    EXPECT_EQ(runToEnd(), 111u);
    EXPECT_EQ(m_record->frameBufferSize, 3131392u);
}

TEST_F(CameraThreadTest, FrameTooLargeBeyondTheCapWaitsASecond)
{
    // The need is above the cap, so the saved size is the cap and exactly one 1000 ms wait is
    // made.
    load({{"Frames", "big:4100000"}});
    EXPECT_EQ(runToEnd(), 111u);
    EXPECT_EQ(m_record->restartBufferSize.load(), 4194304u);
    EXPECT_EQ(sleepsOf(1000), 1u);
}

// ---- buffer sizes --------------------------------------------------------------------

struct BufferCase {
    const char *name;
    const char *special;
    uint32_t size;
    bool templateSet;
    camera::BufferRequest::Log log;
    uint32_t loggedKb;
};

class BufferSizeTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferSizeTest, FromSpecial)
{
    const BufferCase &c = GetParam();
    const camera::BufferRequest r = camera::bufferFromSpecial(c.special);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.templateSet, c.templateSet);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.loggedKb, c.loggedKb);
}

using BR = camera::BufferRequest;
INSTANTIATE_TEST_SUITE_P(
    Special, BufferSizeTest,
    ::testing::Values(BufferCase{"KilobytesFrom16To4096", "TREND=5 BUFFER=512", 524288, true, BR::Ok, 512},
                      BufferCase{"AboveThatBytes", "buffer=100000", 100000, true, BR::Ok, 97},
                      BufferCase{"TooSmallKeepsDefault", "Buffer=8", 262144, false, BR::Ok, 256},
                      BufferCase{"BytesBelowTheFloorKeepDefault", "BUFFER=5000", 262144, false, BR::Ok, 256},
                      BufferCase{"LargestKilobytes", "BUFFER=4096", 4194304, true, BR::Ok, 4096},
                      BufferCase{"AboveTheCeilingKeepsDefault", "BUFFER=4194305", 262144, false, BR::Ok, 256},
                      BufferCase{"NotANumber", "BUFFER=big", 262144, false, BR::Invalid, 0},
                      BufferCase{"Absent", "TREND=301", 262144, false, BR::None, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraThreadTest, TemplateBufferBeatsTheDriversLargestFrameAndIsLogged)
{
    // The template's BUFFER=512 wins over the 50000 bytes the driver reports as its largest frame.
    load({{"Special", "BUFFER=512"}, {"Largest frame", "50000"}, {"Frames", "11*7"}});
    runToEnd();
    EXPECT_EQ(m_record->frameBufferSize, 524288u);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>: OK per video buffer allocation changed to:  BUFFER=512 (KB) in "
                               "camera template  cw#= 3"))
        << joined(posts);
}

TEST_F(CameraThreadTest, InvalidBufferValueIsLoggedAndTheDriverSizeUsed)
{
    // With the BUFFER value invalid, the driver's 50000 is used, rounded up to whole KB: 49 KB,
    // which is 50176 bytes.
    load({{"Special", "BUFFER=x"}, {"Largest frame", "50000"}, {"Frames", "11*7"}});
    runToEnd();
    EXPECT_EQ(m_record->frameBufferSize, 50176u);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>: INVALID per video buffer allocation size:  BUFFER=0 (KB) in camera "
                               "template (rc= 87) (default size is 256 KB)  cw#= 3"))
        << joined(posts);
}

TEST_F(CameraThreadTest, RecordFolderAddsTheRecordIndexArea)
{
    // 70000 rounds up to 69 KB, which is 70656. Adding 1468800 gives 1539456, which rounds up to
    // 1504 KB, or 1540096.
    load({{"Record folder", "/tmp/rec/"}, {"Private size", "70000"}, {"Frames", "11*7"}});
    runToEnd();
    EXPECT_EQ(m_record->privateBase, 70656u);
    EXPECT_EQ(m_record->privateTotal, 1540096u); // base + 1468800, rounded up to 1 KB
    EXPECT_EQ(m_record->frameBlock, nullptr);    // given back at the end
}

// ---- Setup, Startup, Shutdown ----------------------------------------------------------

struct EndCase {
    const char *name;
    Items items;
    uint32_t result;
    uint32_t shutdownCalls;
    const char *line; // "" for none
};

class RunEndTest : public CameraThreadTest, public ::testing::WithParamInterface<EndCase> {};

// Shutdown comes only after Setup succeeded, never after a 401, and every failed run makes one
// 2000 ms sleep before it ends.
TEST_P(RunEndTest, ShutdownOnlyAfterASuccessfulSetupAndNeverAfter401)
{
    const EndCase &c = GetParam();
    load(c.items);
    EXPECT_EQ(runToEnd(), c.result);
    EXPECT_EQ(m_driver.shutdownCalls(), c.shutdownCalls);
    EXPECT_EQ(sleepsOf(2000), 1u); // a failed run waits before it ends
    if (*c.line) {
        const Posts posts = takePosts();
        EXPECT_TRUE(hasLine(posts, c.line)) << joined(posts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(
        EndCase{"SetupFails", {{"Setup rc", "5"}}, 5, 0, "<Yard><Gate>: Setup call failed (rc= 5 (0x5)) cw#= 3"},
        EndCase{"SetupStuckOnCallAgain",
                {{"Setup stuck", "1"}},
                1,
                0,
                "<Yard><Gate>: Setup call failed (rc= 1 (0x1)) cw#= 3"},
        EndCase{"StartupFails",
                {{"Startup rc", "10060"}},
                10060,
                1,
                "<Yard><Gate>: Startup call failed (rc= 10060 (0x274C)) cw#= 3"},
        EndCase{"Startup401",
                {{"Startup rc", "401"}},
                401,
                0,
                "<Yard><Gate>: Startup call failed (rc= 401 (0x191)) cw#= 3"},
        EndCase{"GetFrame401", {{"Frames", "11*401"}}, 401, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraThreadTest, SetupIsCalledAgainWhileTheValueChanges)
{
    // The driver asks to be called again for 3 rounds, so Setup is called 4 times before
    // streaming.
    load({{"Setup rounds", "3"}, {"Frames", "11*7"}});
    EXPECT_EQ(runToEnd(), 7u);
    EXPECT_EQ(m_driver.setupCalls(), 4u);
}

TEST_F(CameraThreadTest, NoAddressDelaysTheEndByFourSeconds)
{
    // Setup code 53 makes the last sleep of the run 4000 ms, and there is no Shutdown after the
    // failed Setup.
    load({{"Setup rc", "53"}});
    EXPECT_EQ(runToEnd(), 53u);
    const auto all = sleeps();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), 4000u);
    EXPECT_EQ(m_driver.shutdownCalls(), 0u);
}

// ---- streaming -----------------------------------------------------------------------

TEST_F(CameraThreadTest, StopRequestEndsTheRunQuietlyDuringAPause)
{
    // A 250 ms pause is slept as 100 + 100 + 50; the stop arrives in the first step.
    load({{"Pause", "250"}});
    // The stop is set at the first 100 ms step of the pause.
    m_onSleep = [this](uint32_t ms) {
        if (ms == 100)
            m_record->stopFlag = camera::kStopRequested;
    };
    // A stopped run ends with 0, without the 2000 ms failure wait and without a run-ended or
    // restart notice, but with one Shutdown.
    EXPECT_EQ(runToEnd(), 0u);
    EXPECT_EQ(m_driver.getFrameCalls(), 1u);
    EXPECT_EQ(m_driver.shutdownCalls(), 1u);
    EXPECT_EQ(sleepsOf(2000), 0u);
    const Posts posts = takePosts();
    EXPECT_EQ(countPosts(posts, platform::msg::kNotice, camera::kNoticeRunEnded), 0u);
    EXPECT_EQ(countPosts(posts, platform::msg::kNotice, camera::kNoticeRestart), 0u);
    EXPECT_EQ(m_record->stopFlag.load(), camera::kStopFinished);
}

TEST_F(CameraThreadTest, PauseIsSleptInHundredMillisecondSteps)
{
    load({{"Pause", "250"}, {"Frames", "ok,11*7"}});
    runToEnd();
    const auto all = sleeps();
    // The pause is the first sleep of the run, so the first three entries are its steps.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(all.begin(), all.begin() + 3), (std::vector<uint32_t>{100, 100, 50}));
}

TEST_F(CameraThreadTest, ExitingProgramCallsShutdownWithTheExitFlag)
{
    // Setting the exiting state during the pause makes the Shutdown get flag 1, and the run still
    // ends with 0.
    load({{"Pause", "250"}});
    m_onSleep = [](uint32_t ms) {
        if (ms == 100)
            platform::setExiting();
    };
    EXPECT_EQ(runToEnd(), 0u);
    EXPECT_EQ(m_driver.lastShutdownFlag(), 1u);
}

struct TellCase {
    const char *name;
    // An empty value leaves the driver's wait at 4.
    const char *wait; // what Tell writes back ("" leaves the 4)
    uint32_t tellCalls;
    uint32_t sleepMs;
};

class TellLimitTest : public CameraThreadTest, public ::testing::WithParamInterface<TellCase> {};

TEST_P(TellLimitTest, EmptyPollsEndTheRun)
{
    const TellCase &c = GetParam();
    // Tell never has data, so GetFrame is never called, and the run ends with 0 after the last
    // empty poll. There is one sleep between consecutive polls.
    Items items{{"Tell pending", "0"}};
    if (*c.wait)
        items.emplace_back("Tell wait", c.wait);
    load(items);
    EXPECT_EQ(runToEnd(), 0u);
    EXPECT_EQ(m_driver.tellCalls(), c.tellCalls);
    EXPECT_EQ(m_driver.getFrameCalls(), 0u);
    EXPECT_EQ(sleepsOf(c.sleepMs), c.tellCalls - 1);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>:AV Tell came up empty too many times; stream is no longer being sent by "
                               "camera (restarting if applicable) (rc= 0 [0x0]) cw#= 3"))
        << joined(posts);
}

INSTANTIATE_TEST_SUITE_P(Tell, TellLimitTest,
                         ::testing::Values(TellCase{"DefaultLimit", "", 2751, 4},
                                           TellCase{"LimitFromTheDriversWait", "1000", 501, 32}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraThreadTest, EventCountersAndTheInputsNotice)
{
    // Frame 1: A mask 3 states 1 (bit 0 changes). Frame 2: states 3 (bit 1 changes); C mask 5
    // with states 4 (one input active). Frame 3 reports nothing.
    load({{"Frames", "ev:3:1:0:0,ev:3:3:5:4,ok,11*7"}});
    // Inputs notices go to the record's notifyWindow, 0x77 here, and not to the CamWin.
    m_record->notifyWindow = 0x77;
    runToEnd();
    EXPECT_EQ(m_record->stats.eventsA.load(), 2u);
    EXPECT_EQ(m_record->stats.eventsC.load(), 1u);
    EXPECT_EQ(m_record->stats.statesA.load(), 3u);
    const Posts posts = takePosts();
    size_t notices = 0;
    for (const auto &p : posts.window) {
        if (p.window == 0x77 && p.message == platform::msg::kNotice && p.wParam == camera::kNoticeInputsChanged)
            ++notices;
    }
    // One notice for each of the two frames with changes, and none for the frame that reports
    // nothing.
    EXPECT_EQ(notices, 2u);
}

TEST_F(CameraThreadTest, GoodFramesKeepStatistics)
{
    // Four good frames, then the usual 11-failure end.
    load({{"Frames", "ok,p,p,ok,11*7"}});
    runToEnd();
    EXPECT_EQ(m_record->frameSequence.load(), 4u);
    EXPECT_EQ(m_record->stats.keyFrameDistance.load(), 2u);
    EXPECT_EQ(m_record->stats.largestPayload.load(), 4u);
    // The figures come from the fixture's frames. 4 bytes every 40 ms is 32 bits per 40 ms, which
    // is 800 bits/s, at 25 frames/s.
    EXPECT_EQ(m_record->stats.utcOffsetMinutes.load(), 60);
    EXPECT_DOUBLE_EQ(m_record->stats.intervalFrameRate.load(), 25.0); // 40 ms intervals
    EXPECT_DOUBLE_EQ(m_record->stats.bitRate.load(), 4 * 8000.0 / 40);
}

// A display side that shows each frame at once when woken: the ring goes round.
class ShowAtOnce final : public camera::DisplayWaker {
public:
    explicit ShowAtOnce(CameraRecord &record) : m_record(record) {}
    // Takes the fill lock of the buffer at displayIndex as the display, marks a ready buffer
    // shown, and reports it to the record. The returned event is only a placeholder for a display
    // thread.
    platform::Event *pickDisplayThread() override
    {
        const uint32_t i = m_record.displayIndex.load();
        camera::RingBuffer &ring = m_record.ring[i];
        ring.fillLock.acquire(platform::kOwnerDisplay);
        const bool ready = ring.state.load() == camera::kBufferReady;
        if (ready) {
            ring.state = camera::kBufferShown;
            ++m_shown;
        }
        m_record.frameShown(i, ready);
        return &m_event;
    }
    uint32_t shown() const { return m_shown; }

private:
    CameraRecord &m_record;
    platform::Event m_event;
    uint32_t m_shown = 0;
};

TEST_F(CameraThreadTest, FramesGoRoundTheRingToTheDisplay)
{
    load({{"Frames", "6*ok,11*7"}});
    // Viewing is turned on here, unlike in SetUp, so the frames actually go through the ring.
    m_record->viewingDisabled = false;
    ShowAtOnce display(*m_record);
    // The waker is global and this one lives on the stack, so it is unset as soon as the run ends.
    camera::setDisplayWaker(&display);
    runToEnd();
    camera::setDisplayWaker(nullptr);
    EXPECT_EQ(display.shown(), 6u);
    EXPECT_EQ(m_record->droppedFrames.load(), 0u);
    // Six frames shown, two per buffer, means three buffers, and 6 mod 3 brings displayIndex back
    // to 0.
    for (const camera::RingBuffer &ring : m_record->ring)
        EXPECT_EQ(ring.shownCount.load(), 2u);
    // Failed fetches do not move on: the 11 failures after the sixth frame all use buffer 0.
    EXPECT_EQ(m_record->ring[0].fillCount.load(), 13u);
    // Buffer 0 holds 2 frames and the 11 failed fetches, 13 fills in all; buffer 1 only its 2
    // frames.
    EXPECT_EQ(m_record->ring[1].fillCount.load(), 2u);
    EXPECT_EQ(m_record->displayIndex.load(), 0u);
}

TEST_F(CameraThreadTest, WithoutADisplayThreadTheFrameIsPostedToTheCamWin)
{
    // Nobody gives the ring back: after three frames the fourth pass waits out the display
    // time-out (500 ms at the fast measured rate) and fetches into the spare buffer. The stop
    // comes in the pause after that frame.
    load({{"Frames", "4*ok"}});
    m_record->viewingDisabled = false;
    int pauses = 0;
    // The stop is set at the fourth 30 ms pause, the one after the frame fetched into the spare.
    m_onSleep = [&](uint32_t ms) {
        if (ms == 30 && ++pauses == 4)
            m_record->stopFlag = camera::kStopRequested;
    };
    const auto started = platform::monotonicMs();
    EXPECT_EQ(runToEnd(), 0u);
    // The display time-out of about 500 ms actually passes, because the wait on the display is
    // real, not the recorded sleep.
    EXPECT_GE(platform::monotonicMs() - started, 450u);
    EXPECT_EQ(m_record->droppedFrames.load(), 1u);
    EXPECT_EQ(m_record->frameSequence.load(), 3u);
    const Posts posts = takePosts();
    // Four frame posts to CamWin 3, while frameSequence counts 3 and one frame is dropped.
    EXPECT_EQ(countPosts(posts, platform::msg::kFrame, 3), 4u); // three frames and the spare's wake-up
}

// ---- faults and end notices ----------------------------------------------------------

TEST_F(CameraThreadTest, FaultingDriverEndsTheRunWithTheExceptionLine)
{
    if (kUnderTsan)
        GTEST_SKIP() << "ThreadSanitizer does not follow siglongjmp out of a signal handler";
    // The second GetFrame faults. The run ends with that code, frees the frame block, skips the
    // Shutdown, and still asks for a restart.
    load({{"Frames", "ok,fault"}});
    EXPECT_EQ(runToEnd(), 0xC0000005u);
    EXPECT_EQ(m_record->status.load(), camera::kStatusStopped);
    EXPECT_EQ(m_record->stopFlag.load(), camera::kStopFinished);
    EXPECT_EQ(m_record->frameBlock, nullptr);
    EXPECT_EQ(m_driver.shutdownCalls(), 0u);
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<Yard><Gate>: CameraThread : EXCEPTION encountered (rc= -1073741819 (0xC0000005)) "
                               "cw#= 3"))
        << joined(posts);
    EXPECT_EQ(countPosts(posts, platform::msg::kNotice, camera::kNoticeRestart), 1u);
}

// Records the status at every repaint, and the title.
class RecordingHooks final : public camera::CamWinHooks {
public:
    // Registers itself as the global CamWin hooks for its lifetime, so it must not outlive the run
    // it watches.
    explicit RecordingHooks(const CameraRecord &record) : m_record(record) { camera::setCamWinHooks(this); }
    ~RecordingHooks() override { camera::setCamWinHooks(nullptr); }
    // Called from the camera thread, so it takes the mutex. A status is kept only when it differs
    // from the last one kept, so repeated repaints are not recorded twice.
    void repaint(uint32_t) override
    {
        const uint32_t status = m_record.status.load();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_statuses.empty() || m_statuses.back() != status)
            m_statuses.push_back(status);
    }
    void setTitle(uint32_t, const std::string &title) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_title = title;
    }
    std::vector<uint32_t> statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    std::string title()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_title;
    }

private:
    const CameraRecord &m_record;
    std::mutex m_mutex;
    std::vector<uint32_t> m_statuses;
    std::string m_title;
};

TEST_F(CameraThreadTest, StatusesOfAWholeRun)
{
    load({{"Frames", "ok,11*7"}});
    RecordingHooks hooks(*m_record);
    runToEnd();
    // A whole run goes through statuses 1, 2, 3, 6, 7, 8 and 9; statusWord shows 6 is "Stream" and
    // 9 is "Stopped". The title is the base title, a dash and the camera name.
    EXPECT_EQ(hooks.statuses(), (std::vector<uint32_t>{1, 2, 3, 6, 7, 8, 9}));
    EXPECT_EQ(hooks.title(), "CamWin 3-Gate");
}

TEST_F(CameraThreadTest, FailedSetupSkipsClosing)
{
    load({{"Setup rc", "5"}});
    RecordingHooks hooks(*m_record);
    runToEnd();
    // After a failed Setup, statuses 3, 6 and 7 never appear.
    EXPECT_EQ(hooks.statuses(), (std::vector<uint32_t>{1, 2, 8, 9}));
}

TEST_F(CameraThreadTest, FaultInStartupGoesStraightToCleanUp)
{
    if (kUnderTsan)
        GTEST_SKIP() << "ThreadSanitizer does not follow siglongjmp out of a signal handler";
    load({{"Startup fault", "1"}});
    RecordingHooks hooks(*m_record);
    EXPECT_EQ(runToEnd(), 0xC0000005u);
    // A fault in Startup goes from 3 straight to 8 and 9, without a Shutdown.
    EXPECT_EQ(hooks.statuses(), (std::vector<uint32_t>{1, 2, 3, 8, 9}));
    EXPECT_EQ(m_driver.shutdownCalls(), 0u);
}

TEST_F(CameraThreadTest, NullRecordEndsWith87)
{
    EXPECT_EQ(camera::cameraThreadMain(nullptr), 87u);
}

TEST_F(CameraThreadTest, UnknownNamesAreStoodInFor)
{
    // With both names empty, the log prefix shows "<groupName?><camName?>".
    m_record->groupName.clear();
    m_record->cameraName.clear();
    load({{"Setup rc", "5"}});
    runToEnd();
    const Posts posts = takePosts();
    EXPECT_TRUE(hasLine(posts, "<groupName?><camName?>: Setup call failed (rc= 5 (0x5)) cw#= 3")) << joined(posts);
}

// The end-of-run notice reaches the CamWin through a real main loop.
struct NoticeCase {
    const char *name;
    const char *autoRestart;
    uint32_t notice;
    // When set, an item with an empty name is added right after "Auto-restart camera".
    const char *continuation = nullptr; // a nameless item after "Auto-restart camera"
};

class EndNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(EndNoticeTest, PostedToTheEventLoop)
{
    const NoticeCase &c = GetParam();
    // The records are local and use CamWin 7, so the notice can be matched to its window.
    CameraRecords records;
    CameraRecord &record = *records.record(7);
    record.viewingDisabled = true;
    record.sleep = [](uint32_t) {};
    std::vector<std::pair<std::string, std::string>> items = {
        {"Camera driver", camera_test::fixturePath("stream_driver")},
        {"Frames", "11*7"},
        {"Auto-restart camera", c.autoRestart}};
    if (c.continuation)
        items.emplace_back("", c.continuation);
    config::TemplateRecord tmpl = camera_test::makeTemplate(std::move(items));
    record.templateRecord = &tmpl;
    ASSERT_EQ(camera::LoadDriver(camera::kLoadDriver, record.driver, &tmpl), 0u);
    record.prepareRun();

    platform::EventLoop loop;
    platform::setMainQueue(&loop);
    uint32_t seen = 0;
    CamdrvWindow window = 0;
    // The first notice quits the loop with 0. The 30 s timer quits it with 1, which fails the run
    // check.
    loop.setHandler([&](platform::Message &m) {
        if (m.id == platform::msg::kTimer) {
            loop.quit(1);
        } else if (auto post = camera::windowPostOf(m); post && post->message == platform::msg::kNotice) {
            seen = static_cast<uint32_t>(post->wParam);
            window = post->window;
            loop.quit(0);
        }
    });
    loop.startTimer(1, kThreadBoundMs);
    auto thread = camera::startCameraThread(record, false);
    ASSERT_TRUE(thread);
    EXPECT_EQ(loop.run(), 0) << "no end notice came";
    EXPECT_EQ(thread->wait(kThreadBoundMs), 0u);
    // The main queue is unset before the local loop goes away, once the thread has ended.
    platform::setMainQueue(nullptr);
    camera::LoadDriver(camera::kUnloadDriver, record.driver, &tmpl);
    EXPECT_EQ(seen, c.notice);
    EXPECT_EQ(window, CamdrvWindow(7)); // the CamWin stands for its own window here
}

INSTANTIATE_TEST_SUITE_P(Notices, EndNoticeTest,
                         ::testing::Values(NoticeCase{"AutoRestartOn", "yes", camera::kNoticeRestart},
                                           NoticeCase{"AutoRestartMissing", "", camera::kNoticeRestart},
                                           NoticeCase{"AutoRestartNo", "no", camera::kNoticeRunEnded},
                                           NoticeCase{"AutoRestartZero", "0", camera::kNoticeRunEnded},
                                           // The program reads the item's own value only.
                                           NoticeCase{"AutoRestartNoThenContinuation", "no", camera::kNoticeRunEnded,
                                                      "yes"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- small pieces --------------------------------------------------------------------

TEST(DisplayWaitTimeout, FollowsTheMeasuredRate)
{
    // When the first argument is true, the time-out is 1000 / rate, kept between 33 and 1000 ms: 3
    // frames/s gives 333, 100 gives 33 and 0.1 gives 1000.
    EXPECT_EQ(camera::displayWaitTimeout(true, 0.1), 1000u);
    EXPECT_EQ(camera::displayWaitTimeout(true, 3.0), 333u);
    EXPECT_EQ(camera::displayWaitTimeout(true, 100.0), 33u);
    // Otherwise it goes in steps: 500 ms at 6 frames/s, 1000 at 5 and 5000 at 1.
    EXPECT_EQ(camera::displayWaitTimeout(false, 6.0), 500u);
    EXPECT_EQ(camera::displayWaitTimeout(false, 5.0), 1000u);
    EXPECT_EQ(camera::displayWaitTimeout(false, 1.0), 5000u);
}

TEST(CameraRecords, CallingThreadAndFlags)
{
    CameraRecords records;
    CameraRecord &record = *records.record(4);
    EXPECT_EQ(records.record(0), nullptr);
    EXPECT_EQ(records.record(26), nullptr);
    // No record holds the test thread's id, so the answer is 0.
    EXPECT_EQ(records.cameraOfCallingThread(), 0u);
    record.stopFlag = camera::kStopRequested;
    record.closeFlag = 1;
    record.decoded = 1;
    // The stop, close and decoded flags each add their bit, and an invalid CamWin gives 0.
    EXPECT_EQ(records.statusFlags(4), CAMDRV_STATUS_CLOSING | CAMDRV_STATUS_STOP | CAMDRV_STATUS_DECODED);
    EXPECT_EQ(records.statusFlags(26), 0u);

    uint32_t seen = 99;
    auto thread = platform::Thread::start([&] {
        // Storing the new thread's kernel tid in record 4 is enough for cameraOfCallingThread to
        // find 4, so the lookup goes by thread id.
        record.threadId = static_cast<uint64_t>(syscall(SYS_gettid));
        seen = records.cameraOfCallingThread();
        return 0u;
    });
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->wait(kThreadBoundMs), 0u);
    EXPECT_EQ(seen, 4u);
    EXPECT_STREQ(camera::statusWord(6), "Stream");
    EXPECT_STREQ(camera::statusWord(9), "Stopped");
    EXPECT_STREQ(camera::statusWord(4), "");
}

// ---- the stream a CamWin wants -------------------------------------------------------------

TEST_F(CameraThreadTest, TheCamWinsStreamWishReachesTheDriverWhenItChanges)
{
    struct Case {
        const char *name;
        // "1" means the driver knows Tell code 2.
        const char *subStream; // the driver knows Tell code 2
        uint32_t wishes;       // Tell code 2 calls in the run
        uint32_t lastWish;
    };
    // The run starts on the main stream and wants the sub-stream; after the first pause the
    // CamWin grows (main stream), after the second it shrinks again.
    const Case cases[] = {
        {"driver with two streams", "1", 3, 1},
        {"driver without the code: asked once", "0", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_driver.reset();
        // Each case loads the driver again, so the counters are reset and the previous case's
        // driver is unloaded at the end of its loop.
        load({{"Frames", "6*ok,11*7"}, {"Sub-stream", c.subStream}});
        m_record->wantedStream = 1;
        int pauses = 0;
        // The first sleep switches the wish to the main stream, and the second switches it back to
        // the sub-stream.
        m_onSleep = [&](uint32_t) {
            ++pauses;
            if (pauses == 1)
                m_record->wantedStream = 0;
            else if (pauses == 2)
                m_record->wantedStream = 1;
        };
        EXPECT_EQ(runToEnd(), 7u);
        m_onSleep = nullptr;
        // A driver with two streams gets every change, 1, 0 and 1, which makes 3 calls with the
        // last one 1. Without the code, it is asked once and never again.
        EXPECT_EQ(m_driver.wishes(), c.wishes);
        EXPECT_EQ(m_driver.lastWish(), c.lastWish);
        camera::LoadDriver(camera::kUnloadDriver, m_record->driver, &m_template);
    }
    // The record outlives the loop, so the wish is set back to 0 for TearDown's unload.
    m_record->wantedStream = 0;
}

} // namespace
