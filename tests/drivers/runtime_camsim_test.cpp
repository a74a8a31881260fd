// The whole camera runtime against the camera simulator: groups and templates on disk, the real
// driver loader and jpgfeed, camera threads, the display pool and the frame handler decoding
// into offscreen sinks; cameras started, stopped and closed through the start/stop controller,
// also from several threads at once while pictures flow.
#include "camera/camera_control.h"
#include "camera/camera_thread.h"
#include "camera/display_pool.h"
#include "camera/frame_handler.h"
#include "camera/host_services.h"
#include "config/groups.h"
#include "config/templates.h"
#include "media/video_sink.h"
#include "platform/clock.h"
#include "platform/process_state.h"
#include "platform/workers.h"
#include "tests/camera/fixture_support.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using camera::CameraControl;
using std::chrono::milliseconds;

constexpr auto kBound = milliseconds(20000);

camsim::Options simOptions(uint32_t width, uint32_t height, uint32_t fps)
{
    camsim::Options o;
    o.width = width;
    o.height = height;
    o.fps = fps;
    o.quality = 60;
    return o;
}

// The picture has content: not one colour from corner to corner.
bool hasContent(const media::Surface &s)
{
    if (s.empty())
        return false;
    std::set<uint32_t> colours;
    for (int y = 0; y < s.height(); y += std::max(1, s.height() / 8))
        for (int x = 0; x < s.width(); x += std::max(1, s.width() / 8))
            colours.insert(s.pixel(x, y) & 0xF0F0F0);
    return colours.size() > 4;
}

class RuntimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        camera::setCameraRegistry(&camera::cameraRecords());
        ASSERT_EQ(m_pool.start(2), 0u);
        m_pool.install();
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->settings().askTerminate = false;
            m_control->closeAll();
            m_control.reset();
        }
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w) {
            camera::frameHandler().attachSink(w, nullptr);
            camera::frameHandler().releaseCamera(w);
        }
        m_pool.uninstall();
        m_pool.stop();
        EXPECT_EQ(m_pool.waitStopped(10000), 0u);
        for (auto &sim : m_sims)
            sim->stop();
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::clearExitingForTests();
        camera::setCameraRegistry(nullptr);
    }

    // One simulator per camera and a group holding the cameras in that order.
    uint32_t addGroup(const std::vector<camsim::Options> &cameras, const std::string &autoRestart = "",
                      camsim::TemplateSettings settings = {})
    {
        auto group = std::make_unique<config::GroupRecord>();
        group->name = "Runtime";
        for (const camsim::Options &options : cameras) {
            auto sim = std::make_unique<camsim::CamSim>(options);
            EXPECT_EQ(sim->start(), 0u);
            const std::string name = "Cam" + std::to_string(m_sims.size() + 1);
            const std::string path = m_tmp.file(name + ".txt");
            settings.name = name;
            settings.driver = WH2_JPGFEED_PATH;
            settings.autoRestart = autoRestart;
            testing_support::writeFileOrDie(path, camsim::templateText(camsim::jpgfeedTemplate(*sim, settings)));
            m_sims.push_back(std::move(sim));
            config::GroupCamera camera;
            camera.templateFile = path;
            EXPECT_EQ(config::TemplateSlots::instance().load(path, 0, true, &camera.templateSlot), 0u);
            group->cameras.push_back(camera);
        }
        const auto slot = config::GroupSlots::instance().claim();
        EXPECT_TRUE(slot.has_value());
        EXPECT_EQ(config::GroupSlots::instance().install(*slot, std::move(group)), 0u);
        return *slot;
    }

    CameraControl &control(uint32_t camWins)
    {
        CameraControl::Settings settings;
        settings.camWinCount = camWins;
        settings.askStopClose = false;
        m_control = std::make_unique<CameraControl>(camera::cameraRecords(), m_prompt, settings,
                                                    config::GroupSlots::instance());
        m_control->hooks().releaseDisplay = [](uint32_t w) { camera::frameHandler().releaseCamera(w); };
        return *m_control;
    }

    // The main thread's part: the end-of-run notices the camera threads posted go to the
    // controller (a restart starts the camera again); the log lines are kept.
    void dispatchNotices()
    {
        for (const platform::Message &m : m_queue.take()) {
            if (m.id == platform::msg::kErrorLog && m.block)
                m_log.emplace_back(m.block.get());
            const std::optional<camera::WindowPost> post = camera::windowPostOf(m);
            if (post && post->message == platform::msg::kNotice && m_control)
                m_control->handleNotice(static_cast<uint32_t>(post->window), post->wParam);
        }
    }

    std::vector<std::string> unexpectedLogLines()
    {
        std::vector<std::string> bad;
        for (const std::string &line : m_queue.takeLogLines())
            if (line.find("EXCEPTION") != std::string::npos || line.find("rc=") != std::string::npos ||
                line.find("error") != std::string::npos)
                bad.push_back(line);
        return bad;
    }

    camera_test::RecordingQueue m_queue;
    testing_support::TempDir m_tmp;
    testing_support::ScriptedPrompt m_prompt;
    camera::DisplayPool m_pool{camera::cameraRecords(), camera::frameHandler()};
    std::unique_ptr<CameraControl> m_control;
    std::vector<std::unique_ptr<camsim::CamSim>> m_sims;
    std::vector<std::string> m_log;
};

TEST_F(RuntimeTest, CamerasDecodeAtFullAndAtScaledSizeThenStopCleanly)
{
    camsim::Options mpeg4 = simOptions(640, 480, 15);
    mpeg4.video = camsim::Video::Mpeg4;
    mpeg4.mode = camsim::Mode::Form301;
    const uint32_t group = addGroup({simOptions(640, 480, 15), simOptions(1280, 720, 15), mpeg4});
    CameraControl &c = control(4);
    // CamWin 1 does not know its size yet (full size); CamWin 2 is a small tile, for which a
    // quarter of 1280x720 (320x180) is the smallest picture that still covers it; CamWin 3
    // shows MPEG-4 video scaled to its 320x240.
    media::OffscreenSink unknown, tile(300, 170), video(320, 240);
    camera::frameHandler().attachSink(1, &unknown);
    camera::frameHandler().attachSink(2, &tile);
    camera::frameHandler().attachSink(3, &video);

    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);
    ASSERT_EQ(c.CC_StartCamera(2, group, 1, false), 0u);
    ASSERT_EQ(c.CC_StartCamera(3, group, 2, false), 0u);
    ASSERT_TRUE(unknown.waitForCount(10, kBound));
    ASSERT_TRUE(tile.waitForCount(10, kBound));
    ASSERT_TRUE(video.waitForCount(10, kBound)) << testing::PrintToString(m_queue.takeLogLines());

    unknown.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 640);
        EXPECT_EQ(s.height(), 480);
        EXPECT_TRUE(hasContent(s));
    });
    tile.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 320);
        EXPECT_EQ(s.height(), 180);
        EXPECT_TRUE(hasContent(s));
    });
    video.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 320);
        EXPECT_EQ(s.height(), 240);
        EXPECT_TRUE(hasContent(s));
    });
    for (uint32_t w : {1u, 2u, 3u}) {
        const camera::FrameHandlerState state = camera::frameHandler().state(w);
        EXPECT_GE(state.decodedFrames, 10u) << "CamWin " << w;
        EXPECT_EQ(state.decoderErrors, 0u) << "CamWin " << w;
        EXPECT_EQ(state.timeText.size(), 17u) << "CamWin " << w;
        EXPECT_EQ(camera::cameraRecords().record(w)->status.load(), camera::kStatusStream);
    }
    EXPECT_EQ(camera::frameHandler().state(2).firstWidth, 1280);

    for (uint32_t w : {1u, 2u, 3u}) {
        EXPECT_EQ(c.StopCamera(false, w), 0u);
        EXPECT_EQ(camera::cameraRecords().record(w)->threadId.load(), 0u) << "CamWin " << w;
    }
    // Nothing is shown once the cameras are stopped.
    const uint64_t shown = unknown.presentedCount() + tile.presentedCount() + video.presentedCount();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(unknown.presentedCount() + tile.presentedCount() + video.presentedCount(), shown);

    for (uint32_t w : {1u, 2u, 3u}) {
        EXPECT_EQ(c.CloseCamera(false, w), 0u);
        EXPECT_EQ(c.assignment(w), std::make_pair(-1, -1));
    }
    EXPECT_EQ(unexpectedLogLines(), std::vector<std::string>{});
}

// Waits until the sink of CamWin w has shown `count` pictures, or a stop from elsewhere was
// asked for; false when neither happens in time.
bool picturesOrStopped(const media::OffscreenSink &sink, uint64_t count, uint32_t w)
{
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!sink.waitForCount(count, milliseconds(20))) {
        if (camera::cameraRecords().record(w)->stopFlag.load() == camera::kStopRequested)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
    }
    return true;
}

// Four threads each start and stop their own two cameras over and over while a fifth asks for
// stops of any CamWin; every camera's pictures keep reaching its sink between the rounds.
TEST_F(RuntimeTest, EightCamerasStartedAndStoppedRepeatedlyFromSeveralThreads)
{
    constexpr uint32_t kCameras = 8;
    constexpr int kRounds = 6;
    const uint32_t group = addGroup(std::vector<camsim::Options>(kCameras, simOptions(160, 120, 0)));
    CameraControl &c = control(kCameras);
    std::vector<std::unique_ptr<media::OffscreenSink>> sinks;
    for (uint32_t w = 1; w <= kCameras; ++w) {
        sinks.push_back(std::make_unique<media::OffscreenSink>(80, 60));
        camera::frameHandler().attachSink(w, sinks.back().get());
    }

    std::atomic<bool> done{false};
    std::atomic<uint32_t> failures{0};
    std::vector<std::string> errors(4);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (uint32_t w = 2 * t + 1; w <= 2 * t + 2; ++w) {
                    const uint64_t before = sinks[w - 1]->presentedCount();
                    uint32_t r = c.CC_StartCamera(w, group, w - 1, false);
                    // The fifth thread's stop may still hold the CamWin: try again.
                    for (int again = 0; r == camera::kStopBusy && again < 200; ++again) {
                        std::this_thread::sleep_for(milliseconds(5));
                        r = c.CC_StartCamera(w, group, w - 1, false);
                    }
                    if (r != 0 && r != camera::kStopBusy) {
                        errors[t] += "start " + std::to_string(w) + " gave " + std::to_string(r) + "; ";
                        failures.fetch_add(1);
                        continue;
                    }
                    if (r == 0 && !picturesOrStopped(*sinks[w - 1], before + 3, w)) {
                        errors[t] += "no pictures on " + std::to_string(w) + "; ";
                        failures.fetch_add(1);
                    }
                }
                for (uint32_t w = 2 * t + 1; w <= 2 * t + 2; ++w) {
                    const uint32_t r = c.StopCamera(false, w);
                    if (r != 0 && r != camera::kStopBusy) {
                        errors[t] += "stop " + std::to_string(w) + " gave " + std::to_string(r) + "; ";
                        failures.fetch_add(1);
                    }
                }
            }
        });
    }
    std::thread stopper([&] {
        uint32_t w = 1;
        while (!done.load()) {
            const uint32_t r = c.StopCamera(false, w);
            if (r != 0 && r != camera::kStopBusy)
                failures.fetch_add(1);
            w = w % kCameras + 1;
            std::this_thread::sleep_for(milliseconds(40));
        }
    });
    for (std::thread &t : workers)
        t.join();
    done = true;
    stopper.join();

    EXPECT_EQ(failures.load(), 0u) << errors[0] << errors[1] << errors[2] << errors[3];
    for (uint32_t w = 1; w <= kCameras; ++w) {
        EXPECT_EQ(c.StopCamera(false, w), 0u) << "CamWin " << w;
        EXPECT_EQ(camera::cameraRecords().record(w)->threadId.load(), 0u) << "CamWin " << w;
        EXPECT_GE(sinks[w - 1]->presentedCount(), 3u) << "CamWin " << w;
        EXPECT_FALSE(c.unusable(w));
        EXPECT_EQ(c.CloseCamera(false, w), 0u);
    }
    EXPECT_EQ(unexpectedLogLines(), std::vector<std::string>{});
}

struct BrokenCase {
    const char *name;
    camsim::Fault fault;
    uint32_t bytes;      // oversized picture or garbage size
    const char *logPart; // a log line that tells what happened
};

class BrokenCamera : public RuntimeTest, public testing::WithParamInterface<BrokenCase> {};

// Every connection brings four good pictures, then the fault. The camera must survive it, log
// what happened and, with auto-restart on, start again and keep showing pictures.
TEST_P(BrokenCamera, KeepsShowingPicturesAfterTheFault)
{
    const BrokenCase &k = GetParam();
    camsim::Options options = simOptions(320, 240, 30);
    options.fault = k.fault;
    options.faultAfter = 4;
    options.oversizeBytes = k.bytes;
    options.garbageBytes = k.bytes;
    const uint32_t group = addGroup({options}, "yes");
    CameraControl &c = control(2);
    media::OffscreenSink sink;
    camera::frameHandler().attachSink(1, &sink);
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);

    const auto until = std::chrono::steady_clock::now() + kBound;
    while (sink.presentedCount() < 10 && std::chrono::steady_clock::now() < until) {
        dispatchNotices();
        sink.waitForCount(sink.presentedCount() + 1, milliseconds(20));
    }
    dispatchNotices();
    EXPECT_GE(sink.presentedCount(), 10u) << testing::PrintToString(m_log);
    EXPECT_GE(m_sims[0]->counters().faults, 1u);
    for (const char *part : {k.logPart, "Auto-restarting camera"}) {
        bool seen = false;
        for (const std::string &line : m_log)
            seen = seen || line.find(part) != std::string::npos;
        EXPECT_TRUE(seen) << "no line with \"" << part << "\" in " << testing::PrintToString(m_log);
    }
    for (const std::string &line : m_log)
        EXPECT_EQ(line.find("EXCEPTION"), std::string::npos) << line;
    EXPECT_EQ(camera::frameHandler().state(1).faultReports, 0u);
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenCamera,
    testing::Values(BrokenCase{"TwoMegabytePicture", camsim::Fault::OversizedPart, 2u << 20,
                               "is too small - restart will use frame buffer size= 2"},
                    // The buffer never grows past 4 MB: a picture that large ends each run.
                    BrokenCase{
                        "FourMegabytePicture", camsim::Fault::OversizedPart, 4u << 20,
                        "Frame buffer (size= 4096 KB) is too small - restart will use frame buffer size= 4096 KB"},
                    // No boundary within the scan limit.
                    BrokenCase{"Garbage", camsim::Fault::Garbage, 1u << 20,
                               "GetFrame call failed; Exceeded max. consecutive invalid frame errors (rc= 88 "},
                    // The connection closes half-way through a picture.
                    BrokenCase{"TruncatedPicture", camsim::Fault::DropMidPart, 0,
                               "GetFrame call failed; Exceeded max. consecutive invalid frame errors (rc= 1100 "}),
    [](const testing::TestParamInfo<BrokenCase> &i) { return std::string(i.param.name); });

// A camera that sends three times the frame rate its template asks for is drained, not
// queued: what the driver hands over keeps up with what the simulator sent, whatever the
// camera's rate, and the CamWin keeps showing pictures. (Queued, the lag grows by twenty
// pictures a second until the socket buffers are full.)
TEST_F(RuntimeTest, CameraFasterThanItsFrameRateStaysLive)
{
    constexpr double kCameraRate = 30;
    camsim::TemplateSettings settings;
    settings.fps = "10";
    const uint32_t group = addGroup({simOptions(320, 240, static_cast<uint32_t>(kCameraRate))}, "", settings);
    CameraControl &c = control(2);
    media::OffscreenSink sink(320, 240);
    camera::frameHandler().attachSink(1, &sink);
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);
    ASSERT_TRUE(sink.waitForCount(5, kBound));

    // Pictures the simulator has sent in full but the camera thread has not received yet, each
    // 1/30 s old: sampled for 30 s.
    const camera::CameraRecord &record = *camera::cameraRecords().record(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int64_t worst = 0;
    uint64_t shownBefore = sink.presentedCount();
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(100));
        const int64_t received = static_cast<int64_t>(record.stats.framesReceived.load());
        const int64_t sent = static_cast<int64_t>(m_sims[0]->counters().frames);
        worst = std::max(worst, sent - received);
    }
    // About one frame interval of the template (100 ms, three pictures) and the one in flight.
    EXPECT_LE(worst, 4) << "the shown picture fell " << static_cast<int>(worst * 1000 / kCameraRate) << " ms behind";
    EXPECT_GT(sink.presentedCount(), shownBefore + 100);
    EXPECT_EQ(camera::frameHandler().state(1).decoderErrors, 0u);
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
    EXPECT_EQ(unexpectedLogLines(), std::vector<std::string>{});
}

// A camera that stops sending but keeps its connection open is noticed after its receive
// time-out ("MAXTOGET=1": 1 s), its frame interval and 5 s, logged, and restarted.
TEST_F(RuntimeTest, CameraThatGoesQuietIsLoggedAndRestarted)
{
    camsim::Options options = simOptions(320, 240, 30);
    options.fault = camsim::Fault::Stall;
    options.faultAfter = 4;
    camsim::TemplateSettings settings;
    settings.extraSpecial = "MAXTOGET=1";
    const uint32_t group = addGroup({options}, "yes", settings);
    CameraControl &c = control(2);
    media::OffscreenSink sink;
    camera::frameHandler().attachSink(1, &sink);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);

    // Four pictures, the stall, the restart, four more pictures.
    const auto until = started + kBound;
    while (sink.presentedCount() < 6 && std::chrono::steady_clock::now() < until) {
        dispatchNotices();
        sink.waitForCount(sink.presentedCount() + 1, milliseconds(20));
    }
    dispatchNotices();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(sink.presentedCount(), 6u) << testing::PrintToString(m_log);
    EXPECT_GE(m_sims[0]->counters().connections, 2u);
    // 1 s + 33 ms + 5 s after the last picture, plus the 2 s pause after a failed run.
    EXPECT_LT(elapsed, std::chrono::seconds(12));
    bool stalled = false, restarted = false;
    for (const std::string &line : m_log) {
        stalled = stalled || (line.find("<Runtime><Cam1>: No picture from the camera for 6 s; the stream has "
                                        "stalled or is too slow (restarting if applicable) (rc= 10060 ") == 0);
        restarted = restarted || line.find("Auto-restarting camera") != std::string::npos;
    }
    EXPECT_TRUE(stalled) << testing::PrintToString(m_log);
    EXPECT_TRUE(restarted) << testing::PrintToString(m_log);
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
}

// A camera that trickles (16 bytes every 50 ms: its answer heads come in time, a picture
// would take ten seconds) never completes a picture: each GetFrame gives up after the receive
// time-out, and the run is logged and restarted once no picture came for 1 s + the interval
// + 5 s, long before the invalid-frame limit would end it.
TEST_F(RuntimeTest, TricklingCameraIsLoggedAndRestarted)
{
    camsim::Options options = simOptions(160, 120, 15);
    options.trickleBytes = 16;
    options.trickleMs = 50;
    camsim::TemplateSettings settings;
    settings.extraSpecial = "MAXTOGET=1";
    const uint32_t group = addGroup({options}, "yes", settings);
    CameraControl &c = control(2);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);

    bool stalled = false, restarted = false;
    std::string stallLine;
    while (!(stalled && restarted) && std::chrono::steady_clock::now() < started + kBound) {
        std::this_thread::sleep_for(milliseconds(50));
        dispatchNotices();
        for (const std::string &line : m_log) {
            if (!stalled && line.find("No picture from the camera for") != std::string::npos) {
                stalled = true;
                stallLine = line;
            }
            restarted = restarted || line.find("Auto-restarting camera") != std::string::npos;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(stalled) << testing::PrintToString(m_log);
    EXPECT_TRUE(restarted) << testing::PrintToString(m_log);
    EXPECT_EQ(stallLine.rfind("<Runtime><Cam1>: No picture from the camera for ", 0), 0u) << stallLine;
    // The bound (6.1 s), a last GetFrame of at most 1 s, and the 2 s pause after a failed run.
    EXPECT_LT(elapsed, std::chrono::seconds(11));
    for (const std::string &line : m_log)
        EXPECT_EQ(line.find("Exceeded max. consecutive invalid frame errors"), std::string::npos) << line;
    EXPECT_EQ(c.StopCamera(false, 1), 0u);
    EXPECT_EQ(c.CloseCamera(false, 1), 0u);
}

} // namespace
