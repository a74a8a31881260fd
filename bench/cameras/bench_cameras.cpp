// N cameras at 15 pictures a second from the camera simulator, through the jpgfeed driver,
// the camera threads, the display pool and the frame handler into offscreen sinks, headless.
// Prints the process CPU time per displayed frame and the capture-to-decoded latency.
//
//   wh2-bench-cameras [cameras=4] [seconds=10] [width=640] [height=480] [pool=0] [sink=320x240]
//
// Run by hand on a quiet machine; the numbers are for comparing builds, not for tests.
#include "camera/camera_record.h"
#include "camera/camera_thread.h"
#include "camera/display_pool.h"
#include "camera/driver_loader.h"
#include "camera/frame_handler.h"
#include "camera/host_services.h"
#include "config/templates.h"
#include "media/video_sink.h"
#include "platform/fault_guard.h"
#include "platform/main_queue.h"
#include "platform/system_info.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main queue of a headless run: log lines are printed, everything else is dropped.
class PrintingQueue final : public platform::MainQueue {
public:
    bool post(platform::Message message) override
    {
        // Only error-log messages with a text block are printed. Every post reports success, so
        // senders never see a failure.
        if (message.id == platform::msg::kErrorLog && message.block)
            std::fprintf(stderr, "log: %s\n", message.block.get());
        return true;
    }
    void startTimer(uint32_t, uint32_t) override {}
    void stopTimer(uint32_t) override {}
    void quit(int) override {}
    bool isMainThread() const override { return false; }
};

// Capture-to-presented latency of every picture, in microseconds.
class LatencyHooks final : public camera::FrameHandlerHooks {
public:
    void timeTextChanged(uint32_t, const std::string &) override {}
    void framePresented(uint32_t, uint64_t captureTime) override
    {
        // The difference is divided by 10 to give microseconds. Signed arithmetic makes a capture
        // time later than now a negative sample instead of a huge one.
        const uint64_t now = camera::frameClock().next(0);
        const int64_t us = (static_cast<int64_t>(now) - static_cast<int64_t>(captureTime)) / 10;
        std::lock_guard lock(m_mutex);
        // Pictures outside the measured window are not kept.
        if (m_recording)
            m_samples.push_back(us);
    }
    void record(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_recording = on;
    }
    std::vector<int64_t> samples()
    {
        std::lock_guard lock(m_mutex);
        // A copy is returned under the lock, so the caller can sort it while frames still arrive.
        return m_samples;
    }

private:
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<int64_t> m_samples;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are summed; their microsecond parts are added before converting to
    // seconds.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the threads whose name starts with prefix (from /proc/self/task).
double threadCpuSeconds(const std::string &prefix)
{
    double total = 0;
    // Clock ticks per second, the unit of the utime and stime fields in a task's stat file.
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // The match is on a prefix because thread names in comm are short and may be cut.
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        // The thread name sits in parentheses and may itself hold spaces or ')', so the last ')'
        // marks where the numbered fields resume.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // Skipping ") " leaves field 3 first, which is why counting starts at 3 and utime and
        // stime are fields 14 and 15.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / ticks;
    }
    return total;
}

int argOr(int argc, char **argv, int index, int fallback)
{
    // atoi gives 0 for text that is not a number, so for example pool=abc asks for pool 0.
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "Usage: wh2-bench-cameras [cameras=4] [seconds=10] [width=640] [height=480] [pool=0] [sink=320x240]\n"
            "N simulated cameras at 15 pictures a second through jpgfeed, the camera threads, the display\n"
            "pool and the frame handler into offscreen sinks: CPU per displayed frame, capture-to-decoded\n"
            "latency, and whether every picture was shown in time.\n");
        return 0;
    }
    // The camera count is held to 1 to kCameraCount, and the run lasts at least one second.
    const int cameras = std::clamp(argOr(argc, argv, 1, 4), 1, static_cast<int>(camera::kCameraCount));
    const int seconds = std::max(1, argOr(argc, argv, 2, 10));
    const int width = argOr(argc, argv, 3, 640);
    const int height = argOr(argc, argv, 4, 480);
    const int poolRequest = argOr(argc, argv, 5, 0);
    int sinkWidth = 320, sinkHeight = 240;
    if (argc > 6 && std::sscanf(argv[6], "%dx%d", &sinkWidth, &sinkHeight) != 2)
        sinkWidth = sinkHeight = 0;

    platform::installFaultHandlers();
    PrintingQueue queue;
    platform::setMainQueue(&queue);
    camera::setCameraRegistry(&camera::cameraRecords());
    LatencyHooks hooks;
    camera::FrameHandler &handler = camera::frameHandler();
    handler.setHooks(&hooks);

    platform::CoreCount cores;
    platform::CountCores(cores);
    camera::DisplayPool pool(camera::cameraRecords(), handler);
    // The pool size comes from the requested value and the physical core count.
    const uint32_t poolSize = camera::displayPoolSize(poolRequest, cores.physical);
    if (pool.start(poolSize) != 0) {
        std::fprintf(stderr, "display pool did not start\n");
        return 1;
    }
    pool.install();

    struct Cam {
        std::unique_ptr<camsim::CamSim> sim;
        config::TemplateRecord tmpl;
        std::unique_ptr<media::OffscreenSink> sink;
        std::shared_ptr<platform::Thread> thread;
    };
    // The vector is sized once and never grows, so &c.tmpl stored in the camera record stays
    // valid.
    std::vector<Cam> cams(cameras);
    for (int i = 0; i < cameras; ++i) {
        Cam &c = cams[i];
        camsim::Options options;
        options.width = width;
        options.height = height;
        options.fps = 15;
        options.quality = 80;
        c.sim = std::make_unique<camsim::CamSim>(options);
        if (c.sim->start() != 0) {
            std::fprintf(stderr, "camera simulator %d did not start\n", i + 1);
            return 1;
        }
        camsim::TemplateSettings settings;
        settings.name = "Cam" + std::to_string(i + 1);
        settings.driver = WH2_JPGFEED_PATH;
        for (const auto &[name, value] : camsim::jpgfeedTemplate(*c.sim, settings))
            c.tmpl.items.push_back(config::TemplateItem{name, value});
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        r.groupName = "Bench";
        r.cameraName = "Cam" + std::to_string(i + 1);
        r.templateRecord = &c.tmpl;
        // The driver is loaded into the record before prepareRun and the thread start, which
        // depend on it.
        if (camera::LoadDriver(camera::kLoadDriver, r.driver, &c.tmpl) != 0) {
            std::fprintf(stderr, "driver %s did not load\n", WH2_JPGFEED_PATH);
            return 1;
        }
        r.prepareRun();
        c.sink = std::make_unique<media::OffscreenSink>(sinkWidth, sinkHeight);
        // The sink is attached before the thread starts, so the first pictures already have
        // somewhere to go.
        handler.attachSink(i + 1, c.sink.get());
        uint32_t rc = 0;
        c.thread = camera::startCameraThread(r, false, &rc);
        if (!c.thread) {
            std::fprintf(stderr, "camera thread %d did not start (rc= %u)\n", i + 1, rc);
            return 1;
        }
    }

    // Warm up for a second, then measure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Pictures shown during the warm-up are counted here and subtracted afterwards.
    uint64_t shownBefore = 0;
    for (auto &c : cams)
        shownBefore += c.sink->presentedCount();
    // Latency recording starts right before the CPU and wall-clock snapshots, so all figures cover
    // the same window.
    hooks.record(true);
    const double cpuBefore = cpuSeconds();
    const double displayBefore = threadCpuSeconds("wh2-display");
    const double cameraBefore = threadCpuSeconds("camera");
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpuBefore;
    const double displayCpu = threadCpuSeconds("wh2-display") - displayBefore;
    const double cameraCpu = threadCpuSeconds("camera") - cameraBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    hooks.record(false);
    uint64_t shown = 0;
    uint32_t dropped = 0;
    for (int i = 0; i < cameras; ++i) {
        shown += cams[i].sink->presentedCount();
        dropped += camera::cameraRecords().record(i + 1)->droppedFrames.load();
    }
    shown -= shownBefore;

    for (int i = 0; i < cameras; ++i) {
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        // After the stop flag is set, every ring buffer's semaphore is released, so a thread
        // blocked waiting for a buffer wakes and sees the flag.
        r.stopFlag = camera::kStopRequested;
        for (camera::RingBuffer &b : r.ring)
            b.semaphore.release();
    }
    for (int i = 0; i < cameras; ++i) {
        // Each thread gets up to 10000 ms. Its sink is detached and the camera released before its
        // driver is unloaded.
        cams[i].thread->wait(10000);
        handler.attachSink(i + 1, nullptr);
        handler.releaseCamera(i + 1);
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        camera::LoadDriver(camera::kUnloadDriver, r.driver, &cams[i].tmpl);
    }
    // The pool is uninstalled before it is stopped, then given up to 3000 ms to finish.
    pool.uninstall();
    pool.stop();
    pool.waitStopped(3000);
    // The hooks are local and the handler is not, so they are detached before main returns.
    handler.setHooks(nullptr);

    std::vector<int64_t> latency = hooks.samples();
    std::sort(latency.begin(), latency.end());
    auto percentile = [&](double p) -> double {
        if (latency.empty())
            return 0;
        // Nearest rank with rounding: with 101 samples, p 0.9 picks index 90 and p 1.0 the last
        // one. Dividing by 1000 gives milliseconds.
        const size_t at = std::min(latency.size() - 1, static_cast<size_t>(p * (latency.size() - 1) + 0.5));
        return latency[at] / 1000.0;
    };
    std::printf("cameras %d x 15 fps, %dx%d, sink %dx%d, pool %u threads, %.1f s\n", cameras, width, height, sinkWidth,
                sinkHeight, poolSize, wall);
    std::printf("displayed %llu frames (%.1f/s), dropped %u\n", static_cast<unsigned long long>(shown), shown / wall,
                dropped);
    // The process total includes the in-process simulators' encoding; the camera and display
    // threads' share is what the program itself spends.
    const double own = displayCpu + cameraCpu;
    std::printf("cpu per displayed frame: %.3f ms (camera threads %.3f ms, display pool %.3f ms); "
                "process incl. simulators %.3f ms (%.0f%% of one core)\n",
                shown ? own * 1000.0 / shown : 0.0, shown ? cameraCpu * 1000.0 / shown : 0.0,
                shown ? displayCpu * 1000.0 / shown : 0.0, shown ? cpu * 1000.0 / shown : 0.0, cpu / wall * 100.0);
    std::printf("capture->decoded latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", percentile(0.5),
                percentile(0.9), percentile(0.99), percentile(1.0));
    // What the runtime must manage: every picture shown (none dropped, none late by a whole
    // frame interval) on the camera and display threads' share of the machine.
    const double expected = 15.0 * cameras * wall;
    // One frame interval at 15 per second is about 66.7 ms, the limit for the p99 latency.
    const double interval = 1000.0 / 15.0;
    std::printf("targets: all pictures shown (%llu of %.0f, %u dropped): %s; p99 latency below one frame interval "
                "(%.1f ms): %s; runtime CPU %.2f cores\n",
                static_cast<unsigned long long>(shown), expected, dropped,
                dropped == 0 && shown >= expected * 0.98 ? "MET" : "NOT MET", interval,
                percentile(0.99) < interval ? "MET" : "NOT MET", own / wall);
    // The queue is a local, so it is unregistered before it goes out of scope.
    platform::setMainQueue(nullptr);
    return 0;
}
