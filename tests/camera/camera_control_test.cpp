// Camera start, stop and close against the fixture drivers: the display-format table, stop
// waits and the not-responding question, the group start, the auto-start checks, the
// end-of-run notices and the exit question.
#include "camera/camera_control.h"

#include "camera/camera_thread.h"
#include "config/groups.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/process_state.h"
#include "platform/sync.h"
#include "tests/camera/fixture_support.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using camera::CameraControl;
using platform::Answer;

// Polls a condition the camera threads bring about, for at most ms.
bool waitFor(const std::function<bool()> &condition, uint32_t ms = 5000)
{
    return testing_support::waitUntil(condition, ms, 5);
}

// Returns true as soon as any line contains part anywhere, so a log line with a prefix or a
// trailing part still matches; an empty list gives false. The thread tests' hasLine compares whole
// lines instead.
bool hasLine(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// One camera of a test group: its driver fixture and extra template lines.
struct CameraSpec {
    // By default the camera uses the stream_driver fixture, adds no template lines and asks for
    // CamWin 0, the value these tests read back for a camera that holds no CamWin.
    CameraSpec(std::string n, std::string d = "stream_driver", std::string e = {}, uint32_t w = 0)
        : name(std::move(n)), driver(std::move(d)), extra(std::move(e)), camWin(w)
    {
    }
    std::string name;
    std::string driver;
    std::string extra; // more "i:"/"v:" lines
    // The CamWin written into the group record for auto-start; 0 leaves the camera out, as the
    // "Idle" camera in the suspended auto-start test shows.
    uint32_t camWin;
};

// Each test installs its groups with addGroup, then builds a fresh CameraControl with control();
// the camera records and the group and template slots are process-wide, so TearDown has to return
// them to an empty state.
class CameraControlTest : public testing::Test {
protected:
    // Every hung thread is let go first so it can see a stop; then everything is closed, each
    // CamWin is waited on until usable, and everything is closed a second time before the control
    // is destroyed.
    void TearDown() override
    {
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w)
            letGo(w);
        if (m_control) {
            m_control->settings().askTerminate = false;
            m_control->closeAll();
            // A thread left running after a terminate keeps its CamWin unusable until it ends, as
            // the terminate test shows, so each CamWin gets up to 5 s here.
            for (uint32_t w = 1; w <= camera::kCameraCount; ++w)
                waitFor([&] { return !m_control->unusable(w); });
            // The second pass reaches CamWins that were still unusable during the first one.
            m_control->closeAll();
            m_control.reset();
        }
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w)
            camera::cameraRecords().record(w)->sleep = nullptr;
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        // The terminate test sets the exiting state, which makes stop waits 1500 ms; it must not
        // carry into the next test.
        platform::clearExitingForTests();
    }

    // Writes one template per camera as "<group>_<camera>.txt" in the temp dir, loads it into a
    // template slot, then claims a group slot and installs the record. A driver that is empty or
    // starts with '/' is written unchanged. Any other name is resolved to the fixture driver of
    // that name. For example, {"Gate"} gets the stream_driver fixture path, and {"Gone",
    // "/…/missing.so"} keeps its path.
    uint32_t addGroup(const std::string &name, const std::vector<CameraSpec> &cameras)
    {
        auto group = std::make_unique<config::GroupRecord>();
        group->name = name;
        for (const CameraSpec &c : cameras) {
            const std::string path = m_tmp.file(name + "_" + c.name + ".txt");
            testing_support::writeFileOrDie(
                path,
                "i:Camera name\nv:" + c.name + "\ni:Camera driver\nv:" +
                    (c.driver.empty() || c.driver.front() == '/' ? c.driver : camera_test::fixturePath(c.driver)) +
                    "\n" + c.extra);
            config::GroupCamera camera;
            camera.templateFile = path;
            camera.camWin = c.camWin;
            // A non-zero result here only fails the test. The camera is still added with whatever
            // slot the call left.
            EXPECT_EQ(config::TemplateSlots::instance().load(path, 0, true, &camera.templateSlot), 0u);
            group->cameras.push_back(camera);
        }
        // The auto-start test asserts that the first group claimed in a test comes back as
        // camera::kOpenGroup. That only holds because TearDown releases every slot.
        const auto slot = config::GroupSlots::instance().claim();
        EXPECT_TRUE(slot.has_value());
        EXPECT_EQ(config::GroupSlots::instance().install(*slot, std::move(group)), 0u);
        return *slot;
    }

    // camWins is the number of CamWins the control offers, so with the default of 4, StopCamera on
    // CamWin 5 is kBadCamWin. Each call replaces m_control.
    CameraControl &control(uint32_t camWins = 4)
    {
        CameraControl::Settings settings;
        settings.camWinCount = camWins;
        settings.notifyWindow = 0x4E;
        m_control = std::make_unique<CameraControl>(camera::cameraRecords(), m_prompt, settings,
                                                    config::GroupSlots::instance());
        return *m_control;
    }

    // Valid only for CamWin numbers the records hold; record(0) and record(26) are null, as the
    // CameraRecords test shows.
    camera::CameraRecord &record(uint32_t w) { return *camera::cameraRecords().record(w); }

    // From its next sleep on, the camera thread of w hangs until the test lets it go; true
    // once it hangs.
    void hangCamera(uint32_t w)
    {
        // The hook captures pointers to the fixture's atomics rather than this, so it reads the
        // flags directly from the camera thread.
        std::atomic<bool> *hang = &m_hanging[w];
        std::atomic<bool> *entered = &m_entered[w];
        hang->store(true);
        // While hang is set, the hook sets entered on each pass and polls every 2 ms. Once let go,
        // it does the sleep it was asked for, so the run continues at its normal pace.
        record(w).sleep = [hang, entered](uint32_t ms) {
            while (hang->load()) {
                entered->store(true);
                platform::sleepMs(2);
            }
            platform::sleepMs(ms);
        };
    }
    // Returns false if the thread has not reached a sleep within 5 s; entered is never cleared, so
    // this only says the thread hung at some point.
    bool hanging(uint32_t w)
    {
        return waitFor([&] { return m_entered[w].load(); });
    }
    // The hook stays installed; with the flag cleared, later sleeps pass straight through it.
    void letGo(uint32_t w) { m_hanging[w] = false; }
    // Reads the CamWin stored in the group record itself rather than the control's view; 0 means
    // the camera holds none.
    uint32_t groupCamWin(uint32_t group, uint32_t slot)
    {
        return config::GroupSlots::instance().record(group)->cameras[slot].camWin;
    }

    testing_support::TempDir m_tmp;
    camera_test::RecordingQueue m_queue;
    testing_support::ScriptedPrompt m_prompt;
    std::unique_ptr<CameraControl> m_control;
    // Indexed by CamWin number from 1 to kCameraCount, so index 0 is never used.
    std::array<std::atomic<bool>, camera::kCameraCount + 1> m_hanging{};
    std::array<std::atomic<bool>, camera::kCameraCount + 1> m_entered{};
};

// ---- pure rules ----------------------------------------------------------------------

TEST(CameraControlRules, DisplayFormatTable)
{
    // Each row is a stream kind, a picture format and the display format expected. JPEG maps to
    // YUY2 but gives none for YV12. MPEG4 ignores the picture value, even 12345. RAW 24 gives
    // RGB24. H264 gives RGB32 for 32 and none for 16, and the unlisted kind 3 gives none.
    struct Case {
        uint32_t kind, picture, format;
    } cases[] = {
        {CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YUY2, camera::kDisplayYuy2},
        {CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YV12, camera::kDisplayNone},
        {CAMDRV_KIND_MPEG4, 12345, camera::kDisplayMpeg4},
        {CAMDRV_KIND_RAW, 24, camera::kDisplayRgb24},
        {CAMDRV_KIND_H264, 32, camera::kDisplayRgb32},
        {CAMDRV_KIND_H264, 16, camera::kDisplayNone},
        {3, 24, camera::kDisplayNone},
    };
    // The kind and picture are streamed into the message, so a failing row can be identified.
    for (const Case &c : cases)
        EXPECT_EQ(camera::displayFormatFor(c.kind, c.picture), c.format) << c.kind << " " << c.picture;
}

// When exiting, the wait is 1500 ms at any rate. Otherwise 30 and 0.5 frames/s get 3000 ms, and
// 0.3 and 0.24 get 6000 ms. Anything under 0.24, down to 0, gets 11000 ms, so 0.24 itself is the
// lowest rate that gets 6000.
TEST(CameraControlRules, StopWaitByFrameRateAndExit)
{
    EXPECT_EQ(camera::stopWaitMs(true, 30), 1500u);
    EXPECT_EQ(camera::stopWaitMs(true, 0.1), 1500u);
    EXPECT_EQ(camera::stopWaitMs(false, 30), 3000u);
    EXPECT_EQ(camera::stopWaitMs(false, 0.5), 3000u);
    EXPECT_EQ(camera::stopWaitMs(false, 0.3), 6000u);
    EXPECT_EQ(camera::stopWaitMs(false, 0.24), 6000u);
    EXPECT_EQ(camera::stopWaitMs(false, 0.2399), 11000u);
    EXPECT_EQ(camera::stopWaitMs(false, 0), 11000u);
}

// The counts are active, stopped, recording and paused. No active cameras gives an empty text, and
// one camera is worded in the singular without the breakdown. Three show every count, and the exit
// test shows that a zero count is still printed.
TEST(CameraControlRules, ExitQuestionText)
{
    EXPECT_EQ(camera::exitQuestionText({}), "");
    EXPECT_EQ(camera::exitQuestionText({1, 0, 0, 0}),
              "There is 1 active camera  \r\nStop and close all active cameras in all groups and EXIT?  ");
    EXPECT_EQ(camera::exitQuestionText({3, 1, 1, 1}),
              "There are 3 active cameras (1 stopped, 1 recording, 1 paused)  \r\nStop and close all active cameras "
              "in all groups and EXIT?  ");
}

// ---- start, stop, close ----------------------------------------------------------------

TEST_F(CameraControlTest, StartStopAndCloseAFixtureCamera)
{
    const uint32_t g = addGroup("Yard", {{"Gate"}});
    CameraControl &c = control();
    // The drop assigns group camera 0 to CamWin 2 and starts it. Both the control's assignment and
    // the group record's camWin must change.
    ASSERT_EQ(c.dropCamera(2, g, 0), 0u);
    EXPECT_EQ(c.assignment(2), std::make_pair(int32_t(g), 0));
    EXPECT_EQ(groupCamWin(g, 0), 2u);
    EXPECT_EQ(c.displayFormat(2), camera::kDisplayYuy2);
    // The stop and its notice are checked only after the run is streaming.
    ASSERT_TRUE(waitFor([&] { return record(2).firstFrame.load() != 0; }));
    EXPECT_EQ(record(2).cameraName, "Gate");
    EXPECT_EQ(record(2).groupName, "Yard");

    // The stop question: Cancel keeps the camera running.
    m_prompt.script(Answer::Cancel);
    // With the question asked, Cancel gives kStopBusy and the thread keeps running. The prompt
    // text starts with the CamWin as "C02" and the camera name.
    EXPECT_EQ(c.StopCamera(true, 2), camera::kStopBusy);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "C02: Gate\r\nStop camera?");
    EXPECT_EQ(m_prompt.asked()[0].caption, "Wardhouse2_RAVO");
    EXPECT_EQ(m_prompt.asked()[0].defaultAnswer, Answer::Cancel);
    EXPECT_FALSE(record(2).thread->finished());

    // Ok stops the run: the thread handle is reset and the driver unloaded.
    m_prompt.script(Answer::Ok);
    EXPECT_EQ(c.StopCamera(true, 2), 0u);
    EXPECT_FALSE(record(2).thread);
    EXPECT_FALSE(record(2).driver.loaded());
    EXPECT_EQ(c.assignment(2).first, int32_t(g)) << "a stopped camera keeps its CamWin";

    bool stoppedNotice = false;
    // The stop must post a driver notice to CamWin 2 with exactly these wParam and lParam values.
    for (const platform::Message &m : m_queue.take())
        if (auto post = camera::windowPostOf(m); post && post->message == platform::msg::kDriverNotice &&
                                                 post->window == 2 && post->wParam == 2 && post->lParam == 64)
            stoppedNotice = true;
    EXPECT_TRUE(stoppedNotice);

    // Close frees the CamWin on both sides: the assignment becomes (-1, -1) and the group entry 0.
    EXPECT_EQ(c.CloseCamera(false, 2), 0u);
    EXPECT_EQ(c.assignment(2), std::make_pair(-1, -1));
    EXPECT_EQ(groupCamWin(g, 0), 0u);
    EXPECT_EQ(c.CloseCamera(false, 2), 0u) << "closing a free CamWin does nothing";
    // CamWin 0 is rejected, and so is 5, because control() offered 4. 26 is rejected for
    // CloseCamera as well.
    EXPECT_EQ(c.StopCamera(false, 0), camera::kBadCamWin);
    EXPECT_EQ(c.StopCamera(false, 5), camera::kBadCamWin) << "beyond the CamWins offered";
    EXPECT_EQ(c.CloseCamera(false, 26), camera::kBadCamWin);
}

TEST_F(CameraControlTest, CloseQuestionDependsOnTheFirstFrame)
{
    const uint32_t g = addGroup("Yard", {{"Gate", "scripted_driver"}});
    CameraControl &c = control();
    // The scripted driver has no GetFrame run worth waiting for: the close asks "Close camera?".
    ASSERT_EQ(c.CC_StartCamera(1, g, 0, true), 0u);
    m_prompt.script(Answer::Cancel);
    // Unlike a cancelled stop, a cancelled close returns 0, even though the camera keeps its
    // CamWin.
    EXPECT_EQ(c.CloseCamera(true, 1), 0u);
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text, "C01: Gate\r\nClose camera?");
    EXPECT_EQ(c.assignment(1).first, int32_t(g)) << "Cancel keeps the camera";
    // Setting firstFrame by hand is enough to switch the wording to "Stop and close camera?",
    // which shows the question follows firstFrame alone.
    record(1).firstFrame = 1;
    m_prompt.script(Answer::Ok);
    EXPECT_EQ(c.CloseCamera(true, 1), 0u);
    EXPECT_EQ(m_prompt.asked().back().text, "C01: Gate\r\nStop and close camera?");
    EXPECT_EQ(c.assignment(1).first, -1);
}

TEST_F(CameraControlTest, RefusedFormatAndMissingDriver)
{
    // The first camera asks the scripted driver for YV12, and the second names a driver file in
    // the temp dir that is never written.
    const uint32_t g = addGroup("Yard", {{"Yv12", "scripted_driver", "i:Picture format\nv:YV12\n"},
                                         {"Gone", m_tmp.file("cameras/missing.so")}});
    CameraControl &c = control();
    // The refused format leaves the driver loaded and the code in lastResult; only the close
    // unloads it.
    EXPECT_EQ(c.CC_StartCamera(1, g, 0, false), camera::kFormatRefused);
    EXPECT_TRUE(record(1).driver.loaded()) << "the driver stays until the close";
    EXPECT_EQ(record(1).lastResult.load(), camera::kFormatRefused);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
    EXPECT_FALSE(record(1).driver.loaded());

    // The missing driver file makes the drop return 126. The drop also undoes its own assignment
    // on both sides.
    EXPECT_EQ(c.dropCamera(3, g, 1), 126u);
    EXPECT_EQ(c.assignment(3).first, -1) << "a failed start closes the CamWin again";
    EXPECT_EQ(groupCamWin(g, 1), 0u);
}

TEST_F(CameraControlTest, BlankDriverNameIsAnUnknownStreamKind)
{
    // An empty driver name bypasses the fixture lookup in addGroup. The start reports
    // kFormatRefused without creating a thread, and the close still returns 0.
    const uint32_t g = addGroup("Yard", {{"Nothing", ""}});
    CameraControl &c = control();
    EXPECT_EQ(c.CC_StartCamera(1, g, 0, false), camera::kFormatRefused);
    EXPECT_EQ(record(1).lastResult.load(), camera::kFormatRefused);
    EXPECT_FALSE(record(1).thread);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
}

TEST_F(CameraControlTest, DroppingACameraThatIsInUseIsLogged)
{
    const uint32_t g = addGroup("Yard", {{"Gate", "scripted_driver"}});
    CameraControl &c = control();
    ASSERT_EQ(c.CC_StartCamera(1, g, 0, true), 0u);
    // Drains what the first start posted, so only the drop's log lines are searched.
    m_queue.take();
    // The same group camera cannot go into a second CamWin: the drop fails and logs the CamWin
    // already in use as "CAM 01".
    EXPECT_NE(c.dropCamera(3, g, 0), 0u);
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(), "Group : Camera  Yard : Gate is already in use at CAM 01"));
    EXPECT_EQ(c.assignment(3).first, -1);
}

// ---- a camera thread that does not end -----------------------------------------------

TEST_F(CameraControlTest, SecondStopWhileWaitingIsBusyAndDecliningTerminationKeepsTheCamera)
{
    const uint32_t g = addGroup("Yard", {{"Gate"}});
    CameraControl &c = control();
    hangCamera(1);
    ASSERT_EQ(c.CC_StartCamera(1, g, 0, false), 0u);
    // The thread must be parked in its sleep before the stop starts, or the stop would simply
    // succeed.
    ASSERT_TRUE(hanging(1));

    uint32_t pumps = 0;
    uint32_t inner = 0;
    uint32_t innerStart = 0;
    bool pumpingSeen = false;
    // On the first pump only, while the outer stop is still waiting, it tries a nested start and a
    // nested stop of the same CamWin and reads pumping(). Both nested calls must get kStopBusy.
    c.hooks().pump = [&] {
        if (pumps++ == 0) {
            innerStart = c.CC_StartCamera(1, g, 0, false);
            inner = c.StopCamera(false, 1);
            pumpingSeen = c.pumping();
        }
    };
    // Cancel answers the not-responding question that comes once the 3 s wait (stopWaitMs(false,
    // 30)) runs out.
    m_prompt.script(Answer::Cancel);
    const uint64_t start = platform::monotonicMs();
    EXPECT_EQ(c.StopCamera(false, 1), camera::kStopNotResponding);
    const uint64_t took = platform::monotonicMs() - start;
    EXPECT_GE(took, 2900u) << "a camera at 30 frames/s gets 3 s";
    EXPECT_LT(took, 6000u);
    EXPECT_EQ(inner, camera::kStopBusy);
    EXPECT_EQ(innerStart, camera::kStopBusy) << "no start while the stop waits";
    EXPECT_TRUE(pumpingSeen);
    // The 3 s wait minus the first 500 ms leaves 2.5 s, and 20 to 26 pumps allow roughly one pump
    // every 100 to 125 ms.
    EXPECT_GE(pumps, 20u) << "the queue is pumped between slices after the first 500 ms";
    EXPECT_LE(pumps, 26u);
    EXPECT_FALSE(c.pumping());
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text,
              "C01: Gate\r\nCamera routine is currently not responding.  \r\nTerminate camera routine?");
    // Declining the terminate keeps the thread and its driver, so a later stop can still end it
    // properly.
    EXPECT_TRUE(record(1).thread) << "the camera stays as it is";
    EXPECT_TRUE(record(1).driver.loaded());

    // Once let go, the thread sees the stop and ends, and the normal stop unloads the driver.
    letGo(1);
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
    EXPECT_FALSE(record(1).driver.loaded());
}

TEST_F(CameraControlTest, TerminatedThreadIsLeftRunningAndItsCamWinUnusableUntilItEnds)
{
    const uint32_t g = addGroup("Yard", {{"Gate"}});
    CameraControl &c = control();
    hangCamera(1);
    ASSERT_EQ(c.CC_StartCamera(1, g, 0, false), 0u);
    ASSERT_TRUE(hanging(1));
    // With the exiting state set, the wait shrinks to 1.5 s, which the timing bounds of 1400 to
    // 2500 ms check.
    platform::setExiting(); // the exit limit: 1.5 s

    // Ok answers the terminate question, so the thread is left running rather than waited for.
    m_prompt.script(Answer::Ok);
    const uint64_t start = platform::monotonicMs();
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
    EXPECT_LT(platform::monotonicMs() - start, 2500u);
    EXPECT_GE(platform::monotonicMs() - start, 1400u);
    // The CamWin is free in the assignment but unusable, and the driver stays loaded because the
    // abandoned thread may still be running its code.
    EXPECT_TRUE(c.unusable(1));
    EXPECT_EQ(c.assignment(1).first, -1) << "the CamWin is free";
    EXPECT_TRUE(record(1).driver.loaded()) << "the driver stays with the thread that is still in it";
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(), "camera routine not responding - left running"));
    // Cleared here so the starts below get normal waits.
    platform::clearExitingForTests();

    // While the old thread lives, the CamWin can be neither started nor dropped into.
    EXPECT_EQ(c.CC_StartCamera(1, g, 0, false), camera::kNoFreeCamWin);
    EXPECT_NE(c.dropCamera(1, g, 0), 0u);

    letGo(1);
    ASSERT_TRUE(waitFor([&] { return !c.unusable(1); }));
    // Removes the hang hook so the new run sleeps normally.
    record(1).sleep = nullptr;
    EXPECT_EQ(c.dropCamera(1, g, 0), 0u) << "usable again once the old thread ended";
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
}

// ---- group start ------------------------------------------------------------------------

TEST_F(CameraControlTest, GroupStartFillsFreeCamWinsAndEndsWith170)
{
    // The other group takes CamWin 1 first, and control(3) offers only three CamWins.
    const uint32_t other = addGroup("Other", {{"Busy", "scripted_driver"}});
    const uint32_t g = addGroup("Yard", {{"A", "scripted_driver"}, {"B", "scripted_driver"}, {"C", "scripted_driver"}});
    CameraControl &c = control(3);
    ASSERT_EQ(c.CC_StartCamera(1, other, 0, true), 0u);

    constexpr uint32_t kDelay = 300;
    const uint64_t begin = platform::monotonicMs();
    // The group start runs in the background, and waitGroupStart returns its final result. The
    // third camera finds no free CamWin, so that result is kNoFreeCamWin. With A and B each
    // followed by the 300 ms delay, it takes at least 600 ms.
    ASSERT_EQ(c.startGroup(2, g, kDelay), 0u);
    EXPECT_EQ(c.waitGroupStart(5000), camera::kNoFreeCamWin);
    EXPECT_GE(platform::monotonicMs() - begin, 2 * kDelay) << "a delay after each start";
    EXPECT_EQ(c.assignment(2), std::make_pair(int32_t(g), 0));
    EXPECT_EQ(c.assignment(3), std::make_pair(int32_t(g), 1));
    EXPECT_EQ(c.assignment(1), std::make_pair(int32_t(other), 0));
    // The camera that found no CamWin keeps 0 in the group record.
    EXPECT_EQ(groupCamWin(g, 2), 0u);

    // A second drop skips the cameras already in CamWins and again finds nothing free.
    ASSERT_EQ(c.startGroup(1, g, kDelay), 0u);
    // A and B are already in CamWins and C again finds none, so the result repeats.
    EXPECT_EQ(c.waitGroupStart(5000), camera::kNoFreeCamWin);
}

// ---- auto-start -------------------------------------------------------------------------

// The group start thread never touches group records: the main thread renames the group,
// adds and removes cameras and moves CamWin entries while a group start runs (ThreadSanitizer
// sees any access from the thread), and the steps it serves start the cameras.
TEST_F(CameraControlTest, GroupStartRunsWhileTheMainThreadEditsTheGroup)
{
    const uint32_t g = addGroup("Yard", {{"A", "scripted_driver"}, {"B", "scripted_driver"}, {"C", "scripted_driver"}});
    CameraControl &c = control(4);
    ASSERT_EQ(c.startGroup(1, g, 20), 0u);
    config::GroupRecord &group = *config::GroupSlots::instance().record(g);
    // kStillActive is what waitGroupStart reports while the group start is still running, and it
    // keeps the loop going.
    uint32_t result = platform::kStillActive;
    // Each round renames the group, marks it modified, adds and removes a camera and rewrites
    // every templateResult, then polls the start for 5 ms. There are at most 2000 rounds.
    for (int round = 0; round < 2000 && result == platform::kStillActive; ++round) {
        group.name = round % 2 ? "Yard" : "Yard (edited)";
        group.modified = true;
        group.cameras.push_back(config::GroupCamera{}); // a camera being added in the editor...
        group.cameras.pop_back();                       // ...and taken out again
        for (config::GroupCamera &camera : group.cameras)
            camera.templateResult = static_cast<uint32_t>(round);
        result = c.waitGroupStart(5);
    }
    // With four CamWins offered, the three cameras take CamWins 1 to 3 in group order, and the
    // group record shows camera 2 in CamWin 3.
    EXPECT_EQ(result, 0u) << "every camera found a CamWin";
    for (uint32_t w = 1; w <= 3; ++w)
        EXPECT_EQ(c.assignment(w), std::make_pair(int32_t(g), int32_t(w - 1))) << "CamWin " << w;
    EXPECT_EQ(groupCamWin(g, 2), 3u);
}

TEST_F(CameraControlTest, AutoStartRefusesAMissingCamWin)
{
    // B asks for CamWin 9, but only 4 are offered.
    const uint32_t g = addGroup("Yard", {{"A", "scripted_driver", "", 1}, {"B", "scripted_driver", "", 9}});
    CameraControl &c = control(4);
    // The bad entry stops the whole auto-start, so nothing is started. Only B's entry is cleared;
    // A keeps CamWin 1.
    EXPECT_EQ(c.autoStart(), 0u);
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(),
                        "1 camera(s) assigned to a non-existent camera window - There are 4 camera windows available - "
                        "Not auto-starting cameras"));
    EXPECT_EQ(c.assignment(1).first, -1);
    EXPECT_EQ(groupCamWin(g, 1), 0u) << "the impossible assignment is cleared";
    EXPECT_EQ(groupCamWin(g, 0), 1u);
}

TEST_F(CameraControlTest, AutoStartRefusesTwoCamerasOnOneCamWin)
{
    // Both cameras ask for CamWin 2, so the auto-start is refused and CamWin 2 stays free.
    addGroup("Yard", {{"A", "scripted_driver", "", 2}, {"B", "scripted_driver", "", 2}});
    CameraControl &c = control(4);
    EXPECT_EQ(c.autoStart(), 0u);
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(),
                        "Two or more cameras are using the same camera window - Not auto-starting cameras"));
    EXPECT_EQ(c.assignment(2).first, -1);
}

// Only the open group starts by itself: a second open group naming the same CamWin neither
// blocks it nor starts, and keeps its entry.
TEST_F(CameraControlTest, AutoStartStartsOnlyTheOpenGroup)
{
    const uint32_t open = addGroup("Yard", {{"A", "stream_driver", "", 2}});
    const uint32_t other = addGroup("Back", {{"B", "stream_driver", "", 2}, {"C", "stream_driver", "", 3}});
    ASSERT_EQ(open, camera::kOpenGroup);
    CameraControl &c = control(4);
    // Only the open group's camera starts, so the result is 1. The other group's entries for
    // CamWins 2 and 3 stay in its record, and CamWin 3 stays free.
    EXPECT_EQ(c.autoStart(), 1u);
    EXPECT_FALSE(hasLine(m_queue.takeLogLines(), "Not auto-starting cameras"));
    EXPECT_EQ(c.assignment(2), std::make_pair(int32_t(open), 0));
    EXPECT_EQ(c.assignment(3).first, -1);
    EXPECT_EQ(groupCamWin(other, 0), 2u);
    EXPECT_EQ(groupCamWin(other, 1), 3u);
    // The auto-start leaves a resume thread behind, and it must finish with 0 within 5 s.
    ASSERT_TRUE(c.resumeThread());
    EXPECT_EQ(c.resumeThread()->wait(5000), 0u);
}

TEST_F(CameraControlTest, AutoStartStartsSuspendedAndResumesInCamWinOrder)
{
    // A asks for CamWin 3 and B for 1, while "Gone" has a driver path that does not exist and
    // "Idle" asks for none.
    const uint32_t g = addGroup(
        "Yard",
        {{"A", "stream_driver", "", 3}, {"B", "stream_driver", "", 1}, {"Gone", "/nonexistent/x.so", "", 2}, {"Idle"}});
    CameraControl &c = control(4);
    // Only A and B start. Gone's failed start frees CamWin 2 but keeps the entry for the next run,
    // and Idle leaves CamWin 4 free.
    EXPECT_EQ(c.autoStart(), 2u);
    EXPECT_EQ(c.assignment(2).first, -1) << "a failed start closes its CamWin";
    EXPECT_EQ(groupCamWin(g, 2), 2u) << "and keeps it for the next run";
    EXPECT_EQ(c.assignment(4).first, -1);
    ASSERT_TRUE(c.resumeThread());
    EXPECT_EQ(c.resumeThread()->wait(5000), 0u);
    // First frames are awaited only after the resume thread has finished.
    EXPECT_TRUE(waitFor([&] { return record(1).firstFrame.load() && record(3).firstFrame.load(); }));
    EXPECT_EQ(c.assignment(3), std::make_pair(int32_t(g), 0));
}

// A camera whose template did not load at the group's open keeps its CamWin, and the CamWin
// says why nothing runs there.
TEST_F(CameraControlTest, AutoStartShowsACameraWithoutItsTemplateInItsCamWin)
{
    const uint32_t g = addGroup("Yard", {{"A", "stream_driver", "", 1}, {"Broken", "stream_driver", "", 2}});
    // Simulates a template that did not load: the slot is released and marked kNoTemplateSlot,
    // with result 2 and a file path.
    config::GroupCamera &broken = config::GroupSlots::instance().record(g)->cameras[1];
    config::TemplateSlots::instance().release(broken.templateSlot);
    broken.templateSlot = config::kNoTemplateSlot;
    broken.templateResult = 2;
    broken.templateFile = m_tmp.file("templates/broken.txt");
    CameraControl &c = control(4);
    // Only A starts. Broken keeps CamWin 2, whose record shows the "No template" status and the
    // template's result 2 as lastResult.
    EXPECT_EQ(c.autoStart(), 1u);
    EXPECT_EQ(groupCamWin(g, 1), 2u) << "kept for when the template loads";
    EXPECT_EQ(record(2).status.load(), camera::kStatusNoTemplate);
    EXPECT_STREQ(camera::statusWord(record(2).status.load()), "No template");
    EXPECT_EQ(record(2).lastResult.load(), 2u);
    // The log line names the template by its file name only, and prints the result in decimal and
    // hex, as "rc= 2 (0x2)".
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(),
                        "<Yard><broken.txt>: Camera template did not load; the camera keeps this CamWin and starts in "
                        "it once its template loads (rc= 2 (0x2)) cw#= 2"));
    ASSERT_TRUE(c.resumeThread());
    EXPECT_EQ(c.resumeThread()->wait(5000), 0u);
}

// ---- end-of-run notices ------------------------------------------------------------------

TEST_F(CameraControlTest, RunEndedNoticeFreesTheCamWinAndRestartStartsAgain)
{
    const uint32_t g = addGroup("Yard", {{"Gate"}, {"Door", "scripted_driver"}});
    CameraControl &c = control();
    ASSERT_EQ(c.CC_StartCamera(2, g, 0, false), 0u);
    ASSERT_EQ(c.CC_StartCamera(3, g, 1, true), 0u);

    // A run-ended notice frees CamWin 3 without starting anything.
    EXPECT_TRUE(c.handleNotice(3, camera::kNoticeRunEnded));
    EXPECT_EQ(c.assignment(3).first, -1);

    // The old thread handle is kept so the restart can be shown to create a new one.
    const auto before = record(2).thread;
    m_queue.take();
    // A restart notice closes and starts the camera again in the same CamWin, and logs the close
    // result.
    EXPECT_TRUE(c.handleNotice(2, camera::kNoticeRestart));
    EXPECT_TRUE(hasLine(m_queue.takeLogLines(), "<Yard><Gate>: Auto-restarting camera (close cam rc= 0 (0x0)) cw#= 2"));
    EXPECT_EQ(c.assignment(2), std::make_pair(int32_t(g), 0));
    ASSERT_TRUE(record(2).thread);
    EXPECT_NE(record(2).thread, before) << "a new run";
    EXPECT_TRUE(waitFor([&] { return record(2).firstFrame.load() != 0; }));
    // An unknown notice value is not handled, so the call returns false.
    EXPECT_FALSE(c.handleNotice(2, 47));
}

// A site with a dead camera restarts it every few seconds all day: each run must give back
// everything it took. The heap in use after 1000 failed runs stays where it was after 100.
TEST_F(CameraControlTest, ThousandRestartsOfAFailingCameraLeaveTheHeapFlat)
{
    // "Setup rc" 5 makes every run fail at Setup, and the no-op sleep makes each failed run end at
    // once.
    const uint32_t g = addGroup("Yard", {{"Gate", "stream_driver", "i:Setup rc\nv:5\n"}});
    CameraControl &c = control();
    record(2).sleep = [](uint32_t) {};
    ASSERT_EQ(c.CC_StartCamera(2, g, 0, false), 0u);
    size_t after100 = 0;
    // Each round waits for the run to finish, checks that it asked for a restart, and then handles
    // the restart. That handling starts the next run.
    for (int run = 1; run <= 1000; ++run) {
        ASSERT_TRUE(waitFor([&] { return record(2).stopFlag.load() == camera::kStopFinished; })) << run;
        bool restart = false;
        for (const platform::Message &m : m_queue.take())
            if (auto post = camera::windowPostOf(m); post && post->message == platform::msg::kNotice)
                restart = restart || post->wParam == camera::kNoticeRestart;
        ASSERT_TRUE(restart) << run;
        ASSERT_TRUE(c.handleNotice(2, camera::kNoticeRestart));
        // The first 100 runs take up allocations that are made only once, so growth is measured
        // from run 100 to run 1000 against a 4096-byte margin.
        if (run == 100)
            after100 = mallinfo2().uordblks;
    }
    const size_t after1000 = mallinfo2().uordblks;
    EXPECT_LT(after1000, after100 + 4096) << "grew by " << (after1000 - after100) << " bytes over 900 runs";
    EXPECT_EQ(c.CloseCamera(false, 2), 0u);
}

// The same for starts that fail before any thread runs: a driver that cannot be loaded.
TEST_F(CameraControlTest, ThousandFailedStartsLeaveTheHeapFlat)
{
    const uint32_t g = addGroup("Yard", {{"Gate", "/nonexistent/driver.so"}});
    CameraControl &c = control();
    size_t after100 = 0;
    for (int start = 1; start <= 1000; ++start) {
        // The driver cannot be loaded, so each start fails before a thread exists; the close and
        // the queue drain keep the CamWin and the message queue from piling up.
        EXPECT_NE(c.CC_StartCamera(2, g, 0, false), 0u);
        c.CloseCamera(false, 2);
        m_queue.take();
        if (start == 100)
            after100 = mallinfo2().uordblks;
    }
    const size_t after1000 = mallinfo2().uordblks;
    EXPECT_LT(after1000, after100 + 4096) << "grew by " << (after1000 - after100) << " bytes over 900 starts";
}

TEST_F(CameraControlTest, InputsChangedAlertKeepsTheMinimumInterval)
{
    CameraControl &c = control();
    uint32_t now = 1000;
    uint32_t alerts = 0;
    // The hooks replace the clock and the alert, so the interval can be tested without waiting.
    c.hooks().nowSeconds = [&] { return now; };
    c.hooks().alert = [&] { ++alerts; };
    // The first change alerts at second 1000. At 1015, 15 s later, there is no alert, and at 1016
    // there is, so the gap must be more than 15 s.
    EXPECT_TRUE(c.handleNotice(0, camera::kNoticeInputsChanged));
    now += 15;
    c.handleNotice(0, camera::kNoticeInputsChanged);
    EXPECT_EQ(alerts, 1u) << "not more than 15 s since the last";
    now += 1;
    c.handleNotice(0, camera::kNoticeInputsChanged);
    EXPECT_EQ(alerts, 2u);
}

// ---- exit question ------------------------------------------------------------------------

TEST_F(CameraControlTest, ExitQuestionCountsTheCamerasInCamWins)
{
    const uint32_t g = addGroup("Yard", {{"A", "scripted_driver"}, {"B", "scripted_driver"}, {"C", "scripted_driver"}});
    CameraControl &c = control();
    // With no active cameras there is nothing to ask, and the exit is allowed.
    EXPECT_TRUE(c.confirmExit(0)) << "nothing to ask about";
    EXPECT_TRUE(m_prompt.asked().empty());

    ASSERT_EQ(c.CC_StartCamera(1, g, 0, true), 0u);
    ASSERT_EQ(c.CC_StartCamera(2, g, 1, true), 0u);
    ASSERT_EQ(c.CC_StartCamera(4, g, 2, true), 0u);
    // Record 1 is counted as recording because its recordingState is 1, and record 4 as stopped
    // because of its status. All three count as active.
    record(1).recordingState = 1;
    record(4).status = camera::kStatusStopped;
    const camera::ActiveCounts counts = c.activeCounts();
    EXPECT_EQ(counts.active, 3u);
    EXPECT_EQ(counts.stopped, 1u);
    EXPECT_EQ(counts.recording, 1u);
    EXPECT_EQ(counts.paused, 0u);

    EXPECT_TRUE(c.confirmExit(platform::kForcedCloseLParam));
    EXPECT_TRUE(m_prompt.asked().empty()) << "a forced close never asks";

    // No answer is scripted, so the prompt's default No refuses the exit.
    EXPECT_FALSE(c.confirmExit(0)) << "No is the default";
    ASSERT_EQ(m_prompt.asked().size(), 1u);
    EXPECT_EQ(m_prompt.asked()[0].text,
              "There are 3 active cameras (1 stopped, 1 recording, 0 paused)  \r\nStop and close all active cameras in "
              "all groups and EXIT?  ");
    EXPECT_EQ(m_prompt.asked()[0].buttons, platform::Buttons::YesNo);
    EXPECT_EQ(m_prompt.asked()[0].defaultAnswer, Answer::No);
    m_prompt.script(Answer::Yes);
    EXPECT_TRUE(c.confirmExit(0));

    // With askAtExit off, the exit is allowed without a second question, so the number of
    // questions asked stays at 2.
    c.settings().askAtExit = false;
    EXPECT_TRUE(c.confirmExit(0));
    EXPECT_EQ(m_prompt.asked().size(), 2u);

    // stopAll and then closeAll free all three CamWins.
    c.stopAll();
    c.closeAll();
    for (uint32_t w : {1u, 2u, 4u})
        EXPECT_EQ(c.assignment(w).first, -1);
}

} // namespace
