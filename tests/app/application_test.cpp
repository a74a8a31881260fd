/*
 * Exercises app::Application's start and end through its hooks. The main loop, prompts, run record
 * and error log are all test objects kept in a temporary folder. The fixture points XDG_DATA_HOME
 * there and makes its EventLoop the main queue, so posted messages reach Application::dispatch.
 * Time comes from m_now. Tests that write a version and an earlier appstart with no end set up a
 * run that did not shut down, and the application answers it with a warning prompt. Further tests
 * cover the display pool size, waiting for registered worker threads and the credential scramble
 * command.
 */
#include "app/application.h"

#include "config/credentials.h"
#include "platform/error_log_post.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/workers.h"
#include "services/error_log.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

namespace {

using testing_support::ScopedEnv;
using testing_support::ScriptedPrompt;
using testing_support::TempDir;

constexpr uint64_t kT0 = 134415378000000000ULL; // 2026-12-12 08:30 UTC

// Each row gives the request, the core count and the expected size. With request 0 or
// kPoolNotGiven, the size follows the cores clamped to 1 to 16. The rows with 3 and 16 show a
// request taken as given, even 16 on 2 cores.
TEST(DisplayPool, SizeFollowsRequestOrCores)
{
    struct Row {
        int32_t request;
        uint32_t cores;
        uint32_t size;
    };
    for (const Row &r : std::vector<Row>{{0, 4, 4},
                                         {0, 0, 1},   // a core count of 0 still gives one thread
                                         {0, 64, 16}, // never more than 16
                                         {3, 8, 3},
                                         {16, 2, 16},
                                         {app::kPoolNotGiven, 6, 6}})
        EXPECT_EQ(app::displayPoolSize(r.request, r.cores), r.size) << r.request << " " << r.cores;
}

class ApplicationTest : public testing::Test {
protected:
    // Members initialise in declaration order, so the store and record are built after the
    // temporary folder and XDG_DATA_HOME. The record reads m_now through the lambda, so a test
    // moves the clock by assigning m_now.
    ApplicationTest()
        : m_dataHome("XDG_DATA_HOME", (m_tmp.path() + "/data").c_str()), m_store(m_tmp.path() + "/config/run-record"),
          m_record(m_store, [this] { return m_now; })
    {
        // Resets the process-wide exiting flag and installs m_loop as the main queue, so every
        // test starts from the same global state.
        platform::clearExitingForTests();
        platform::setMainQueue(&m_loop);
    }
    ~ApplicationTest() override
    {
        // Stops the log writer, waiting up to 3000 ms, before the global main queue is reset.
        m_log.stop(3000);
        platform::setMainQueue(nullptr);
        platform::clearExitingForTests();
    }

    // Runs the main loop on this thread until the application ends it.
    int runLoop(app::Application &application)
    {
        // Both hooks capture application by reference, so it must outlive the run of the loop.
        m_loop.setIdleHook([&] { application.onIdle(); });
        m_loop.setHandler([&](platform::Message &m) { application.dispatch(m); });
        return m_loop.run();
    }

    std::string logText()
    {
        const std::string folder = platform::dataFolder() + "/errorlogs";
        std::string text;
        // Joins every file in errorlogs whose name contains "_errorlog.txt". A missing folder
        // gives empty text.
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).find("_errorlog.txt") != std::string::npos)
                    text += testing_support::readFileOrEmpty(folder + "/" + e->d_name);
            closedir(d);
        }
        return text;
    }

    TempDir m_tmp;
    ScopedEnv m_dataHome;
    platform::RunRecordStore m_store;
    uint64_t m_now = kT0;
    app::RunRecord m_record;
    platform::EventLoop m_loop;
    ScriptedPrompt m_prompt;
    services::ErrorLog m_log;
};

TEST_F(ApplicationTest, KilledPreviousRunAsksAndOkGoesOn)
{
    ASSERT_EQ(m_store.writeText("version", "2.01.029"), 0u);
    // 600,000,000 units of 100 ns is one minute, so the previous run started a minute before kT0
    // and has no end stored.
    ASSERT_EQ(m_store.writeU64("appstart", kT0 - 600000000ULL), 0u);
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    // The answer is scripted before initApp, so the prompt that initApp shows receives Ok.
    m_prompt.script(platform::Answer::Ok);

    EXPECT_EQ(application.initApp(), 0u);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    const auto &asked = m_prompt.asked()[0];
    EXPECT_EQ(asked.caption, "Wardhouse2_RAVO");
    EXPECT_EQ(asked.buttons, platform::Buttons::OkCancel);
    EXPECT_EQ(asked.icon, platform::Icon::Warning);
    EXPECT_EQ(asked.text.rfind("Reg [9001]\r\nThere was not a proper shutdown last start", 0), 0u);
    EXPECT_FALSE(platform::exiting());
    // The same text is kept for later, with ": " where the prompt has a line break.
    EXPECT_EQ(application.deferredMessage().rfind("Reg [9001]: There was not a proper shutdown", 0), 0u);
    uint64_t start = 0;
    ASSERT_EQ(m_store.readU64("appstart", start), 0u);
    // initApp replaces the old start with this run's injected time.
    EXPECT_EQ(start, kT0);
}

TEST_F(ApplicationTest, CancelEndsStartUpWithOne)
{
    ASSERT_EQ(m_store.writeText("version", "2.01.029"), 0u);
    ASSERT_EQ(m_store.writeU64("appstart", kT0 - 600000000ULL), 0u);
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    m_prompt.script(platform::Answer::Cancel);
    // Cancel makes initApp return 1 and marks the process as exiting.
    EXPECT_EQ(application.initApp(), 1u);
    EXPECT_TRUE(platform::exiting());
}

TEST_F(ApplicationTest, ContinuationRunsOnceThenCloseAndCleanUpEndTheRunCleanly)
{
    ASSERT_EQ(m_store.writeText("version", "2.01.029"), 0u);
    ASSERT_EQ(m_store.writeU64("appstart", kT0 - 600000000ULL), 0u); // previous run was killed
    app::Options options;
    options.poolRequest = 3;
    app::Application application(options, m_loop, m_prompt, m_record, m_log);
    std::vector<std::string> steps;
    int continuations = 0;
    app::Hooks &hooks = application.hooks();
    hooks.autoStartCameras = [&] {
        ++continuations;
        steps.push_back("autostart");
    };
    hooks.createDisplayPool = [&](uint32_t size) { steps.push_back("pool " + std::to_string(size)); };
    hooks.startupFinished = [&] {
        steps.push_back("finished");
        // The first close request of the run: as Ctrl+C would send it.
        m_loop.post(platform::msg::kClose, 0, platform::kForcedCloseLParam);
    };
    hooks.stopWorkers = [&] { steps.push_back("stop workers"); };
    hooks.releaseDisplays = [&] { steps.push_back("release displays"); };
    hooks.saveAtExit = [&] { steps.push_back("save"); };

    ASSERT_EQ(application.initApp(), 0u);
    // The loop runs the continuation once, which calls the hooks in the order checked below. The
    // posted forced close then ends the loop with 0.
    EXPECT_EQ(runLoop(application), 0);
    EXPECT_TRUE(application.continuationDone());
    EXPECT_EQ(continuations, 1);
    EXPECT_EQ(application.poolSize(), 3u);
    EXPECT_TRUE(platform::exiting());

    // The clock moves one minute before clean-up, so the stored end can be told apart from the
    // start.
    m_now = kT0 + 600000000ULL;
    application.exitCleanup();
    application.exitCleanup(); // runs once
    EXPECT_EQ(steps, (std::vector<std::string>{"autostart", "pool 3", "finished", "stop workers", "release displays",
                                               "save"}));

    const std::string log = logText();
    const size_t deferred = log.find("Reg [9001]: There was not a proper shutdown last start");
    EXPECT_NE(deferred, std::string::npos) << log;
    EXPECT_NE(log.find("log created (time resolution: "), std::string::npos) << log;
    EXPECT_EQ(log.find("FFLUSH"), std::string::npos) << "a flush request writes no line";
    ASSERT_GE(log.size(), 11u);
    // "log closed\n" is 11 characters, and it must be the very last text in the log.
    EXPECT_EQ(log.substr(log.size() - 11), "log closed\n");
    EXPECT_FALSE(m_log.running());

    uint64_t end = 0;
    // The end of the run is stored under "append", with the clock value at clean-up.
    ASSERT_EQ(m_store.readU64("append", end), 0u);
    EXPECT_EQ(end, kT0 + 600000000ULL);
}

TEST_F(ApplicationTest, CleanUpBeforeTheContinuationDoesNotSave)
{
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    bool saved = false;
    application.hooks().saveAtExit = [&] { saved = true; };
    ASSERT_EQ(application.initApp(), 0u);
    // Without runLoop the continuation never ran, so saveAtExit is skipped.
    application.exitCleanup();
    EXPECT_FALSE(saved);
    uint64_t end = 0;
    EXPECT_EQ(m_store.readU64("append", end), 0u) << "the clean end is written all the same";
}

TEST_F(ApplicationTest, PoolOffCreatesNoPool)
{
    app::Options options;
    // -1 turns the pool off. startupFinished below quits the loop as soon as startup ends.
    options.poolRequest = -1;
    app::Application application(options, m_loop, m_prompt, m_record, m_log);
    bool created = false;
    application.hooks().createDisplayPool = [&](uint32_t) { created = true; };
    application.hooks().startupFinished = [&] { m_loop.quit(0); };
    ASSERT_EQ(application.initApp(), 0u);
    runLoop(application);
    EXPECT_FALSE(created);
}

TEST_F(ApplicationTest, NetworkFailureEndsTheRunWithAStopBox)
{
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    bool autoStarted = false;
    // A nonzero result from startNetworking becomes the loop's exit code. It also skips the camera
    // auto-start and shows a stop prompt that contains the code.
    application.hooks().startNetworking = [] { return uint32_t{10050}; };
    application.hooks().autoStartCameras = [&] { autoStarted = true; };
    ASSERT_EQ(application.initApp(), 0u);
    EXPECT_EQ(runLoop(application), 10050);
    EXPECT_FALSE(autoStarted);
    EXPECT_TRUE(platform::exiting());
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].icon, platform::Icon::Stop);
    EXPECT_NE(m_prompt.asked()[0].text.find("10050"), std::string::npos);
}

TEST_F(ApplicationTest, ErrorLogMessagesReachTheWriterThroughTheQueue)
{
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    application.hooks().startupFinished = [&] {
        // The messages are posted from inside the running loop, so they travel through the main
        // queue to the log writer. The expected line is the format with its arguments filled in.
        platform::PostErrorLog(3, "<><>: %s (rc= %d (0x%X)) cw#= %u", "camera text", 5, 5, 3u);
        platform::PostErrorLogText(0, "FFLUSH");
        m_loop.post(platform::msg::kClose);
    };
    ASSERT_EQ(application.initApp(), 0u);
    runLoop(application);
    application.exitCleanup();
    EXPECT_NE(logText().find("  <><>: camera text (rc= 5 (0x5)) cw#= 3\n"), std::string::npos) << logText();
}

} // namespace

namespace {

TEST(WaitForWorkers, WaitsForRegisteredThreadsThenStopsTheLogWriter)
{
    TempDir tmp;
    // This test has no fixture, so it sets the data folder itself and clears it at the end.
    platform::setDataFolder(tmp.path());
    ASSERT_EQ(platform::MakeFolder(tmp.path() + "/errorlogs"), 0u);
    services::ErrorLog log;
    ASSERT_EQ(log.handle(nullptr), 0u);
    ASSERT_TRUE(log.running());

    platform::Event release;
    auto worker = platform::Thread::start([&] {
        // The worker blocks on the event for up to 5000 ms, so it is still running during the 1 ms
        // wait below.
        release.wait(5000);
        return 0u;
    });
    ASSERT_NE(worker, nullptr);
    platform::WorkerRegistry::instance().add(platform::WorkerKind::Camera, worker);

    // A camera thread that does not end in time: the wait reports it and the log still stops.
    EXPECT_EQ(app::WaitForWorkers(1, log), rc::WaitTimeout);
    EXPECT_FALSE(log.running());

    release.set();
    EXPECT_EQ(worker->wait(5000), 0u);
    EXPECT_EQ(platform::waitForRegisteredWorkers(0), 0u) << "ended threads leave the registry";
    // Clears the process-wide registry so that later tests start without this worker.
    platform::WorkerRegistry::instance().clear();
    platform::setDataFolder("");
}

// A hand-written template gets its credentials from tpwh2 --scramble: what it prints must
// read back as the value typed, whatever the line ends with.
TEST(ScrambleCommand, PrintsTheStoredFormThatReadsBackAsTheValue)
{
    struct Row {
        std::string input;
        std::string value;
    };
    // Each row pairs typed input with the value it must read back as. Only the first line counts,
    // and a final "\n" or "\r\n" is dropped while a space before it stays.
    for (const Row &r : std::vector<Row>{{"demo\n", "demo"},
                                         {"p\xC3\xA4ss word \r\n", "p\xC3\xA4ss word "}, // Windows line end
                                         {"no line end", "no line end"},
                                         {"first\nsecond\n", "first"}}) {
        SCOPED_TRACE(r.input);
        // fmemopen serves the row's text as a FILE, so the command reads typed input without a
        // terminal.
        std::FILE *in = fmemopen(const_cast<char *>(r.input.data()), r.input.size(), "r");
        std::FILE *out = std::tmpfile();
        ASSERT_TRUE(in && out);
        EXPECT_EQ(app::scrambleCredentialCommand(in, out, stderr), 0);
        std::rewind(out);
        char line[512] = {};
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        std::string stored(line);
        // The stored form is printed as one line, and its '\n' is removed before decoding.
        ASSERT_EQ(stored.back(), '\n');
        stored.pop_back();
        EXPECT_EQ(stored.find(r.value), std::string::npos) << "never the plain text";
        std::string back;
        EXPECT_EQ(config::unscrambleCredential(stored, &back), 0u) << stored;
        EXPECT_EQ(back, r.value);
        std::fclose(in);
        std::fclose(out);
    }

    // A value a template line cannot hold is refused, and nothing is printed.
    const std::string tooLong(185, 'x');
    std::FILE *in = fmemopen(const_cast<char *>(tooLong.data()), tooLong.size(), "r");
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    EXPECT_EQ(app::scrambleCredentialCommand(in, out, err), 1);
    EXPECT_EQ(std::ftell(out), 0);
    EXPECT_GT(std::ftell(err), 0);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
}

} // namespace
