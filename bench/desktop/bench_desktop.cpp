// N simulated cameras through the whole program with real CamWins on a real X server: the
// program (tpwh2's own start-up, camera runtime, display pool and Qt desktop) runs in this
// process; the cameras run in a wh2-camsim child process, so the CPU measured is the
// program's alone. Prints the CPU per painted picture, the capture-to-painted latency, the
// GUI thread's lateness (the delay of a 10 ms timer) and whether the targets are met.
//
//   wh2-bench-desktop [cameras=25] [seconds=30] [width=1920] [height=1080] [pool=0] [tile=medium]
//
// Without DISPLAY it starts its own Xvfb (a screen large enough for 25 Medium tiles). Run by
// hand on a quiet machine; the numbers are for comparing builds, not for tests.
#include "app/application.h"
#include "camera/camera_record.h"
#include "config/groups.h"
#include "config/settings_file.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "ui/model/layout_store.h"
#include "ui/qt/camwin_sink.h"
#include "ui/qt/open_desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Needed by posix_spawnp in spawn, so that Xvfb and the camera simulator inherit this process's
// environment, including the DISPLAY set below.
extern char **environ;

namespace {

// Counters are read as a baseline only after this many seconds, so camera start-up and first
// pictures are not counted; the measurement then lasts the requested seconds on top.
constexpr int kWarmUpSeconds = 8; // cameras started one after another, first pictures shown
// Used only for the expected picture count; it must match the "15" given to the simulator's --fps
// and to each template's FPS.
constexpr double kFps = 15.0;

// Holds the baselines taken at the end of warm-up; at the end of the run each counter field is
// replaced by the difference since then.
struct Results {
    double wall = 0;
    double cpu = 0;
    uint64_t painted = 0;
    uint64_t presented = 0;
    uint64_t received = 0;
    uint32_t dropped = 0;
    // Capture-to-painted latencies in microseconds, taken from the LatencyCollector at the end of
    // the run.
    std::vector<int64_t> latencyUs;
    std::vector<int64_t> latenessUs;
    // Gates the lateness samples, so only timer ticks between the two single-shot timers are
    // recorded.
    bool measured = false;
};

// Global because the Qt timer lambdas fill it inside runProgram, and main reads it after
// runProgram has returned.
Results g_results;

// User plus system CPU of this whole process and all its threads; the simulator is a child
// process, so it is left out.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Camera records 1..cameras are the CamWin numbers the group file assigns below, so the sum covers
// exactly the simulated cameras.
uint64_t sumReceived(int cameras)
{
    uint64_t n = 0;
    for (int k = 1; k <= cameras; ++k)
        n += camera::cameraRecords().record(k)->stats.framesReceived.load();
    return n;
}

uint32_t sumDropped(int cameras)
{
    uint32_t n = 0;
    for (int k = 1; k <= cameras; ++k)
        n += camera::cameraRecords().record(k)->droppedFrames.load();
    return n;
}

// Nearest-rank percentile with rounding, on a copy so the caller's order is kept: with 200 samples
// and p 0.99, 0.99*199+0.5 = 197.51 gives index 197; p 1.0 gives the maximum. Microseconds in,
// milliseconds out.
double percentileMs(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[at] / 1000.0;
}

// Starts args[0], searched on PATH, with this environment; when stdoutFd is 0 or more it becomes
// the child's standard output. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string> &args, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An Xvfb of its own on the first free display number; 0 when none could be started.
pid_t startXvfb(std::string *display)
{
    // Tries display numbers 90 to 129 and skips any whose socket or lock file already exists, so a
    // running X server is not disturbed.
    for (int n = 90; n < 130; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (::access(socket.c_str(), F_OK) == 0 ||
            ::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
            continue;
        // 3200x2400 gives room for 25 Medium tiles.
        const pid_t pid =
            spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "3200x2400x24", "-nolisten", "tcp"}, -1);
        // Returns 0 for failure here too, because callers test for 0, not -1.
        if (pid <= 0)
            return 0;
        // Waits up to 100 x 50 ms = 5 s for the server's socket, then returns the display anyway.
        for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        *display = ":" + std::to_string(n);
        return pid;
    }
    return 0;
}

// Position in the Tiny..Huge order used for layout.dockedSize and the tiles[] labels in main; an
// unknown name gives 2, Medium.
int tileIndex(const char *name)
{
    const char *names[] = {"tiny", "small", "medium", "large", "huge"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: wh2-bench-desktop [cameras=25] [seconds=30] [width=1920] [height=1080] [pool=0] "
                    "[tile=medium]\n"
                    "N simulated cameras (a wh2-camsim process) at 15 pictures a second through the whole program\n"
                    "with its CamWins on an X server (DISPLAY, else an Xvfb of its own): CPU per painted picture,\n"
                    "capture-to-painted latency, the GUI thread's lateness, and the targets.\n");
        return 0;
    }
    // atoi turns a non-numeric argument into 0, which the clamps below then raise to the minimum.
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    // At most 25 cameras, the number the Xvfb screen is sized for.
    const int cameras = std::clamp(arg(1, 25), 1, 25);
    const int seconds = std::max(5, arg(2, 30));
    const int width = arg(3, 1920);
    const int height = arg(4, 1080);
    const int pool = arg(5, 0);
    const int tile = tileIndex(argc > 6 ? argv[6] : "medium");

    pid_t xvfb = 0;
    const char *display = std::getenv("DISPLAY");
    // Xvfb is started only when DISPLAY is missing or empty, and DISPLAY is set before the
    // program's Qt start-up reads it.
    if (!display || !*display) {
        std::string started;
        xvfb = startXvfb(&started);
        if (!xvfb) {
            std::fprintf(stderr, "no DISPLAY and no Xvfb could be started\n");
            return 1;
        }
        ::setenv("DISPLAY", started.c_str(), 1);
    }

    // The cameras, in a process of their own.
    int pipeFds[2];
    // The simulator's standard output goes to the write end; the parent closes its own copy so
    // that fgets gets end-of-file if the simulator exits.
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t camsim = spawn({WH2_CAMSIM_PATH, "--cameras", std::to_string(cameras), "--size",
                                std::to_string(width) + "x" + std::to_string(height), "--fps", "15", "--quality", "80"},
                               pipeFds[1]);
    ::close(pipeFds[1]);
    std::vector<int> ports;
    FILE *out = ::fdopen(pipeFds[0], "r");
    char line[256];
    // Reads one "listening" line per camera; ports[i] then becomes camera i+1's port. Other lines
    // are ignored.
    while (out && static_cast<int>(ports.size()) < cameras && std::fgets(line, sizeof line, out)) {
        unsigned port = 0;
        if (std::sscanf(line, "listening 127.0.0.1:%u", &port) == 1)
            ports.push_back(static_cast<int>(port));
    }
    // Fewer ports means the simulator ended or printed something else before all cameras were
    // listening.
    if (static_cast<int>(ports.size()) != cameras) {
        std::fprintf(stderr, "the camera simulator did not start\n");
        return 1;
    }

    // A data folder of its own: a template per camera, one group, all open in CamWins 1..N.
    char base[] = "/tmp/wh2-bench-desktop.XXXXXX";
    if (!::mkdtemp(base))
        return 1;
    // The XDG variables point the program at folders under this temporary root, so the user's own
    // settings and data are never read or changed.
    const std::string root = base;
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    const std::string data = root + "/data/Tallpines/Wardhouse2_RAVO";
    for (const char *sub : {"/templates", "/groups", "/ini", "/cameras"})
        platform::MakeFolder(data + sub);
    config::GroupRecord group;
    group.name = "Bench";
    std::string camWins;
    for (int i = 0; i < cameras; ++i) {
        const std::string file = "bench_" + std::to_string(i + 1) + ".txt";
        // A template is a sequence of "i:" key lines, each followed by a "v:" value line; each
        // camera gets the simulator port that was read for it.
        const std::string text = "i:Camera name\nv:Cam" + std::to_string(i + 1) +
                                 "\ni:Camera driver\nv:" + WH2_JPGFEED_PATH +
                                 "\ni:Camera IP addr\nv:127.0.0.1\ni:Port\nv:" + std::to_string(ports[i]) +
                                 "\ni:Authentication\nv:\ni:User name\nv:\ni:Password\nv:\ni:setup command\nv:\n"
                                 "i:startup command\nv:/video.cgi\ni:getframe command\nv:/image.jpg\n"
                                 "i:shutdown command\nv:\ni:FPS\nv:15\ni:Record folder\nv:\ni:Record parameters\nv:\n"
                                 "i:Special\nv:\n";
        platform::writeFileAtomic(data + "/templates/" + file, text, 0600);
        config::GroupCamera c;
        c.templateFile = file;
        c.camWin = static_cast<uint32_t>(i + 1);
        group.cameras.push_back(c);
        // Builds the CamWin list "1,2,...,N" for the open-groups file.
        camWins += (i ? "," : "") + std::to_string(i + 1);
    }
    config::writeGroupFile(data + "/groups/bench.txt", group, 0);
    // Tells the program to open N CamWins, numbered as listed, with the bench group.
    config::writeSettingsFile(data + "/ini/open_groups.txt",
                              "*cw=" + std::to_string(cameras) + ":" + camWins + "\nbench.txt\n");
    ui::SavedLayout layout;
    // The tile size every docked CamWin uses.
    layout.dockedSize = tile;
    ui::saveLayout(data + "/ini/" + ui::kLayoutFileName, layout);

    // The measurement runs inside the program's GUI loop.
    app::DesktopOpener opener = [&](int &c, char **v, const app::Options &o, std::string *why) {
        std::unique_ptr<app::Desktop> desktop = ui::openDesktop(c, v, o, why);
        if (!desktop)
            return desktop;
        // Every 10 ms tick records how late it came: a tick 13.4 ms after the previous one adds
        // 3400 us; early ticks count as 0.
        auto *lateness = new QTimer(QCoreApplication::instance());
        lateness->setTimerType(Qt::PreciseTimer);
        lateness->setInterval(10);
        auto *clock = new QElapsedTimer;
        QObject::connect(lateness, &QTimer::timeout, [clock] {
            const qint64 elapsedUs = clock->nsecsElapsed() / 1000;
            clock->restart();
            if (g_results.measured)
                g_results.latenessUs.push_back(std::max<qint64>(0, elapsedUs - 10000));
        });
        // At the end of warm-up, take() throws away the latencies gathered so far before
        // collection is enabled, and every counter is snapshotted before measured turns true.
        QTimer::singleShot(kWarmUpSeconds * 1000, Qt::PreciseTimer, [cameras, clock, lateness] {
            ui::LatencyCollector::instance().take();
            ui::LatencyCollector::instance().enable(true);
            g_results.painted = ui::LatencyCollector::instance().paintedPictures();
            g_results.received = sumReceived(cameras);
            g_results.dropped = sumDropped(cameras);
            g_results.cpu = cpuSeconds();
            g_results.wall = platform::monotonicMs() / 1000.0;
            g_results.measured = true;
            // The clock starts before the timer, so the first tick is measured from here and not
            // from desktop start-up.
            clock->start();
            lateness->start();
        });
        // The timer stops and measured turns false first, so no lateness samples are added after
        // the counters are turned into differences; the close message then makes runProgram
        // return.
        QTimer::singleShot((kWarmUpSeconds + seconds) * 1000, Qt::PreciseTimer, [cameras, lateness] {
            lateness->stop();
            g_results.measured = false;
            g_results.cpu = cpuSeconds() - g_results.cpu;
            g_results.wall = platform::monotonicMs() / 1000.0 - g_results.wall;
            g_results.painted = ui::LatencyCollector::instance().paintedPictures() - g_results.painted;
            g_results.received = sumReceived(cameras) - g_results.received;
            g_results.dropped = sumDropped(cameras) - g_results.dropped;
            g_results.latencyUs = ui::LatencyCollector::instance().take();
            ui::LatencyCollector::instance().enable(false);
            if (platform::MainQueue *queue = platform::mainQueue())
                queue->post(platform::msg::kClose, 0, platform::kForcedCloseLParam);
        });
        return desktop;
    };
    // runProgram is given 3 arguments, the three entries before the null.
    std::string maxcw = "-maxcw=" + std::to_string(cameras);
    std::string poolOption = "-pool=" + std::to_string(pool);
    char program[] = "tpwh2";
    char *programArgv[] = {program, maxcw.data(), poolOption.data(), nullptr};
    // Runs the whole program, GUI loop included, in this process until the end timer's close
    // message.
    const int rc = app::runProgram(3, programArgv, opener);

    ::kill(camsim, SIGTERM);
    ::waitpid(camsim, nullptr, 0);
    if (xvfb) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    // Setting WH2_BENCH_KEEP keeps the data folder for inspection.
    std::error_code ec;
    if (!std::getenv("WH2_BENCH_KEEP"))
        std::filesystem::remove_all(root, ec);
    else
        std::fprintf(stderr, "data kept in %s\n", root.c_str());
    // A wall time of 0 means the warm-up timer never fired, so there is nothing to report.
    if (rc != 0 || g_results.wall <= 0) {
        std::fprintf(stderr, "the program ended with %d before the measurement\n", rc);
        return 1;
    }

    const Results &r = g_results;
    // Pictures the cameras should have delivered: 25 cameras for 30 s gives 15 x 25 x 30 = 11250.
    const double expected = kFps * cameras * r.wall;
    // Average number of cores busy over the measurement.
    const double cores = r.cpu / r.wall;
    const double latencyP99 = percentileMs(r.latencyUs, 0.99);
    const double latenessP99 = percentileMs(r.latenessUs, 0.99);
    const char *tiles[] = {"Tiny", "Small", "Medium", "Large", "Huge"};
    std::printf("cameras %d x %.0f fps, %dx%d, %s tiles, pool %d, %.1f s on %s\n", cameras, kFps, width, height,
                tiles[tile], pool, r.wall, std::getenv("DISPLAY"));
    std::printf("received %llu pictures (%.1f/s), painted %llu (%.1f/s), dropped by the camera threads %u\n",
                static_cast<unsigned long long>(r.received), r.received / r.wall,
                static_cast<unsigned long long>(r.painted), r.painted / r.wall, r.dropped);
    std::printf("cpu: %.2f cores, %.3f ms per painted picture\n", cores, r.painted ? r.cpu * 1000.0 / r.painted : 0.0);
    std::printf("capture->painted latency ms: p50 %.1f  p90 %.1f  p99 %.1f  max %.1f  (%zu pictures)\n",
                percentileMs(r.latencyUs, 0.5), percentileMs(r.latencyUs, 0.9), latencyP99,
                percentileMs(r.latencyUs, 1.0), r.latencyUs.size());
    std::printf("GUI thread lateness (10 ms timer) ms: p50 %.1f  p99 %.1f  max %.1f\n", percentileMs(r.latenessUs, 0.5),
                latenessP99, percentileMs(r.latenessUs, 1.0));

    // 1.1 cores at 1080 lines or more and 0.65 from 720 up; smaller pictures have no CPU target,
    // and the line is skipped.
    const double coreTarget = height >= 1080 ? 1.1 : height >= 720 ? 0.65 : 0;
    // Needs no drops and at least 98% of the expected count: 11250 expected requires 11025
    // painted.
    const bool allPainted = r.dropped == 0 && r.painted >= expected * 0.98;
    std::printf("targets: every picture painted (%llu of %.0f, %u dropped): %s\n",
                static_cast<unsigned long long>(r.painted), expected, r.dropped, allPainted ? "MET" : "NOT MET");
    if (coreTarget > 0)
        std::printf("targets: CPU within %.2f cores (%.2f): %s\n", coreTarget, cores,
                    cores <= coreTarget ? "MET" : "NOT MET");
    std::printf("targets: capture->painted p99 below 100 ms (%.1f): %s\n", latencyP99,
                latencyP99 < 100 ? "MET" : "NOT MET");
    std::printf("targets: GUI lateness p99 below 20 ms (%.1f): %s\n", latenessP99,
                latenessP99 < 20 ? "MET" : "NOT MET");
    // Targets that are not met still exit with 0; only setup failures return 1.
    return 0;
}
