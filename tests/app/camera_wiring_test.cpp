// The application's camera wiring: the ordinary close with its exit question, the forced close,
// and the end-of-run notices reaching the cameras through the main thread's dispatch.
#include "app/camera_wiring.h"

#include "camera/host_services.h"
#include "config/groups.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/process_state.h"
#include "platform/run_record_store.h"
#include "services/error_log.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// The fixture drivers are built next to the test programs (tests/fixtures/lib).
// A fixture driver library, built with the suite: a missing one fails the test, never skips it.
std::string fixtureDriver(const char *name)
{
    // WH2_FIXTURE_DIR comes from the build. The path is only formed here, and addGroup checks
    // whether the file exists.
    return std::string(WH2_FIXTURE_DIR) + "/" + name;
}

// Builds a driver window post as the dispatch receives it: the WindowPost bytes are copied into a
// heap block held by the message, under the id kDriverWindowPost.
platform::Message windowPost(uint32_t window, uint32_t message, uintptr_t wParam)
{
    camera::WindowPost post;
    post.window = window;
    post.message = message;
    post.wParam = wParam;
    platform::Message m;
    m.id = camera::kDriverWindowPost;
    m.block.reset(new char[sizeof post]);
    // memcpy copies the struct byte for byte, so the block holds the WindowPost's exact byte
    // layout.
    std::memcpy(m.block.get(), &post, sizeof post);
    return m;
}

class CameraWiringTest : public testing::Test {
protected:
    // Members are built in declaration order. m_tmp comes first, so its path is ready for the
    // data-home variable and the run-record store, and m_record comes after m_store, which it is
    // given.
    CameraWiringTest()
        : m_dataHome("XDG_DATA_HOME", (m_tmp.path() + "/data").c_str()), m_store(m_tmp.path() + "/config/run-record"),
          m_record(m_store)
    {
        // The exiting flag is process-wide, so it is cleared both before and after each test; this
        // loop then becomes the main queue for the dispatch.
        platform::clearExitingForTests();
        platform::setMainQueue(&m_loop);
    }
    ~CameraWiringTest() override
    {
        // Stops the error log, then frees the group and template slot singletons so no group or
        // template outlasts the test. The main queue is detached before m_loop is destroyed.
        m_log.stop(3000);
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::setMainQueue(nullptr);
        platform::clearExitingForTests();
    }

    // A group with one camera on the stream fixture driver; false when the fixture is missing.
    bool addGroup(uint32_t *slot)
    {
        const std::string driver = fixtureDriver("stream_driver.so");
        if (!std::filesystem::exists(driver))
            return false;
        const std::string path = m_tmp.file("gate.txt");
        // The template is pairs of item and value lines: the camera name, then the driver path.
        testing_support::writeFileOrDie(path, "i:Camera name\nv:Gate\ni:Camera driver\nv:" + driver + "\n");
        auto group = std::make_unique<config::GroupRecord>();
        group->name = "Yard";
        config::GroupCamera camera;
        camera.templateFile = path;
        // Loads the template into a slot whose number goes into the camera entry; a zero return
        // means success here and in install below.
        EXPECT_EQ(config::TemplateSlots::instance().load(path, 0, true, &camera.templateSlot), 0u);
        group->cameras.push_back(camera);
        *slot = *config::GroupSlots::instance().claim();
        EXPECT_EQ(config::GroupSlots::instance().install(*slot, std::move(group)), 0u);
        return true;
    }

    TempDir m_tmp;
    ScopedEnv m_dataHome;
    platform::RunRecordStore m_store;
    app::RunRecord m_record;
    platform::EventLoop m_loop;
    testing_support::ScriptedPrompt m_prompt;
    services::ErrorLog m_log;
};

TEST_F(CameraWiringTest, CloseAsksWithRunningCamerasAndForcedCloseStopsThemWithoutAsking)
{
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    ASSERT_EQ(application.initApp(), 0u);
    uint32_t g = 0;
    ASSERT_TRUE(addGroup(&g)) << "fixture driver missing: " << fixtureDriver("stream_driver.so");
    auto wiring = std::make_unique<app::CameraWiring>(application, m_loop, m_prompt);
    EXPECT_EQ(camera::cameraRegistry(), &camera::cameraRecords());
    // dropCamera(1, g, 0) puts the group's camera into window 1; assignment(1).first then names
    // the group.
    ASSERT_EQ(wiring->cameras().dropCamera(1, g, 0), 0u);

    // An ordinary close with one running camera asks once. Answered No, it leaves the exiting flag
    // down and the camera in its window.
    const size_t before = m_prompt.asked().size();
    platform::Message close;
    close.id = platform::msg::kClose;
    application.dispatch(close); // No is the default answer
    ASSERT_EQ(m_prompt.asked().size(), before + 1);
    EXPECT_EQ(m_prompt.asked().back().text,
              "There is 1 active camera  \r\nStop and close all active cameras in all groups and EXIT?  ");
    EXPECT_FALSE(platform::exiting());
    EXPECT_EQ(wiring->cameras().assignment(1).first, int32_t(g));

    platform::Message forced;
    forced.id = platform::msg::kClose;
    // kForcedCloseLParam in lParam marks the close as forced.
    forced.lParam = platform::kForcedCloseLParam;
    application.dispatch(forced);
    EXPECT_EQ(m_prompt.asked().size(), before + 1) << "a forced close never asks";
    EXPECT_TRUE(platform::exiting());
    EXPECT_EQ(wiring->cameras().assignment(1).first, -1);
    // The camera record has no thread after the forced close.
    EXPECT_FALSE(camera::cameraRecords().record(1)->thread);
    EXPECT_EQ(config::GroupSlots::instance().record(g)->cameras[0].camWin, 1u)
        << "the group keeps its CamWin for the next run";
    // Clean-up runs while the wiring still exists; only then is the wiring destroyed.
    application.exitCleanup();
    wiring.reset();
}

TEST_F(CameraWiringTest, MinimumAlertIntervalComesFromTheCommandLine)
{
    app::Options options;
    options.minAlertIntervalSec = 40; // -minbeep=40
    app::Application application(options, m_loop, m_prompt, m_record, m_log);
    ASSERT_EQ(application.initApp(), 0u);
    app::CameraWiring wiring(application, m_loop, m_prompt);
    // The command-line value 40 reaches the camera settings unchanged.
    EXPECT_EQ(wiring.cameras().settings().minAlertSeconds, 40u);
    application.exitCleanup();
}

TEST_F(CameraWiringTest, RunEndedNoticeReachesTheCameraThroughTheDispatch)
{
    app::Application application(app::Options{}, m_loop, m_prompt, m_record, m_log);
    ASSERT_EQ(application.initApp(), 0u);
    uint32_t g = 0;
    ASSERT_TRUE(addGroup(&g)) << "fixture driver missing: " << fixtureDriver("stream_driver.so");
    bool otherHandlerSaw = false;
    // The handler is installed before the wiring, so the wiring must pass on posts it does not
    // take. The handler returns true and records that it saw the post.
    application.hooks().handleMessage = [&](platform::Message &) { return otherHandlerSaw = true; };
    app::CameraWiring wiring(application, m_loop, m_prompt);
    ASSERT_EQ(wiring.cameras().dropCamera(2, g, 0), 0u);

    // A frame post for window 2 is not the wiring's to take, and it leaves the camera assigned.
    platform::Message frame = windowPost(2, platform::msg::kFrame, 0);
    application.dispatch(frame);
    EXPECT_TRUE(otherHandlerSaw) << "other window posts go on to the handler installed before";
    EXPECT_EQ(wiring.cameras().assignment(2).first, int32_t(g));

    // The run-ended notice frees window 2 and clears the group's CamWin to 0, unlike the forced
    // close, which keeps it.
    platform::Message ended = windowPost(2, platform::msg::kNotice, camera::kNoticeRunEnded);
    application.dispatch(ended);
    EXPECT_EQ(wiring.cameras().assignment(2).first, -1);
    EXPECT_EQ(config::GroupSlots::instance().record(g)->cameras[0].camWin, 0u);
}

// The start-up continuation makes the display pool of the asked size ("-pool=-1": none); the
// exit-time clean-up stops its threads before it waits for the workers, so the wait is short.
TEST_F(CameraWiringTest, ContinuationMakesTheDisplayPoolAndTheExitStopsIt)
{
    for (const int32_t request : {3, -1}) {
        SCOPED_TRACE(request);
        // Each pass begins with the exiting flag cleared, whatever the previous pass's clean-up
        // left.
        platform::clearExitingForTests();
        app::Options options;
        options.poolRequest = request;
        app::Application application(options, m_loop, m_prompt, m_record, m_log);
        ASSERT_EQ(application.initApp(), 0u);
        app::CameraWiring wiring(application, m_loop, m_prompt);
        // No pool exists until the start-up continuation is dispatched.
        EXPECT_EQ(wiring.displayPool(), nullptr);
        platform::Message continuation;
        continuation.id = platform::msg::kStartupContinuation;
        application.dispatch(continuation);
        // A request of -1 asks for no pool, so the continuation makes none and there is nothing to
        // stop.
        if (request < 0) {
            EXPECT_EQ(wiring.displayPool(), nullptr);
            application.exitCleanup();
            continue;
        }
        ASSERT_NE(wiring.displayPool(), nullptr);
        EXPECT_EQ(wiring.displayPool()->size(), 3u);
        // The pool is also registered as the camera display waker.
        EXPECT_EQ(camera::displayWaker(), wiring.displayPool());
        // Times the clean-up: a result past 2500 means it waited out the display threads instead
        // of stopping them first.
        const uint64_t start = platform::monotonicMs();
        application.exitCleanup();
        EXPECT_LT(platform::monotonicMs() - start, 2500u) << "the display threads were waited for in full";
        // A zero-length wait already returns 0, which shows the threads stopped during
        // exitCleanup.
        EXPECT_EQ(wiring.displayPool()->waitStopped(0), 0u);
    }
    // After both passes, with each wiring destroyed, no display waker remains.
    EXPECT_EQ(camera::displayWaker(), nullptr);
}

} // namespace
