// The display pool: its size rules, how a thread is picked, stopping, and frames carried from
// a filled ring to the sink by pool threads (a test producer, then a real camera thread running
// the scripted stream driver).
#include "camera/display_pool.h"

#include "../media/test_pictures.h"
#include "camera/camera_thread.h"
#include "camera/driver_loader.h"
#include "camera/host_services.h"
#include "config/templates.h"
#include "fixture_support.h"
#include "platform/process_state.h"
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using camera::CameraRecord;
using camera::CameraRecords;
using camera::DisplayPool;
using camera::FrameHandler;
using camera_test::RecordingQueue;

constexpr uint32_t kBoundMs = 10000;

// Waits (bounded, yielding) until every one of the first n pool threads waits on its event.
bool allWaiting(const DisplayPool &pool, int n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    for (;;) {
        bool all = true;
        for (int i = 0; i < n; ++i)
            all = all && pool.waiting(i);
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
}

struct SizeCase {
    int32_t request;
    uint32_t cores;
    uint32_t size;
};

class PoolSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(PoolSizeTest, FollowsTheRequestAndTheCores)
{
    const SizeCase &c = GetParam();
    EXPECT_EQ(camera::displayPoolSize(c.request, c.cores), c.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolSizeTest,
                         testing::Values(SizeCase{-1, 8, 0},                        // no pool at all
                                         SizeCase{0, 4, 4},                         // the core count
                                         SizeCase{0, 64, 16},                       // at most 16
                                         SizeCase{0, 0, 1},                         // at least 1
                                         SizeCase{3, 8, 3},                         // the request over the cores
                                         SizeCase{40, 2, 16}, SizeCase{-7, 2, 2})); // other negatives count as 0

class DisplayPoolTest : public testing::Test {
protected:
    void TearDown() override { platform::clearExitingForTests(); }

    RecordingQueue m_queue;
    std::unique_ptr<CameraRecords> m_records = std::make_unique<CameraRecords>();
    FrameHandler m_handler{*m_records};
};

TEST_F(DisplayPoolTest, PicksTheFirstWaitingThreadElseRoundRobin)
{
    DisplayPool pool(*m_records, m_handler);
    EXPECT_EQ(pool.pickIndex(), -1);
    EXPECT_EQ(pool.pickDisplayThread(), nullptr);

    ASSERT_EQ(pool.start(3), 0u);
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool.start(3), 87u);
    ASSERT_TRUE(allWaiting(pool, 3));
    EXPECT_EQ(pool.pickIndex(), 0);
    EXPECT_EQ(pool.pickIndex(), 0);
    EXPECT_NE(pool.pickDisplayThread(), nullptr);

    // Nobody waits once they have ended: the next index after the last one picked.
    pool.stop();
    ASSERT_EQ(pool.waitStopped(kBoundMs), 0u);
    std::vector<int> picks;
    for (int i = 0; i < 5; ++i)
        picks.push_back(pool.pickIndex());
    EXPECT_EQ(picks, (std::vector<int>{1, 2, 0, 1, 2}));
    // A stopped thread is never handed out for waking.
    EXPECT_EQ(pool.pickDisplayThread(), nullptr);
}

TEST_F(DisplayPoolTest, StopEndsAllSixteenThreadsWithinTheBound)
{
    DisplayPool pool(*m_records, m_handler);
    ASSERT_EQ(pool.start(40), 0u);
    EXPECT_EQ(pool.size(), 16u);
    ASSERT_TRUE(allWaiting(pool, 16));
    EXPECT_GE(platform::WorkerRegistry::instance().snapshot().size(), 16u);
    pool.stop();
    EXPECT_EQ(pool.waitStopped(3000), 0u);
    EXPECT_EQ(platform::waitForRegisteredWorkers(3000), 0u);
}

TEST_F(DisplayPoolTest, ProgramExitEndsTheThreadsAtTheirNextWake)
{
    DisplayPool pool(*m_records, m_handler);
    ASSERT_EQ(pool.start(2), 0u);
    ASSERT_TRUE(allWaiting(pool, 2));
    platform::setExiting();
    pool.wake(0);
    pool.wake(1);
    EXPECT_EQ(pool.waitStopped(3000), 0u);
}

// A ready buffer of a camera that is no longer streaming is left alone, and the woken thread
// goes back to waiting instead of scanning round and round.
TEST_F(DisplayPoolTest, AReadyBufferOfAStoppingCameraDoesNotKeepTheThreadBusy)
{
    std::vector<uint8_t> block(4096, 0);
    CameraRecord &r = *m_records->record(7);
    r.prepareRun();
    r.frameBufferSize = 4096;
    r.ring[0].frame = block.data();
    r.ring[0].dispatchLock.prepare();
    r.ring[0].state = camera::kBufferReady;
    r.ring[0].sequence = 1;
    r.firstFrame = 1;
    r.status = camera::kStatusStopping;

    DisplayPool pool(*m_records, m_handler);
    ASSERT_EQ(pool.start(1), 0u);
    ASSERT_TRUE(allWaiting(pool, 1));
    pool.wake(0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (pool.handledFrames() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(allWaiting(pool, 1));
    EXPECT_EQ(pool.handledFrames(), 1u);
    EXPECT_EQ(r.ring[0].state.load(), camera::kBufferReady);
    pool.stop();
    EXPECT_EQ(pool.waitStopped(kBoundMs), 0u);
    r.ring[0].frame = nullptr;
    r.status = 0;
}

// Without a pool (-pool=-1) the camera side posts 0x913C and the CamWin's own thread runs the
// handler for each frame.
TEST_F(DisplayPoolTest, WithoutAPoolTheCamWinThreadShowsThePostedFrames)
{
    ASSERT_EQ(camera::displayWaker(), nullptr);
    constexpr uint32_t kBufferSize = 64 * 1024;
    const auto jpeg = media_test::makeJpeg(160, 120);
    std::vector<uint8_t> block(kBufferSize * camera::kRingSize, 0);
    CameraRecord &r = *m_records->record(6);
    r.prepareRun();
    r.driver.streamKind = CAMDRV_KIND_JPEG;
    r.frameBufferSize = kBufferSize;
    for (uint32_t i = 0; i < camera::kRingSize; ++i)
        r.ring[i].frame = block.data() + i * kBufferSize;
    r.status = camera::kStatusStream;
    media::OffscreenSink sink;
    m_handler.attachSink(6, &sink);
    for (uint32_t f = 0; f < 5; ++f) {
        camera::RingBuffer &b = r.ring[f % camera::kRingSize];
        ASSERT_EQ(b.semaphore.wait(0), 0u);
        b.fillLock.acquire(platform::kOwnerCameraThread);
        CamdrvFrameHeader h{};
        h.payloadLength = static_cast<uint32_t>(jpeg.size());
        std::memcpy(b.frame, &h, sizeof h);
        std::memcpy(b.frame + CAMDRV_FRAME_HEADER_SIZE, jpeg.data(), jpeg.size());
        b.state = camera::kBufferReady;
        b.sequence = f + 1;
        b.fillLock.release();
        r.wakeDisplay();
        // The CamWin's message loop: every posted frame message runs the handler.
        const auto messages = m_queue.take();
        ASSERT_EQ(messages.size(), 1u);
        const auto post = camera::windowPostOf(messages[0]);
        ASSERT_TRUE(post);
        ASSERT_EQ(post->message, platform::msg::kFrame);
        EXPECT_EQ(m_handler.handleFrame(static_cast<uint32_t>(post->wParam)), 0u);
    }
    EXPECT_EQ(sink.presentedCount(), 5u);
    m_handler.attachSink(6, nullptr);
    for (camera::RingBuffer &b : r.ring)
        b.frame = nullptr;
    r.status = 0;
}

// A test producer filling two cameras' rings exactly as a camera thread does; the pool shows
// every frame.
TEST_F(DisplayPoolTest, PoolThreadsShowEveryFrameOfTwoCameras)
{
    constexpr uint32_t kBufferSize = 64 * 1024;
    constexpr int kFrames = 30;
    const auto jpeg = media_test::makeJpeg(160, 120);
    ASSERT_LT(jpeg.size() + CAMDRV_FRAME_HEADER_SIZE, kBufferSize);

    DisplayPool pool(*m_records, m_handler);
    ASSERT_EQ(pool.start(2), 0u);
    pool.install();

    struct Cam {
        uint32_t camWin;
        media::OffscreenSink sink{80, 60};
        std::vector<uint8_t> block;
    };
    std::vector<std::unique_ptr<Cam>> cams;
    for (uint32_t camWin : {2u, 9u}) {
        auto cam = std::make_unique<Cam>();
        cam->camWin = camWin;
        cam->block.assign(kBufferSize * camera::kRingSize, 0);
        CameraRecord &r = *m_records->record(camWin);
        r.prepareRun();
        r.driver.streamKind = CAMDRV_KIND_JPEG;
        r.frameBufferSize = kBufferSize;
        for (uint32_t i = 0; i < camera::kRingSize; ++i) {
            r.ring[i].frame = cam->block.data() + i * kBufferSize;
            r.ring[i].fillLock.prepare();
            r.ring[i].dispatchLock.prepare();
        }
        m_handler.attachSink(camWin, &cam->sink);
        r.status = camera::kStatusStream;
        cams.push_back(std::move(cam));
    }

    std::vector<std::thread> producers;
    std::vector<int> timeouts(cams.size(), 0);
    for (size_t c = 0; c < cams.size(); ++c) {
        producers.emplace_back([&, c] {
            CameraRecord &r = *m_records->record(cams[c]->camWin);
            for (int f = 0; f < kFrames; ++f) {
                camera::RingBuffer &b = r.ring[f % camera::kRingSize];
                b.pending.fetch_add(1);
                if (b.semaphore.wait(kBoundMs) != 0) {
                    ++timeouts[c];
                    return;
                }
                b.fillLock.acquire(platform::kOwnerCameraThread);
                CamdrvFrameHeader h{};
                h.payloadLength = static_cast<uint32_t>(jpeg.size());
                std::memcpy(b.frame, &h, sizeof h);
                std::memcpy(b.frame + CAMDRV_FRAME_HEADER_SIZE, jpeg.data(), jpeg.size());
                b.state = camera::kBufferReady;
                b.sequence = r.frameSequence.fetch_add(1) + 1;
                r.firstFrame = 1;
                b.fillLock.release();
                r.wakeDisplay();
            }
        });
    }
    for (std::thread &t : producers)
        t.join();
    for (size_t c = 0; c < cams.size(); ++c) {
        EXPECT_EQ(timeouts[c], 0);
        EXPECT_TRUE(cams[c]->sink.waitForCount(kFrames, std::chrono::milliseconds(kBoundMs)))
            << "camera " << cams[c]->camWin << " showed " << cams[c]->sink.presentedCount();
        EXPECT_EQ(m_handler.state(cams[c]->camWin).decoderErrors, 0u);
        EXPECT_EQ(m_handler.state(cams[c]->camWin).currentWidth, 160);
    }
    // Nothing went to the CamWins through the queue: every wake found a pool thread.
    size_t posted = 0;
    for (const platform::Message &m : m_queue.take()) {
        const auto post = camera::windowPostOf(m);
        posted += post && post->message == platform::msg::kFrame;
    }
    EXPECT_EQ(posted, 0u);

    pool.uninstall();
    pool.stop();
    EXPECT_EQ(pool.waitStopped(kBoundMs), 0u);
    for (auto &cam : cams) {
        m_handler.attachSink(cam->camWin, nullptr);
        m_records->record(cam->camWin)->status = 0;
    }
}

// The whole road: the scripted stream driver on a real camera thread, the pool, the handler.
// The driver's pictures are four-byte stubs (FF D8 FF D9), so every one is a decoder error
// that the handler counts and gives back; the camera thread never waits for the display.
TEST_F(DisplayPoolTest, CameraThreadFramesReachTheFrameHandlerThroughThePool)
{
    CameraRecord &r = *m_records->record(4);
    r.groupName = "Yard";
    r.cameraName = "Door";
    config::TemplateRecord tmpl =
        camera_test::makeTemplate({{"Stream kind", "2"}, {"Camera driver", camera_test::fixturePath("stream_driver")}});
    r.templateRecord = &tmpl;
    ASSERT_EQ(camera::LoadDriver(camera::kLoadDriver, r.driver, &tmpl), 0u);
    r.prepareRun();
    std::atomic<uint32_t> pauses{0};
    r.sleep = [&](uint32_t) {
        uint32_t shown = 0;
        for (const camera::RingBuffer &b : r.ring)
            shown += b.shownCount.load();
        if (shown >= 20 || ++pauses > 20000)
            r.stopFlag = camera::kStopRequested;
    };
    media::OffscreenSink sink;
    m_handler.attachSink(4, &sink);

    DisplayPool pool(*m_records, m_handler);
    ASSERT_EQ(pool.start(2), 0u);
    pool.install();
    uint32_t rc = 0;
    auto thread = camera::startCameraThread(r, false, &rc);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->wait(30000), 0u);
    if (!thread->finished()) {
        r.stopFlag = camera::kStopRequested;
        thread->wait(30000);
    }
    pool.uninstall();
    pool.stop();
    EXPECT_EQ(pool.waitStopped(kBoundMs), 0u);

    uint32_t shown = 0;
    for (const camera::RingBuffer &b : r.ring)
        shown += b.shownCount.load();
    EXPECT_GE(shown, 20u);
    EXPECT_LE(pauses.load(), 20000u);
    EXPECT_EQ(r.displayState.load(), 0); // no picture could be parsed
    EXPECT_EQ(r.decoded.load(), 0u);
    EXPECT_GE(m_handler.state(4).decoderErrors, 20u);
    EXPECT_EQ(sink.presentedCount(), 0u);
    EXPECT_EQ(r.restartRequest.load(), 0u);

    m_handler.attachSink(4, nullptr);
    m_handler.releaseCamera(4);
    camera::LoadDriver(camera::kUnloadDriver, r.driver, &tmpl);
}

} // namespace
