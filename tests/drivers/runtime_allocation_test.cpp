// Counts the C++ allocations the camera threads (with their driver) and the display threads make
// while a JPEG camera and an MPEG-4 camera stream through the whole runtime: after the first
// pictures, a thousand more pictures must cost none. (The decoders' own C work memory, from
// TurboJPEG and libavcodec, is not counted.) The simulators and the test's own threads are not
// counted either: only threads whose name starts with "camera" or "wh2-display".
#include "camera/camera_record.h"
#include "camera/camera_thread.h"
#include "camera/display_pool.h"
#include "camera/driver_loader.h"
#include "camera/frame_handler.h"
#include "camera/host_services.h"
#include "config/templates.h"
#include "media/video_sink.h"
#include "tests/camera/fixture_support.h"
#include "tests/support/counting_new.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_runtimeAllocations{0};

bool runtimeThread()
{
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
        return false;
    return std::strncmp(name, "camera", 6) == 0 || std::strncmp(name, "wh2-display", 11) == 0;
}

} // namespace

void countAllocation()
{
    if (g_counting.load(std::memory_order_relaxed) && runtimeThread())
        g_runtimeAllocations.fetch_add(1, std::memory_order_relaxed);
}

namespace {

TEST(RuntimeAllocationTest, ThousandPicturesThroughTheRuntimeAllocateNothingAfterWarmUp)
{
    camera_test::RecordingQueue queue;
    camera::setCameraRegistry(&camera::cameraRecords());
    camera::FrameHandler &handler = camera::frameHandler();
    camera::DisplayPool pool(camera::cameraRecords(), handler);
    ASSERT_EQ(pool.start(2), 0u);
    pool.install();

    struct Cam {
        std::unique_ptr<camsim::CamSim> sim;
        config::TemplateRecord tmpl;
        media::OffscreenSink sink;
        std::shared_ptr<platform::Thread> thread;
    };
    // Full size, scaled, and MPEG-4 through its scaler.
    struct Case {
        camsim::Video video;
        uint32_t width, height;
        int sinkWidth, sinkHeight;
    };
    const Case cases[] = {{camsim::Video::Jpeg, 320, 240, 0, 0},
                          {camsim::Video::Jpeg, 640, 480, 320, 240},
                          {camsim::Video::Jpeg, 1280, 720, 480, 360},
                          {camsim::Video::Mpeg4, 640, 480, 320, 240}};
    std::vector<std::unique_ptr<Cam>> cams;
    for (const Case &k : cases) {
        const camsim::Video video = k.video;
        auto c = std::make_unique<Cam>();
        c->sink.setWantedSize(k.sinkWidth, k.sinkHeight);
        camsim::Options options;
        options.width = k.width;
        options.height = k.height;
        // Paced by the camera: one sending as fast as it can would be drained at full speed
        // (a live view never pauses on a camera with more waiting) and starve the others.
        options.fps = 30;
        options.quality = 60;
        options.video = video;
        if (video == camsim::Video::Mpeg4)
            options.mode = camsim::Mode::Form301; // the stream form that carries MPEG-4
        c->sim = std::make_unique<camsim::CamSim>(options);
        ASSERT_EQ(c->sim->start(), 0u);
        const uint32_t w = static_cast<uint32_t>(cams.size()) + 1;
        camsim::TemplateSettings settings;
        settings.name = "Cam" + std::to_string(w);
        settings.driver = WH2_JPGFEED_PATH;
        settings.fps = "30";
        for (const auto &[name, value] : camsim::jpgfeedTemplate(*c->sim, settings))
            c->tmpl.items.push_back(config::TemplateItem{name, value});
        camera::CameraRecord &r = *camera::cameraRecords().record(w);
        r.groupName = "Alloc";
        r.cameraName = "Cam" + std::to_string(w);
        r.templateRecord = &c->tmpl;
        ASSERT_EQ(camera::LoadDriver(camera::kLoadDriver, r.driver, &c->tmpl), 0u);
        r.prepareRun();
        handler.attachSink(w, &c->sink);
        uint32_t rc = 0;
        c->thread = camera::startCameraThread(r, false, &rc);
        ASSERT_NE(c->thread, nullptr) << rc;
        cams.push_back(std::move(c));
    }

    // Warm-up: connections, buffers, decoders and both surfaces of every sink.
    for (auto &c : cams)
        ASSERT_TRUE(c->sink.waitForCount(30, std::chrono::seconds(30)))
            << c->tmpl.items[0].value << ": " << testing::PrintToString(queue.takeLogLines());
    uint64_t before = 0;
    for (auto &c : cams)
        before += c->sink.presentedCount();
    g_counting = true;
    uint64_t shown = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown < 1000 && std::chrono::steady_clock::now() < until) {
        cams[0]->sink.waitForCount(cams[0]->sink.presentedCount() + 50, std::chrono::milliseconds(200));
        shown = 0;
        for (auto &c : cams)
            shown += c->sink.presentedCount();
        shown -= before;
    }
    g_counting = false;
    EXPECT_GE(shown, 1000u);
    for (auto &c : cams)
        EXPECT_GE(c->sink.presentedCount(), 100u) << c->tmpl.items[0].value; // every camera took part
    EXPECT_EQ(g_runtimeAllocations.load(), 0u) << "over " << shown << " pictures";

    for (uint32_t w = 1; w <= cams.size(); ++w) {
        camera::CameraRecord &r = *camera::cameraRecords().record(w);
        r.stopFlag = camera::kStopRequested;
        for (camera::RingBuffer &b : r.ring)
            b.semaphore.release();
    }
    for (uint32_t w = 1; w <= cams.size(); ++w) {
        EXPECT_EQ(cams[w - 1]->thread->wait(10000), 0u);
        handler.attachSink(w, nullptr);
        handler.releaseCamera(w);
        camera::CameraRecord &r = *camera::cameraRecords().record(w);
        camera::LoadDriver(camera::kUnloadDriver, r.driver, &cams[w - 1]->tmpl);
        r.templateRecord = nullptr;
    }
    pool.uninstall();
    pool.stop();
    EXPECT_EQ(pool.waitStopped(10000), 0u);
    camera::setCameraRegistry(nullptr);
}

} // namespace
