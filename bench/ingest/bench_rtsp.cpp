// RTSP cameras benchmark: H.264 cameras through rtspfeed.so, the camera threads, the display
// pool and the frame handler into offscreen sinks, headless, against the ffmpeg program
// decoding the same streams.
//
//   wh2-bench-rtsp [--seconds S] [--quick] [--only 1|9|25|max] [--ffmpeg PROGRAM]
//
// The simulated cameras (1920x1080 main streams with 640x360 sub-streams, 15 pictures a second,
// a key picture every two seconds, sensor noise in the pictures as a real camera has it, so the
// bit rates and the decoding work are a real camera's) run in a child process forked before any other thread
// exists, so their encoding is not counted. Our side is the program's real path: the driver
// loader brings rtspfeed.so in from a data folder's cameras folder, one camera thread per camera
// (Tell / GetFrame, the ring, the waking of the display pool), rtspfeed's reading threads
// (libavformat's RTSP client), the display pool decoding with libavcodec and converting with
// libswscale into each CamWin's sink at the size it asks for.
//
// Scenarios:
//   1, 9, 25  cameras on their sub-streams in Medium tiles (480x360: a 640x360 picture covers it)
//   max       one camera's main stream maximised (a 1920x1080 sink)
// In the tile scenarios each camera's template names the sub-stream as its stream (what a
// CamWin smaller than Large asks the driver for; the switch itself is the desktop's).
//
// Figures:
//   cpu/frame  the whole process's CPU (RUSAGE_SELF) over the measured seconds, divided by the
//              pictures presented: everything the program spends, threads of libav* included
//   ffmpeg     "ffmpeg -threads 1 -rtsp_transport tcp -i URL -f null -" on one stream of the
//              same kind over the same warm-up and measured seconds: the run time of its threads
//              between its progress reports after the warm-up, over the frames decoded between
//              them (start-up and stream probing are not counted, as they are not for us). It
//              demuxes and decodes; it converts nothing, where we convert every picture to 32-bit
//              RGB at the sink's size. For information the same run with "-vf scale=...,format=bgra"
//              (our conversion as ffmpeg's filters do it) is printed beside it, without a target.
//   latency    capture (the driver's FrameTime stamp as a unit arrives) to presented, plus one
//              frame interval: libavformat's parser hands a unit over only when the next one
//              begins, so a unit is that much older than its stamp.
// Targets: cpu/frame within 1.1x ffmpeg's; 25 cameras within 0.75 of a core, none dropped;
// the maximised 1920x1080 stream within 0.15 of a core; latency p99 below 150 ms.
#include "camera/camdrv.h"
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
#include "platform/paths.h"
#include "platform/system_info.h"
#include "tools/camsim/rtsp_server.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kHelp = R"(Usage: wh2-bench-rtsp [options]
H.264 cameras over RTSP through rtspfeed, the camera threads, the display pool and the frame
handler into offscreen sinks: CPU per presented picture against ffmpeg decoding the same
streams, cores used, dropped pictures, capture-to-presented latency.

  --seconds S       seconds measured per scenario (after 3 s of warm-up)   [20]
  --quick           --seconds 5
  --only X          one scenario: 1, 9, 25 (cameras on sub-streams in Medium tiles) or max
  --ffmpeg PROGRAM  the ffmpeg program                                     [ffmpeg]
  --help            this text
)";

constexpr double kFps = 15;
constexpr uint32_t kCameras = 25;
constexpr double kRatioTarget = 1.1;
constexpr double kTilesCoreTarget = 0.75;
constexpr double kMaxCoreTarget = 0.15;
constexpr double kLatencyTargetMs = 150;
constexpr int kWarmUpSeconds = 3;
// Sensor noise in the simulated pictures, so the streams carry what real cameras' do (about
// 0.7 Mbit/s for a 640x360 sub-stream, 5 Mbit/s for 1920x1080) and cost what they cost to decode.
constexpr uint32_t kNoise = 8;

double cpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// CPU seconds of the live threads whose name starts with prefix (from /proc/self/task).
double threadCpu(const std::string &prefix)
{
    double total = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / static_cast<double>(ticks);
    }
    return total;
}

struct ThreadShares {
    double camera = 0, readers = 0, display = 0;
    static ThreadShares now() { return {threadCpu("camera"), threadCpu("rtsp-"), threadCpu("wh2-display")}; }
};

// Log lines are printed; everything else the runtime posts is dropped.
class PrintingQueue final : public platform::MainQueue {
public:
    bool post(platform::Message message) override
    {
        if (message.id == platform::msg::kErrorLog && message.block)
            std::fprintf(stderr, "log: %s\n", message.block.get());
        return true;
    }
    void startTimer(uint32_t, uint32_t) override {}
    void stopTimer(uint32_t) override {}
    void quit(int) override {}
    bool isMainThread() const override { return false; }
};

class LatencyHooks final : public camera::FrameHandlerHooks {
public:
    void timeTextChanged(uint32_t, const std::string &) override {}
    void framePresented(uint32_t, uint64_t captureTime) override
    {
        const uint64_t now = camera::frameClock().next(0);
        const int64_t us = (static_cast<int64_t>(now) - static_cast<int64_t>(captureTime)) / 10;
        std::lock_guard lock(m_mutex);
        if (m_recording)
            m_samples.push_back(us);
    }
    void record(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_recording = on;
        if (on)
            m_samples.clear();
    }
    std::vector<int64_t> samples()
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<int64_t> m_samples;
};

// ---- the simulator process ----------------------------------------------------------------

class SimulatorProcess {
public:
    ~SimulatorProcess() { stop(); }

    bool start(uint32_t count)
    {
        int portsPipe[2], controlPipe[2];
        if (pipe2(portsPipe, O_CLOEXEC) != 0)
            return false;
        if (pipe2(controlPipe, O_CLOEXEC) != 0) {
            close(portsPipe[0]);
            close(portsPipe[1]);
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(portsPipe[0]);
            close(controlPipe[1]);
            serve(count, portsPipe[1], controlPipe[0]);
        }
        close(portsPipe[1]);
        close(controlPipe[0]);
        m_control = controlPipe[1];
        m_ports.assign(count, 0);
        const size_t want = count * sizeof(uint16_t);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = read(portsPipe[0], reinterpret_cast<char *>(m_ports.data()) + got, want - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(portsPipe[0]);
        return got == want;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        close(m_control);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    const std::vector<uint16_t> &ports() const { return m_ports; }

private:
    [[noreturn]] static void serve(uint32_t count, int portsOut, int controlIn)
    {
        av_log_set_level(AV_LOG_ERROR);
        std::vector<std::unique_ptr<camsim::RtspSim>> cams;
        std::vector<uint16_t> ports;
        for (uint32_t i = 0; i < count; ++i) {
            camsim::RtspOptions o;
            o.width = 1920;
            o.height = 1080;
            o.subStream = true;
            o.subWidth = 640;
            o.subHeight = 360;
            o.fps = kFps;
            o.gop = 30;
            o.quality = 26;
            o.noise = kNoise;
            cams.push_back(std::make_unique<camsim::RtspSim>(o));
            if (cams.back()->start() != 0) {
                std::fprintf(stderr, "simulator: camera %u did not start\n", i + 1);
                _exit(2);
            }
            ports.push_back(cams.back()->port());
        }
        if (write(portsOut, ports.data(), ports.size() * sizeof(uint16_t)) !=
            static_cast<ssize_t>(ports.size() * sizeof(uint16_t)))
            _exit(2);
        close(portsOut);
        char byte;
        while (read(controlIn, &byte, 1) > 0) {}
        for (auto &cam : cams)
            cam->stop();
        _exit(0);
    }

    pid_t m_pid = -1;
    int m_control = -1;
    std::vector<uint16_t> m_ports;
};

// ---- ffmpeg --------------------------------------------------------------------------------

// CPU seconds the live threads of process pid have run (the first field of each thread's
// schedstat, in nanoseconds: finer than the clock ticks of /proc/<pid>/stat); < 0 when gone.
double processRunTime(pid_t pid)
{
    double total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (schedstat >> ns)
            total += static_cast<double>(ns) / 1e9;
    }
    return error ? -1 : total;
}

// ffmpeg's CPU per frame on a stream in its steady state, as ours is measured: one
// "ffmpeg -progress pipe:1 ... -f null -" run over the warm-up and the measured seconds; at each
// progress report (every half second) its threads' run time and the frames decoded so far are
// noted, and the figure is the run time between the first report after the warm-up and the
// last one over the frames between them. Start-up, stream probing and the first key frame's
// wait are so left out of it, as they are of ours. Negative when it failed.
// filter (optional): a -vf chain, for the figure of ffmpeg doing our conversion as well.
double ffmpegPerFrame(const std::string &program, const std::string &url, int seconds, const std::string &filter = {})
{
    const std::string count = std::to_string(static_cast<uint64_t>(kFps * (kWarmUpSeconds + seconds)));
    std::vector<std::string> args = {
        program,         "-nostdin", "-hide_banner", "-loglevel", "error",           "-nostats", "-progress", "pipe:1",
        "-stats_period", "0.5",      "-threads",     "1",         "-rtsp_transport", "tcp",      "-i",        url,
        "-frames:v",     count};
    if (!filter.empty()) {
        args.push_back("-filter_threads");
        args.push_back("1");
        args.push_back("-vf");
        args.push_back(filter);
    }
    for (const char *tail : {"-f", "null", "-"})
        args.push_back(tail);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return -1;
    }
    struct Report {
        double at;   // seconds since the start
        double cpu;  // run time of its threads, seconds
        long frames; // decoded so far
    };
    std::vector<Report> reports;
    const auto started = std::chrono::steady_clock::now();
    FILE *progress = ::fdopen(out[0], "r");
    char line[256];
    long frames = -1;
    while (progress && std::fgets(line, sizeof line, progress)) {
        if (std::strncmp(line, "frame=", 6) == 0)
            frames = std::strtol(line + 6, nullptr, 10);
        if (std::strncmp(line, "progress=", 9) != 0 || frames < 0)
            continue;
        const double cpu = processRunTime(pid);
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (cpu >= 0)
            reports.push_back({at, cpu, frames});
    }
    if (progress)
        std::fclose(progress);
    else
        ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg on %s: status 0x%x\n", url.c_str(), status);
        return -1;
    }
    // The first report after the warm-up, and the last one taken while ffmpeg was still running
    // (its final report may come after its threads have gone).
    const auto first = std::find_if(reports.begin(), reports.end(),
                                    [](const Report &r) { return r.at >= kWarmUpSeconds && r.frames > 0; });
    if (first == reports.end())
        return -1;
    const Report *last = nullptr;
    for (auto r = first + 1; r != reports.end(); ++r)
        if (r->cpu >= first->cpu && r->frames > first->frames)
            last = &*r;
    if (!last)
        return -1;
    return (last->cpu - first->cpu) / static_cast<double>(last->frames - first->frames);
}

// ---- our side ------------------------------------------------------------------------------

struct Scenario {
    const char *name;
    uint32_t cameras;
    bool mainStream;
    int sinkWidth, sinkHeight;
};

struct Figures {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    uint64_t presented = 0;
    uint64_t received = 0;
    uint32_t dropped = 0;
    std::vector<int64_t> latency; // microseconds, sorted
    ThreadShares shares;          // CPU seconds of the camera threads, the readers, the display pool
};

config::TemplateRecord cameraTemplate(uint16_t port, bool mainStream)
{
    const std::pair<const char *, std::string> items[] = {
        {"Camera name", "Bench"},
        {"Camera driver", "rtspfeed.dll"},
        {"Camera IP addr", "127.0.0.1"},
        {"Port", std::to_string(port)},
        {"User name", ""},
        {"Password", ""},
        {"startup command", mainStream ? "/main" : "/sub"},
        {"Record folder", ""},
        {"Special", ""},
    };
    config::TemplateRecord record;
    for (const auto &[name, value] : items)
        record.items.push_back(config::TemplateItem{name, value});
    return record;
}

Figures runScenario(const Scenario &s, const std::vector<uint16_t> &ports, int seconds, LatencyHooks &hooks)
{
    Figures f;
    camera::FrameHandler &handler = camera::frameHandler();
    struct Cam {
        config::TemplateRecord tmpl;
        std::unique_ptr<media::OffscreenSink> sink;
        std::shared_ptr<platform::Thread> thread;
    };
    std::vector<Cam> cams(s.cameras);
    for (uint32_t i = 0; i < s.cameras; ++i) {
        Cam &c = cams[i];
        c.tmpl = cameraTemplate(ports[i], s.mainStream);
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        r.camWin = i + 1;
        r.groupName = "Bench";
        r.cameraName = "Cam" + std::to_string(i + 1);
        r.templateRecord = &c.tmpl;
        if (const uint32_t rc = camera::LoadDriver(camera::kLoadDriver, r.driver, &c.tmpl); rc != 0) {
            std::fprintf(stderr, "the driver did not load (rc= %u)\n", rc);
            return f;
        }
        r.prepareRun();
        r.stopFlag = camera::kStopRun;
        c.sink = std::make_unique<media::OffscreenSink>(s.sinkWidth, s.sinkHeight);
        handler.attachSink(i + 1, c.sink.get());
        uint32_t rc = 0;
        c.thread = camera::startCameraThread(r, false, &rc);
        if (!c.thread) {
            std::fprintf(stderr, "camera thread %u did not start (rc= %u)\n", i + 1, rc);
            return f;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));

    uint64_t presentedBefore = 0, receivedBefore = 0;
    uint32_t droppedBefore = 0;
    for (uint32_t i = 0; i < s.cameras; ++i) {
        presentedBefore += cams[i].sink->presentedCount();
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        receivedBefore += r.stats.framesReceived.load();
        droppedBefore += r.droppedFrames.load();
    }
    hooks.record(true);
    const ThreadShares sharesBefore = ThreadShares::now();
    const double cpuBefore = processCpu();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    f.cpu = processCpu() - cpuBefore;
    const ThreadShares sharesAfter = ThreadShares::now();
    f.shares = {sharesAfter.camera - sharesBefore.camera, sharesAfter.readers - sharesBefore.readers,
                sharesAfter.display - sharesBefore.display};
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    hooks.record(false);
    for (uint32_t i = 0; i < s.cameras; ++i) {
        f.presented += cams[i].sink->presentedCount();
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        f.received += r.stats.framesReceived.load();
        f.dropped += r.droppedFrames.load();
    }
    f.presented -= presentedBefore;
    f.received -= receivedBefore;
    f.dropped -= droppedBefore;
    f.latency = hooks.samples();
    std::sort(f.latency.begin(), f.latency.end());

    for (uint32_t i = 0; i < s.cameras; ++i) {
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        r.stopFlag = camera::kStopRequested;
        for (camera::RingBuffer &b : r.ring)
            b.semaphore.release();
    }
    for (uint32_t i = 0; i < s.cameras; ++i) {
        cams[i].thread->wait(10000);
        handler.attachSink(i + 1, nullptr);
        handler.releaseCamera(i + 1);
        camera::CameraRecord &r = *camera::cameraRecords().record(i + 1);
        camera::LoadDriver(camera::kUnloadDriver, r.driver, &cams[i].tmpl);
        r.templateRecord = nullptr;
    }
    f.ok = f.presented > 0;
    return f;
}

double percentileMs(const std::vector<int64_t> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t at =
        std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
    return static_cast<double>(sorted[at]) / 1000.0;
}

const char *verdict(bool met)
{
    return met ? "MET" : "NOT MET";
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 20;
    std::string only;
    std::string ffmpeg = "ffmpeg";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--quick") {
            seconds = 5;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--ffmpeg" && i + 1 < argc) {
            ffmpeg = argv[++i];
        } else {
            std::fputs(kHelp, stderr);
            return 2;
        }
    }

    // The simulators first, while this process has no other thread.
    SimulatorProcess simulators;
    if (!simulators.start(kCameras)) {
        std::fprintf(stderr, "the simulated cameras did not start\n");
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);

    // A data folder of our own with the driver in its cameras folder, as the program has it.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wh2-bench-rtsp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "cameras");
    std::filesystem::copy_file(WH2_RTSPFEED_PATH, folder / "cameras" / "rtspfeed.so",
                               std::filesystem::copy_options::overwrite_existing);
    platform::setDataFolder(folder.string());

    platform::installFaultHandlers();
    PrintingQueue queue;
    platform::setMainQueue(&queue);
    camera::setCameraRegistry(&camera::cameraRecords());
    LatencyHooks hooks;
    camera::frameHandler().setHooks(&hooks);
    platform::CoreCount cores;
    platform::CountCores(cores);
    camera::DisplayPool pool(camera::cameraRecords(), camera::frameHandler());
    const uint32_t poolSize = camera::displayPoolSize(0, cores.physical);
    if (pool.start(poolSize) != 0) {
        std::fprintf(stderr, "display pool did not start\n");
        return 1;
    }
    pool.install();

    const Scenario scenarios[] = {
        {"1", 1, false, 480, 360},
        {"9", 9, false, 480, 360},
        {"25", 25, false, 480, 360},
        {"max", 1, true, 1920, 1080},
    };
    const auto &ports = simulators.ports();
    double ffmpegSub = -2, ffmpegMain = -2, convertingSub = -2, convertingMain = -2;
    bool allMet = true;
    std::printf("RTSP cameras: 1920x1080 main streams with 640x360 sub-streams, %.0f fps; display pool %u threads; "
                "%d s measured per scenario\n",
                kFps, poolSize, seconds);
    for (const Scenario &s : scenarios) {
        if (!only.empty() && only != s.name)
            continue;
        double &reference = s.mainStream ? ffmpegMain : ffmpegSub;
        double &converting = s.mainStream ? convertingMain : convertingSub;
        if (reference == -2)
            reference = ffmpegPerFrame(
                ffmpeg, "rtsp://127.0.0.1:" + std::to_string(ports[0]) + (s.mainStream ? "/main" : "/sub"), seconds);
        // For information: ffmpeg doing our conversion too, to 32-bit RGB at the size we draw
        // (a 16:9 picture in the sink: 480x270 in a Medium tile, 1920x1080 maximised).
        if (converting == -2)
            converting = ffmpegPerFrame(
                ffmpeg, "rtsp://127.0.0.1:" + std::to_string(ports[0]) + (s.mainStream ? "/main" : "/sub"), seconds,
                s.mainStream ? std::string("format=bgra")
                             : "scale=" + std::to_string(s.sinkWidth) + ":" + std::to_string(s.sinkWidth * 9 / 16) +
                                   ":flags=fast_bilinear,format=bgra");
        const Figures f = runScenario(s, ports, seconds, hooks);
        if (!f.ok) {
            std::printf("[%s] no picture was presented\n", s.name);
            allMet = false;
            continue;
        }
        const double expected = kFps * s.cameras * f.wall;
        const double perFrame = f.cpu / static_cast<double>(f.presented);
        const double cores = f.cpu / f.wall;
        const double interval = 1000.0 / kFps;
        const double p50 = percentileMs(f.latency, 0.5) + interval;
        const double p99 = percentileMs(f.latency, 0.99) + interval;
        std::printf("[%s] %u camera%s, %s stream%s, sinks %dx%d\n", s.name, s.cameras, s.cameras == 1 ? "" : "s",
                    s.mainStream ? "1920x1080 main" : "640x360 sub", s.cameras == 1 ? "" : "s", s.sinkWidth,
                    s.sinkHeight);
        std::printf("    presented %llu of %.0f expected (%llu received), dropped %u\n",
                    static_cast<unsigned long long>(f.presented), expected, static_cast<unsigned long long>(f.received),
                    f.dropped);
        std::printf("    process cpu %.3f ms per presented picture, %.3f cores (camera threads %.3f ms, rtspfeed "
                    "readers %.3f ms, display pool %.3f ms)\n",
                    perFrame * 1000.0, cores, f.shares.camera * 1000.0 / static_cast<double>(f.presented),
                    f.shares.readers * 1000.0 / static_cast<double>(f.presented),
                    f.shares.display * 1000.0 / static_cast<double>(f.presented));
        bool met = true;
        if (reference > 0) {
            const double ratio = perFrame / reference;
            const bool ok = ratio <= kRatioTarget;
            met = met && ok;
            std::printf("    ffmpeg (-threads 1, decode only) %.3f ms per frame; ratio %.2f (target <= %.1f): %s\n",
                        reference * 1000.0, ratio, kRatioTarget, verdict(ok));
        } else {
            std::printf("    ffmpeg could not be measured (%s)\n", ffmpeg.c_str());
            met = false;
        }
        if (converting > 0)
            std::printf("    for information: ffmpeg decoding and converting to 32-bit RGB at the drawn size as we do "
                        "%.3f ms per frame; ratio %.2f\n",
                        converting * 1000.0, perFrame / converting);
        if (s.cameras == kCameras) {
            const bool ok = cores <= kTilesCoreTarget && f.dropped == 0 && f.presented >= expected * 0.98;
            met = met && ok;
            std::printf("    25 cameras within %.2f cores, none dropped: %s\n", kTilesCoreTarget, verdict(ok));
        }
        if (s.mainStream) {
            const bool ok = cores <= kMaxCoreTarget;
            met = met && ok;
            std::printf("    maximised main stream within %.2f cores: %s\n", kMaxCoreTarget, verdict(ok));
        }
        const bool latencyOk = p99 < kLatencyTargetMs;
        met = met && latencyOk;
        std::printf("    stream-to-presented latency ms: p50 %.1f  p99 %.1f  max %.1f (one frame interval of %.1f "
                    "included); p99 below %.0f: %s\n",
                    p50, p99, percentileMs(f.latency, 1.0) + interval, interval, kLatencyTargetMs, verdict(latencyOk));
        allMet = allMet && met;
    }
    std::printf("overall: %s\n", verdict(allMet));

    pool.uninstall();
    pool.stop();
    pool.waitStopped(3000);
    camera::frameHandler().setHooks(nullptr);
    platform::setMainQueue(nullptr);
    simulators.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
