// Ingest benchmark: the CPU it costs us to take JPEG pictures off a camera's multipart stream,
// against the ffmpeg program reading the same stream.
//
//   wh2-bench-ingest [--frames N] [--rounds N] [--seconds S] [--streams N] [--quick] [--only a|b]
//                    [--ffmpeg PROGRAM]
//
// Our side is the real path of a camera thread: the driver loader brings jpgfeed.so in from a
// data folder's cameras folder and hands it the host services, then each reading thread runs
// QueryFormat, Setup and Startup and loops Tell / GetFrame as the camera thread does (Tell with
// its 4 ms wait, a pause of up to 32 ms when nothing is pending, every driver call under the
// fault guard, the driver's pause after each frame on paced streams), the picture assembled by
// the driver in place in a frame buffer the host allocated once (4 MB, as a template's
// "BUFFER=4096" sets it, so a 1080p picture never needs the restart with a bigger one). The stream read as fast as it
// comes skips the pause after each frame (it would hold the loop to the template's frame
// rate). Nothing is decoded or displayed: this is the ingest alone.
//
// ffmpeg's side: "ffmpeg -nostdin -hide_banner -loglevel error -f mpjpeg -i URL -c copy
// -frames:v N -f null -", one process per stream.
//
// The simulated cameras run in a child process of their own (forked before any reading
// thread exists), so neither side's figure includes the simulator's work.
//
// Figures are CPU seconds (user + system) per 1000 frames:
//   ours    the reading threads' own CPU (RUSAGE_THREAD) from after Startup to the last frame;
//           the whole process over the scenario (RUSAGE_SELF, set-up and threads included) is
//           printed next to it.
//   ffmpeg  (CPU of the N-frame runs - processes x CPU of a 1-frame run) / (processes x (N - 1)),
//           from wait4: start-up and stream probing are not counted, which favours ffmpeg (the
//           figure with them is printed next to it).
//
// Scenarios, one run:
//   (a) one 1280x720 stream sent as fast as it is read;  target: no more CPU per frame than ffmpeg
//       (a few short rounds, ours and ffmpeg's in turn, and the medians compared: the machine
//       may be busy with other work)
//   (b) N streams (25) of 1920x1080 paced at 15 fps;      target: at most 0.15 CPU s per 1000 frames
#include "camera/camdrv.h"
#include "camera/camera_thread.h"
#include "camera/driver_loader.h"
#include "config/templates.h"
#include "platform/fault_guard.h"
#include "platform/main_queue.h"
#include "platform/pages.h"
#include "platform/paths.h"
#include "tools/camsim/camsim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kHelp = R"(Usage: wh2-bench-ingest [options]
CPU per 1000 frames of our camera ingest (driver loader, host services, jpgfeed's Tell/GetFrame
loop) against ffmpeg reading the same simulated multipart JPEG streams.

  --frames N        (a) frames read from the 1280x720 stream by each side    [20000]
  --rounds N        (a) rounds, each side in turn; the medians are compared   [3]
  --seconds S       (b) seconds of the paced streams for each side           [20]
  --streams N       (b) paced 1920x1080 streams                              [25]
  --quick           short run: --frames 3000 --rounds 1 --seconds 3
  --only a|b        run one scenario only
  --ffmpeg PROGRAM  the ffmpeg program                                       [ffmpeg]
  --help            this text
)";

constexpr double kTargetB = 0.15;                // CPU s per 1000 frames, paced streams
constexpr uint32_t kFrameBufferBytes = 4u << 20; // as a template's "BUFFER=4096" would set
constexpr auto kNoFrameLimit = std::chrono::seconds(15);
constexpr uint32_t kInvalidFrameLimit = 11; // as the camera thread
constexpr uint32_t kSleepCapMs = 32;        // the camera thread's pause cap after an empty Tell
constexpr const char *kStreamPath = "/video.cgi";

double cpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double cpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return cpuSeconds(u);
}

double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Posts from the driver (notices, window posts, log lines) are dropped; only counted.
class DiscardQueue final : public platform::MainQueue {
public:
    bool post(platform::Message) override
    {
        m_posts.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void startTimer(uint32_t, uint32_t) override {}
    void stopTimer(uint32_t) override {}
    void quit(int) override {}
    bool isMainThread() const override { return false; }
    uint64_t posts() const { return m_posts.load(); }

private:
    std::atomic<uint64_t> m_posts{0};
};

// ---- The simulator process ----------------------------------------------------------------

// Simulated cameras served from a forked child. Fork only while this process has no other
// thread.
class SimulatorProcess {
public:
    ~SimulatorProcess() { stop(); }

    // count cameras with the same options; false when the child could not start them.
    bool start(const camsim::Options &options, uint32_t count)
    {
        int portsPipe[2];
        int controlPipe[2];
        // Close-on-exec: an ffmpeg started later must not hold the control pipe open.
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
        if (m_pid < 0) {
            for (int fd : {portsPipe[0], portsPipe[1], controlPipe[0], controlPipe[1]})
                close(fd);
            return false;
        }
        if (m_pid == 0) {
            close(portsPipe[0]);
            close(controlPipe[1]);
            serve(options, count, portsPipe[1], controlPipe[0]);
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

    // Ends the child; its CPU seconds (0 when none ran).
    double stop()
    {
        if (m_pid <= 0)
            return 0;
        close(m_control);
        int status = 0;
        rusage u{};
        wait4(m_pid, &status, 0, &u);
        m_pid = -1;
        return cpuSeconds(u);
    }

    const std::vector<uint16_t> &ports() const { return m_ports; }

private:
    [[noreturn]] static void serve(const camsim::Options &options, uint32_t count, int portsOut, int controlIn)
    {
        std::vector<std::unique_ptr<camsim::CamSim>> cams;
        std::vector<uint16_t> ports;
        for (uint32_t i = 0; i < count; ++i) {
            cams.push_back(std::make_unique<camsim::CamSim>(options));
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

// ---- Our side -------------------------------------------------------------------------------

config::TemplateRecord cameraTemplate(uint16_t port, uint32_t fps)
{
    const std::pair<const char *, std::string> items[] = {
        {"Camera driver", "jpgfeed.dll"},
        {"Camera IP addr", "127.0.0.1"},
        {"Port", std::to_string(port)},
        {"Camera name", "Bench"},
        {"Authentication", ""},
        {"User name", ""},
        {"Password", ""},
        {"setup command", ""},
        {"startup command", kStreamPath},
        {"getframe command", kStreamPath},
        {"shutdown command", ""},
        {"FPS", std::to_string(fps)},
        {"Record folder", ""},
        {"Record parameters", ""},
        {"Special", ""},
    };
    config::TemplateRecord record;
    for (const auto &[name, value] : items)
        record.items.push_back(config::TemplateItem{name, value});
    return record;
}

struct ReaderResult {
    bool ok = false;
    std::string error;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t emptyTells = 0;
    double cpu = 0; // the thread's CPU from after Startup to the last frame
};

// One camera: loaded on the main thread, run on its own reading thread.
class Reader {
public:
    Reader(uint16_t port, uint32_t fps, uint32_t camWin)
        : m_template(cameraTemplate(port, fps)), m_camWin(camWin), m_pauseAfterFrame(fps != 0)
    {
        m_loadResult = camera::LoadDriver(camera::kLoadDriver, m_driver, &m_template);
    }
    ~Reader()
    {
        if (m_driver.loaded())
            camera::LoadDriver(camera::kUnloadDriver, m_driver, nullptr);
        platform::PageRavo(reinterpret_cast<void **>(&m_frame));
        platform::PageRavo(reinterpret_cast<void **>(&m_area));
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    uint32_t loadResult() const { return m_loadResult; }
    const ReaderResult &result() const { return m_result; }

    // The camera thread's run: format, buffers, Setup, Startup, then frames until `frames`
    // were taken; Shutdown at the end.
    void run(uint64_t frames)
    {
        m_result = ReaderResult{};
        if (!prepare())
            return;
        uint32_t value = 10;
        uint32_t rc = call([&] { return m_driver.ops.Setup(0, count(), items(), &value, 0, &m_context); });
        if (rc != 0) {
            fail("Setup", rc);
            return;
        }
        value = 10;
        rc = call([&] { return m_driver.ops.Startup(0, count(), items(), &value, 0, &m_context); });
        if (rc == 0)
            stream(frames);
        else
            fail("Startup", rc);
        call([&] { return m_driver.ops.Shutdown(0, count(), items(), 0, &m_context); });
    }

private:
    template <class F>
    static uint32_t call(F &&fn)
    {
        return platform::guarded(fn);
    }

    uint32_t count() const { return static_cast<uint32_t>(m_driver.items.size()); }
    const CamdrvTemplateItem *items() const { return m_driver.items.empty() ? nullptr : m_driver.items.data(); }

    void fail(const char *what, uint32_t rc)
    {
        const auto message = camera::messageOrGeneric(m_context, m_area, m_privateTotal, "");
        m_result.error = std::string(what) + " rc=" + std::to_string(rc) +
                         (message.empty() ? "" : " (" + std::string(message) + ")");
    }

    bool prepare()
    {
        if (m_loadResult != 0 || !m_driver.loaded() || !CAMDRV_HAS(&m_driver.ops, QueryFormat) ||
            !CAMDRV_HAS(&m_driver.ops, Tell) || !CAMDRV_HAS(&m_driver.ops, GetFrame)) {
            m_result.error = "driver not loaded, rc=" + std::to_string(m_loadResult);
            return false;
        }
        CamdrvFormatDesc format{};
        format.itemCount = count();
        format.items = items();
        uint32_t value = 0;
        const uint32_t rc = call([&] { return m_driver.ops.QueryFormat(0, &value, &format); });
        if (rc != 0) {
            fail("QueryFormat", rc);
            return false;
        }
        const camera::RunSizes sizes = camera::planRunSizes(format, kFrameBufferBytes, true, false);
        if (sizes.result != 0) {
            fail("buffer sizes", sizes.result);
            return false;
        }
        m_frameSize = sizes.frameBuffer;
        m_privateTotal = sizes.privateTotal;
        if (!m_frame)
            m_frame = static_cast<uint8_t *>(platform::PageAlloc(m_frameSize));
        if (!m_area)
            m_area = static_cast<uint8_t *>(platform::PageAlloc(m_privateTotal));
        if (!m_frame || !m_area) {
            m_result.error = "no memory for the buffers";
            return false;
        }
        m_context = CamdrvDriverContext{};
        m_context.privateSize = sizes.privateBase;
        m_context.camWin = m_camWin;
        m_context.dayParts[0] = 7;
        m_context.dayParts[1] = 8;
        m_context.dayParts[2] = 17;
        m_context.dayParts[3] = 19;
        m_context.window = 0x5A00 + m_camWin;
        m_context.privateArea = m_area;
        return true;
    }

    void stream(uint64_t frames)
    {
        using Clock = std::chrono::steady_clock;
        const double cpuStart = cpuOf(RUSAGE_THREAD);
        Clock::time_point lastFrame = Clock::now();
        uint32_t invalid = 0;
        while (m_result.frames < frames) {
            uint32_t pending = 0;
            uint32_t unused = 0;
            uint32_t wait = camera::kTellWait;
            uint32_t rc = call([&] { return m_driver.ops.Tell(1, &pending, &unused, &wait, 0, 0, &m_context); });
            (void)rc; // the camera thread goes by pending alone
            if (pending == 0) {
                ++m_result.emptyTells;
                if (Clock::now() - lastFrame > kNoFrameLimit) {
                    m_result.error = "no frame for " + std::to_string(kNoFrameLimit.count()) + " s";
                    return;
                }
                if (wait != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, kSleepCapMs)));
                continue;
            }

            uint32_t capacity = m_frameSize;
            uint32_t pauseMs = camera::kDefaultPause;
            rc = call([&] {
                return m_driver.ops.GetFrame(0, m_frame, &capacity, count(), items(), &pauseMs, 0, &m_context);
            });
            if (rc != 0) {
                if (++invalid >= kInvalidFrameLimit) {
                    fail("GetFrame", rc);
                    return;
                }
                continue;
            }
            uint32_t length = 0;
            std::memcpy(&length, m_frame, sizeof length);
            if (length < 4 || length > m_frameSize - CAMDRV_FRAME_HEADER_SIZE ||
                m_frame[CAMDRV_FRAME_HEADER_SIZE] != 0xFF || m_frame[CAMDRV_FRAME_HEADER_SIZE + 1] != 0xD8) {
                m_result.error = "frame " + std::to_string(m_result.frames + 1) + " is no JPEG picture";
                return;
            }
            invalid = 0;
            ++m_result.frames;
            m_result.bytes += length;
            lastFrame = Clock::now();
            if (m_pauseAfterFrame)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<uint32_t>(pauseMs, 10, 60000)));
        }
        m_result.cpu = cpuOf(RUSAGE_THREAD) - cpuStart;
        m_result.ok = true;
    }

    config::TemplateRecord m_template;
    camera::DriverBinding m_driver;
    uint32_t m_camWin;
    bool m_pauseAfterFrame; // the camera thread's pause after a frame; not on a stream read flat out
    uint32_t m_loadResult = 0;
    CamdrvDriverContext m_context{};
    uint8_t *m_frame = nullptr;
    uint8_t *m_area = nullptr;
    uint32_t m_frameSize = 0;
    uint32_t m_privateTotal = 0;
    ReaderResult m_result;
};

struct SideFigures {
    bool ok = false;
    std::string error;
    uint64_t frames = 0;
    double cpu = 0;      // counted CPU seconds for `frames`
    double wholeCpu = 0; // ours: the whole process over the scenario; ffmpeg: the N-frame runs
    double wall = 0;
    uint64_t bytes = 0;
    uint64_t emptyTells = 0; // ours: Tell calls that found nothing pending
    double perThousand() const { return frames ? cpu * 1000.0 / static_cast<double>(frames) : 0; }
};

SideFigures runOurs(const std::vector<uint16_t> &ports, uint32_t fps, uint64_t framesEach)
{
    SideFigures figures;
    const double selfStart = cpuOf(RUSAGE_SELF);
    const double wallStart = wallSeconds();
    std::vector<std::unique_ptr<Reader>> readers;
    for (size_t i = 0; i < ports.size(); ++i) {
        readers.push_back(std::make_unique<Reader>(ports[i], fps, static_cast<uint32_t>(i + 1)));
        if (readers.back()->loadResult() != 0) {
            figures.error = "LoadDriver rc=" + std::to_string(readers.back()->loadResult());
            return figures;
        }
    }
    std::vector<std::thread> threads;
    for (auto &reader : readers)
        threads.emplace_back([&reader, framesEach] { reader->run(framesEach); });
    for (auto &thread : threads)
        thread.join();
    figures.wall = wallSeconds() - wallStart;
    figures.wholeCpu = cpuOf(RUSAGE_SELF) - selfStart;
    figures.ok = true;
    for (auto &reader : readers) {
        const ReaderResult &r = reader->result();
        if (!r.ok) {
            figures.ok = false;
            if (figures.error.empty())
                figures.error = r.error;
        }
        figures.frames += r.frames;
        figures.bytes += r.bytes;
        figures.emptyTells += r.emptyTells;
        figures.cpu += r.cpu;
    }
    return figures;
}

// ---- ffmpeg's side --------------------------------------------------------------------------

struct ChildRun {
    bool ok = false;
    double cpu = 0;
    std::string error;
};

pid_t spawnFfmpeg(const std::string &program, uint16_t port, uint64_t frames)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + kStreamPath;
    const std::string count = std::to_string(frames);
    std::vector<std::string> args = {program, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "mpjpeg", "-i",
                                     url,     "-c",       "copy",         "-frames:v", count,   "-f", "null",   "-"};
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs one ffmpeg per port, each for `frames` frames; waits at most timeoutSeconds.
std::vector<ChildRun> runFfmpeg(const std::string &program, const std::vector<uint16_t> &ports, uint64_t frames,
                                double timeoutSeconds)
{
    std::vector<ChildRun> runs(ports.size());
    std::vector<pid_t> pids(ports.size(), -1);
    for (size_t i = 0; i < ports.size(); ++i) {
        pids[i] = spawnFfmpeg(program, ports[i], frames);
        if (pids[i] < 0)
            runs[i].error = "cannot start " + program;
    }
    const double deadline = wallSeconds() + timeoutSeconds;
    size_t left = std::count_if(pids.begin(), pids.end(), [](pid_t p) { return p > 0; });
    bool killed = false;
    while (left > 0) {
        bool reaped = false;
        for (size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] <= 0)
                continue;
            int status = 0;
            rusage u{};
            const pid_t r = wait4(pids[i], &status, WNOHANG, &u);
            if (r != pids[i])
                continue;
            reaped = true;
            pids[i] = -1;
            --left;
            runs[i].cpu = cpuSeconds(u);
            if (killed)
                runs[i].error = "timed out";
            else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                runs[i].ok = true;
            else
                runs[i].error = "ffmpeg ended with status " + std::to_string(status);
        }
        if (!killed && wallSeconds() > deadline) {
            killed = true;
            for (pid_t pid : pids)
                if (pid > 0)
                    kill(pid, SIGKILL);
        }
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return runs;
}

// CPU of ffmpeg for frames each on every port, less a 1-frame run's CPU per process.
SideFigures measureFfmpeg(const std::string &program, const std::vector<uint16_t> &ports, uint64_t frames,
                          double timeoutSeconds)
{
    SideFigures figures;
    const std::vector<ChildRun> start = runFfmpeg(program, {ports.front()}, 1, 30);
    if (!start[0].ok) {
        figures.error = "1-frame run: " + start[0].error;
        return figures;
    }
    const double wallStart = wallSeconds();
    const std::vector<ChildRun> runs = runFfmpeg(program, ports, frames, timeoutSeconds);
    figures.wall = wallSeconds() - wallStart;
    figures.ok = true;
    for (const ChildRun &run : runs) {
        if (!run.ok) {
            figures.ok = false;
            if (figures.error.empty())
                figures.error = run.error;
        }
        figures.wholeCpu += run.cpu;
        figures.frames += frames - 1;
    }
    // Taken off the sum rather than per process, so that timer noise averages out.
    figures.cpu = std::max(0.0, figures.wholeCpu - start[0].cpu * static_cast<double>(runs.size()));
    return figures;
}

// ---- Report ---------------------------------------------------------------------------------

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// ffmpeg's CPU per 1000 frames with its start-up counted (processes runs of frames + 1 each).
double ffmpegWithStart(const SideFigures &f, uint32_t processes)
{
    const double frames = static_cast<double>(f.frames + processes);
    return frames > 0 ? f.wholeCpu * 1000.0 / frames : 0;
}

void printSide(const char *name, const SideFigures &f, const char *extra)
{
    if (!f.ok) {
        std::printf("    %-7s FAILED: %s\n", name, f.error.c_str());
        return;
    }
    std::printf("    %-7s %7.4f CPU s / 1000 frames  (%llu frames, %.2f s CPU counted, %.1f s wall%s)\n", name,
                f.perThousand(), static_cast<unsigned long long>(f.frames), f.cpu, f.wall, extra);
}

struct Settings {
    uint64_t framesA = 20000;
    uint32_t roundsA = 3;
    double secondsB = 20;
    uint32_t streamsB = 25;
    std::string ffmpeg = "ffmpeg";
    bool runA = true;
    bool runB = true;
};

bool parse(int argc, char **argv, Settings &s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](const char *&out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char *value = nullptr;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (arg == "--quick") {
            s.framesA = 3000;
            s.roundsA = 1;
            s.secondsB = 3;
        } else if (arg == "--frames" && next(value)) {
            s.framesA = std::strtoull(value, nullptr, 10);
        } else if (arg == "--rounds" && next(value)) {
            s.roundsA = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--seconds" && next(value)) {
            s.secondsB = std::strtod(value, nullptr);
        } else if (arg == "--streams" && next(value)) {
            s.streamsB = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--only" && next(value) && (std::strcmp(value, "a") == 0 || std::strcmp(value, "b") == 0)) {
            s.runA = value[0] == 'a';
            s.runB = value[0] == 'b';
        } else if (arg == "--ffmpeg" && next(value)) {
            s.ffmpeg = value;
        } else {
            std::fprintf(stderr, "wh2-bench-ingest: unknown or incomplete option %s\n%s", arg.c_str(), kHelp);
            return false;
        }
    }
    if (s.framesA < 2 || s.roundsA < 1 || s.roundsA > 100 || s.secondsB <= 0 || s.streamsB < 1 || s.streamsB > 25) {
        std::fprintf(stderr, "wh2-bench-ingest: --frames needs 2 or more, --rounds 1-100, --seconds more than 0, "
                             "--streams 1-25\n");
        return false;
    }
    return true;
}

// A temporary data folder whose cameras folder holds jpgfeed.so; removed at the end.
class DataFolder {
public:
    bool make()
    {
        char pattern[] = "/tmp/wh2-bench-ingest-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        m_path = pattern;
        std::error_code ec;
        std::filesystem::create_directories(m_path + "/cameras", ec);
        std::filesystem::copy_file(WH2_JPGFEED_PATH, m_path + "/cameras/jpgfeed.so",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
        platform::setDataFolder(m_path);
        return true;
    }
    ~DataFolder()
    {
        if (m_path.empty())
            return;
        platform::setDataFolder("");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};

} // namespace

// Exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;

int main(int argc, char **argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
        return kUsageError;
    platform::installFaultHandlers();
    signal(SIGPIPE, SIG_IGN);
    DiscardQueue queue;
    platform::setMainQueue(&queue);
    DataFolder folder;
    if (!folder.make()) {
        std::fprintf(stderr, "wh2-bench-ingest: cannot make a data folder with %s\n", WH2_JPGFEED_PATH);
        return 1;
    }

    bool measured = true;
    std::printf("Ingest: jpgfeed through the driver loader and host services (Tell/GetFrame as the camera "
                "thread) against\nffmpeg -f mpjpeg -c copy -f null; simulated cameras in a separate process.\n");
    std::printf("Figures are CPU seconds per 1000 frames; the machine may be shared, so they are noisy.\n\n");

    // (a) one 1280x720 stream as fast as it comes
    if (settings.runA) {
        camsim::Options options;
        options.width = 1280;
        options.height = 720;
        options.fps = 0;
        SimulatorProcess sim;
        if (!sim.start(options, 1)) {
            std::fprintf(stderr, "wh2-bench-ingest: the simulator did not start\n");
            return 1;
        }
        std::printf("(a) one 1280x720 stream, as fast as it comes, %llu frames each side, %u rounds taken in turn\n",
                    static_cast<unsigned long long>(settings.framesA), settings.roundsA);
        std::fflush(stdout);
        std::vector<double> oursRounds;
        std::vector<double> ffmpegRounds;
        for (uint32_t round = 0; round < settings.roundsA; ++round) {
            const SideFigures ours = runOurs(sim.ports(), 0, settings.framesA);
            const SideFigures ffmpeg = measureFfmpeg(settings.ffmpeg, sim.ports(), settings.framesA, 120);
            char extra[160];
            std::snprintf(extra, sizeof extra, ", %.0f fps, %.0f KB a picture",
                          ours.wall > 0 ? ours.frames / ours.wall : 0.0,
                          ours.frames ? ours.bytes / 1024.0 / ours.frames : 0.0);
            printSide("wh2", ours, extra);
            std::snprintf(extra, sizeof extra, "; a 1-frame run's CPU taken off; %.4f with it",
                          ffmpegWithStart(ffmpeg, 1));
            printSide("ffmpeg", ffmpeg, extra);
            std::fflush(stdout);
            if (!ours.ok || !ffmpeg.ok)
                break;
            oursRounds.push_back(ours.perThousand());
            ffmpegRounds.push_back(ffmpeg.perThousand());
        }
        const double simCpu = sim.stop();
        if (oursRounds.size() == settings.roundsA && median(ffmpegRounds) > 0) {
            const double ratio = median(oursRounds) / median(ffmpegRounds);
            std::printf("    median  wh2 %.4f, ffmpeg %.4f CPU s / 1000 frames; ratio wh2/ffmpeg %.3f\n",
                        median(oursRounds), median(ffmpegRounds), ratio);
            std::printf("    target: no more than ffmpeg's CPU per frame (ratio <= 1): %s\n",
                        ratio <= 1.0 ? "MET" : "NOT MET");
        } else {
            measured = false;
        }
        std::printf("    (simulator process: %.2f s CPU, not counted)\n\n", simCpu);
        std::fflush(stdout);
    }

    // (b) N streams of 1920x1080 paced at 15 fps
    if (settings.runB) {
        constexpr uint32_t kFps = 15;
        const uint64_t frames = std::max<uint64_t>(2, static_cast<uint64_t>(std::llround(settings.secondsB * kFps)));
        camsim::Options options;
        options.width = 1920;
        options.height = 1080;
        options.fps = kFps;
        SimulatorProcess sim;
        if (!sim.start(options, settings.streamsB)) {
            std::fprintf(stderr, "wh2-bench-ingest: the simulator did not start\n");
            return 1;
        }
        std::printf("(b) %u streams of 1920x1080 at %u fps, %llu frames a stream (%.0f s) each side\n",
                    settings.streamsB, kFps, static_cast<unsigned long long>(frames), settings.secondsB);
        std::fflush(stdout);
        const SideFigures ours = runOurs(sim.ports(), kFps, frames);
        const SideFigures ffmpeg = measureFfmpeg(settings.ffmpeg, sim.ports(), frames, settings.secondsB * 3 + 30);
        const double simCpu = sim.stop();
        char extra[160];
        std::snprintf(extra, sizeof extra, ", %u threads, %.2f empty Tells a frame; whole process %.4f with set-up",
                      settings.streamsB, ours.frames ? static_cast<double>(ours.emptyTells) / ours.frames : 0.0,
                      ours.frames ? ours.wholeCpu * 1000.0 / ours.frames : 0.0);
        printSide("wh2", ours, extra);
        std::snprintf(extra, sizeof extra, ", %u processes; a 1-frame run's CPU taken off each; %.4f per 1000 with it",
                      settings.streamsB, ffmpegWithStart(ffmpeg, settings.streamsB));
        printSide("ffmpeg", ffmpeg, extra);
        if (ours.ok) {
            std::printf("    target: wh2 at most %.2f CPU s / 1000 frames: %s\n", kTargetB,
                        ours.perThousand() <= kTargetB ? "MET" : "NOT MET");
            if (ffmpeg.ok && ffmpeg.perThousand() > 0)
                std::printf("    ratio wh2/ffmpeg %.3f\n", ours.perThousand() / ffmpeg.perThousand());
        }
        if (!ours.ok || !ffmpeg.ok)
            measured = false;
        std::printf("    (simulator process: %.2f s CPU, not counted)\n", simCpu);
    }
    std::printf("\ndriver posts dropped: %llu\n", static_cast<unsigned long long>(queue.posts()));
    platform::setMainQueue(nullptr);
    return measured ? 0 : 1;
}
