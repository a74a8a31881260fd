// Chaos soak: the real program (tpwh2, headless) watches simulated cameras for a long time while
// a chaos loop misbehaves their simulators. Run by hand (an hour by default); a short run is a
// ctest test in sanitizer builds.
//
//   wh2-bench-soak [--minutes M] [--warmup S] [--cameras N] [--seed X] [--keep]
//
// The cameras (8 by default, 320x240 at 10 fps, the last two with Digest) run in this process;
// the program runs in a folder of its own with one group holding them all, each CamWin with
// "Auto-restart camera", its status lines read from its output. After the warm-up, every 15 to
// 25 seconds the chaos loop does one of these to one camera:
//   restart   the simulator stops for 3 s and comes back on the same port
//   stall     the simulator comes back silent: it accepts and sends nothing for 30 s
//   drop      every connection of the simulator is cut, and it serves again at once
//   broken    the simulator sends broken pictures (garbage, cut pictures) for 20 s
// and then the simulator returns to its normal self.
//
// Promises checked (exit 1 when one fails):
//   - the program's resident memory, open descriptors and threads at the end (after a quiet
//     10 s with every simulator normal) are within 5 % of their level after the warm-up;
//   - every camera streams again within its restart delay (2 s, the pause after a failed run)
//     + 2 s after its simulator returns, as its status lines show (which come once a second,
//     so one more second is allowed for the line);
//   - the error log shows every fault (a line for the camera after each chaos event) and no
//     EXCEPTION line.
// The figures are printed at the end: memory, descriptors and threads at warm-up and at the
// end, and the longest time any camera was without pictures after its simulator came back.
#include "config/credentials.h"
#include "tools/camsim/camsim.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kRestartDelaySeconds = 2.0; // the camera thread's pause after a failed run
constexpr double kRecoverySeconds = kRestartDelaySeconds + 2.0;
constexpr double kStatusLineSeconds = 1.0; // a status line per camera every second
constexpr double kAllowedGrowth = 0.05;

struct Args {
    double minutes = 60;
    int warmupSeconds = 60;
    int cameras = 8;
    uint32_t seed = 0;
    bool keep = false;
};

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---- the program ---------------------------------------------------------------------------------

struct ProcessFigures {
    long rssKb = 0;
    long fds = 0;
    long threads = 0;
};

ProcessFigures figuresOf(pid_t pid)
{
    ProcessFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            f.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("Threads:", 0) == 0)
            f.threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++f.fds;
    return f;
}

// The status lines the program prints, read as they come on a thread of its own: per CamWin,
// its frame count and when it grew. (A camera's count starts again with each run, so growth is
// a count above the one before.)
class StatusReader {
public:
    explicit StatusReader(std::string path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~StatusReader()
    {
        m_stop = true;
        m_thread.join();
    }

    uint64_t frames(int camWin) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_cams.find(camWin);
        return it == m_cams.end() ? 0 : it->second.frames;
    }
    // The first time after `after` that the camera's count grew, or nothing yet.
    std::optional<Clock::time_point> grewAfter(int camWin, Clock::time_point after) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_cams.find(camWin);
        if (it == m_cams.end())
            return std::nullopt;
        for (Clock::time_point t : it->second.growth)
            if (t > after)
                return t;
        return std::nullopt;
    }

private:
    void run()
    {
        size_t done = 0;
        while (!m_stop) {
            const std::string text = readFile(m_path);
            size_t at = done;
            for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                line(text.substr(at, end - at));
            done = at;
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    void line(const std::string &l)
    {
        unsigned camWin = 0;
        if (std::sscanf(l.c_str(), "CW %u", &camWin) != 1)
            return;
        const size_t f = l.find(" frames ");
        if (f == std::string::npos)
            return;
        const uint64_t frames = std::strtoull(l.c_str() + f + 8, nullptr, 10);
        std::lock_guard lock(m_mutex);
        Cam &c = m_cams[static_cast<int>(camWin)];
        if (frames > c.frames) {
            c.growth.push_back(Clock::now());
            if (c.growth.size() > 64)
                c.growth.erase(c.growth.begin());
        }
        c.frames = frames;
    }

    struct Cam {
        uint64_t frames = 0;
        std::vector<Clock::time_point> growth;
    };
    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<int, Cam> m_cams;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: runs once everything above exists
};

// ---- the chaos ----------------------------------------------------------------------------------

enum class Chaos { Restart, Stall, Drop, Broken };

const char *nameOf(Chaos c)
{
    switch (c) {
    case Chaos::Restart:
        return "restart";
    case Chaos::Stall:
        return "stall";
    case Chaos::Drop:
        return "drop";
    case Chaos::Broken:
        return "broken";
    }
    return "?";
}

struct Camera {
    camsim::Options normal;
    std::unique_ptr<camsim::CamSim> sim;
    bool start(const camsim::Options &options)
    {
        sim = std::make_unique<camsim::CamSim>(options);
        return sim->start() == 0;
    }
    void stop()
    {
        if (sim)
            sim->stop();
        sim.reset();
    }
};

struct Event {
    int camera;
    Chaos kind;
    Clock::time_point returned;
    double recovered = -1; // seconds from the return to the first new picture
};

// Runs one chaos action on a camera; the simulator is back to normal when it returns.
bool runChaos(Camera &cam, Chaos kind, Clock::time_point *returned)
{
    cam.stop();
    switch (kind) {
    case Chaos::Restart:
        std::this_thread::sleep_for(seconds(3));
        break;
    case Chaos::Drop:
        break;
    case Chaos::Stall: {
        camsim::Options silent = cam.normal;
        silent.fault = camsim::Fault::Stall;
        silent.faultAfter = 0;
        if (!cam.start(silent))
            return false;
        std::this_thread::sleep_for(seconds(30));
        cam.stop();
        break;
    }
    case Chaos::Broken: {
        camsim::Options broken = cam.normal;
        broken.fault = std::rand() % 2 ? camsim::Fault::Garbage : camsim::Fault::DropMidPart;
        broken.garbageBytes = 1u << 20;
        broken.faultAfter = 2;
        if (!cam.start(broken))
            return false;
        std::this_thread::sleep_for(seconds(20));
        cam.stop();
        break;
    }
    }
    const bool ok = cam.start(cam.normal);
    *returned = Clock::now();
    return ok;
}

std::string templateText(const std::string &name, const camsim::Options &o, const std::string &special)
{
    std::string user, password;
    if (o.auth != camsim::Auth::None) {
        config::scrambleCredential(o.user, &user);
        config::scrambleCredential(o.password, &password);
    }
    return "i:Camera name\nv:" + name +
           "\ni:Camera driver\nv:jpgfeed.dll\ni:Camera IP addr\nv:127.0.0.1\ni:Port\nv:" + std::to_string(o.port) +
           "\ni:Authentication\nv:" + (o.auth != camsim::Auth::None ? "digest" : "") + "\ni:User name\nv:" + user +
           "\ni:Password\nv:" + password +
           "\ni:setup command\nv:\ni:startup command\nv:/video.cgi\ni:getframe command\nv:\n"
           "i:shutdown command\nv:\ni:FPS\nv:10\ni:Record folder\nv:\ni:Record parameters\nv:\ni:Special\nv:" +
           special + "\ni:Auto-restart camera\nv:yes\n";
}

pid_t spawnProgram(const std::string &root, const std::string &outPath)
{
    std::vector<std::string> env = {"XDG_DATA_HOME=" + root + "/data",
                                    "XDG_CONFIG_HOME=" + root + "/config",
                                    "XDG_RUNTIME_DIR=" + root + "/run",
                                    "TMPDIR=" + root,
                                    "HOME=" + root,
                                    "PATH=/usr/bin:/bin"};
    std::string asan = "ASAN_OPTIONS=";
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = v + ":";
        else if (v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("TSAN_OPTIONS=", 0) == 0 ||
                 v.rfind("LSAN_OPTIONS=", 0) == 0)
            env.push_back(v);
    }
    // A small quarantine: memory freed long ago must not look like growth.
    env.push_back(asan + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64");
    std::filesystem::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {WH2_TPWH2_PATH, "--headless", "--status"};
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, WH2_TPWH2_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int endProgram(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool parseArgs(int argc, char **argv, Args &a)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--minutes" && hasValue)
            a.minutes = std::atof(argv[++i]);
        else if (arg == "--warmup" && hasValue)
            a.warmupSeconds = std::atoi(argv[++i]);
        else if (arg == "--cameras" && hasValue)
            a.cameras = std::atoi(argv[++i]);
        else if (arg == "--seed" && hasValue)
            a.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--keep")
            a.keep = true;
        else
            return false;
    }
    return a.minutes > 0 && a.warmupSeconds >= 10 && a.cameras >= 1 && a.cameras <= 25;
}

} // namespace

int main(int argc, char **argv)
{
    Args args;
    if (!parseArgs(argc, argv, args)) {
        std::fprintf(stderr, "usage: wh2-bench-soak [--minutes M] [--warmup S] [--cameras N] [--seed X] [--keep]\n");
        return 2;
    }
    if (args.seed == 0)
        args.seed = static_cast<uint32_t>(std::random_device{}());
    std::srand(args.seed);
    std::mt19937 random(args.seed);
    ::signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/wh2-soak-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    const std::string root = made;
    const std::string data = root + "/data/Tallpines/Wardhouse2_RAVO";
    for (const char *sub : {"/templates", "/groups", "/ini", "/cameras"})
        std::filesystem::create_directories(data + sub);
    std::filesystem::copy_file(WH2_JPGFEED_PATH, data + "/cameras/jpgfeed.so");

    // The cameras: started once on ports of the system's choosing, kept for every restart.
    std::vector<Camera> cams(static_cast<size_t>(args.cameras));
    std::string group = "f:\ni:0\nn:Soak\nx:30\n";
    std::string camWins;
    for (int i = 0; i < args.cameras; ++i) {
        Camera &c = cams[static_cast<size_t>(i)];
        c.normal.width = 320;
        c.normal.height = 240;
        c.normal.quality = 60;
        c.normal.fps = 10;
        if (i >= args.cameras - 2 && args.cameras > 2) {
            c.normal.auth = camsim::Auth::Digest;
            c.normal.nonceSeconds = 120; // a stale nonce now and then
        }
        if (!c.start(c.normal)) {
            std::fprintf(stderr, "soak: simulator %d does not start\n", i + 1);
            return 1;
        }
        c.normal.port = c.sim->port();
        const std::string name = "Cam" + std::to_string(i + 1);
        writeFile(data + "/templates/" + name + ".txt", templateText(name, c.normal, "MAXTOGET=2"));
        group += "t:" + name + ".txt\n";
        camWins += (i ? "," : "") + std::to_string(i + 1);
    }
    writeFile(data + "/groups/soak.txt", group);
    writeFile(data + "/ini/open_groups.txt", "*cw=" + std::to_string(args.cameras) + ":" + camWins + "\nsoak.txt\n");

    const std::string outPath = root + "/tpwh2.out";
    const pid_t pid = spawnProgram(root, outPath);
    if (pid < 0) {
        std::fprintf(stderr, "soak: cannot start %s\n", WH2_TPWH2_PATH);
        return 1;
    }
    std::printf("soak: %d cameras, %.1f minutes, warm-up %d s, seed %u, folder %s, program pid %d\n", args.cameras,
                args.minutes, args.warmupSeconds, args.seed, root.c_str(), static_cast<int>(pid));
    std::fflush(stdout);

    StatusReader status(outPath);
    const auto started = Clock::now();
    // Warm-up: every camera streams, then the figures settle.
    bool streaming = false;
    while (since(started) < args.warmupSeconds) {
        std::this_thread::sleep_for(milliseconds(500));
        streaming = true;
        for (int w = 1; w <= args.cameras; ++w)
            streaming = streaming && status.frames(w) > 0;
    }
    if (!streaming) {
        std::fprintf(stderr, "soak: not every camera streams after the warm-up\n%s", readFile(outPath).c_str());
        endProgram(pid);
        return 1;
    }
    // The warm-up level: the median of five samples a second apart.
    auto settledFigures = [&] {
        std::vector<ProcessFigures> samples;
        for (int i = 0; i < 5; ++i) {
            samples.push_back(figuresOf(pid));
            std::this_thread::sleep_for(seconds(1));
        }
        auto median = [&](long ProcessFigures::*field) {
            std::vector<long> v;
            for (const ProcessFigures &s : samples)
                v.push_back(s.*field);
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        return ProcessFigures{median(&ProcessFigures::rssKb), median(&ProcessFigures::fds),
                              median(&ProcessFigures::threads)};
    };
    const ProcessFigures warm = settledFigures();
    std::printf("soak: warm-up: rss %ld KB, fds %ld, threads %ld\n", warm.rssKb, warm.fds, warm.threads);
    std::fflush(stdout);

    // Chaos until the end, less a quiet 15 s.
    const double chaosUntil = args.minutes * 60 - 15;
    std::vector<Event> events;
    ProcessFigures peak = warm;
    bool ok = true;
    while (since(started) < chaosUntil) {
        const int pause = 15 + static_cast<int>(random() % 11);
        for (int i = 0; i < pause * 2 && since(started) < chaosUntil; ++i) {
            std::this_thread::sleep_for(milliseconds(500));
            const ProcessFigures f = figuresOf(pid);
            peak.rssKb = std::max(peak.rssKb, f.rssKb);
            peak.fds = std::max(peak.fds, f.fds);
            peak.threads = std::max(peak.threads, f.threads);
        }
        if (since(started) >= chaosUntil - 35)
            break; // no event that would run into the quiet end
        const int camera = static_cast<int>(random() % static_cast<unsigned>(args.cameras));
        const Chaos kind = static_cast<Chaos>(random() % 4);
        Event e{camera + 1, kind, {}, -1};
        std::printf("soak: %6.0f s  camera %d: %s\n", since(started), e.camera, nameOf(kind));
        std::fflush(stdout);
        if (!runChaos(cams[static_cast<size_t>(camera)], kind, &e.returned)) {
            std::fprintf(stderr, "soak: simulator %d did not come back\n", e.camera);
            ok = false;
            break;
        }
        // Recovery: the first status line with more frames after the return.
        const double bound = kRecoverySeconds + kStatusLineSeconds;
        while (since(e.returned) < bound + 10) {
            std::this_thread::sleep_for(milliseconds(100));
            if (const auto grew = status.grewAfter(e.camera, e.returned)) {
                e.recovered = std::chrono::duration<double>(*grew - e.returned).count();
                break;
            }
        }
        std::printf("soak:          back after %.1f s\n", e.recovered);
        if (e.recovered < 0 || e.recovered > bound) {
            std::fprintf(stderr, "soak: camera %d streamed again only after %.1f s (bound %.1f s)\n", e.camera,
                         e.recovered, bound);
            ok = false;
        }
        events.push_back(e);
    }

    // The quiet end: every simulator normal, the figures settle again.
    while (since(started) < args.minutes * 60 - 5) {
        std::this_thread::sleep_for(milliseconds(500));
    }
    const ProcessFigures end = settledFigures();
    const int exitCode = endProgram(pid);
    for (Camera &c : cams)
        c.stop();

    std::string log;
    for (const auto &entry : std::filesystem::directory_iterator(data + "/errorlogs"))
        log += readFile(entry.path().string());

    std::printf("soak: end:     rss %ld KB, fds %ld, threads %ld (peak rss %ld KB, fds %ld, threads %ld)\n", end.rssKb,
                end.fds, end.threads, peak.rssKb, peak.fds, peak.threads);
    auto within = [](long now, long base) {
        return static_cast<double>(now) <= static_cast<double>(base) * (1 + kAllowedGrowth);
    };
    if (!within(end.rssKb, warm.rssKb) || !within(end.fds, warm.fds) || !within(end.threads, warm.threads)) {
        std::fprintf(stderr, "soak: the figures grew by more than 5 %% since the warm-up\n");
        ok = false;
    }
    double longest = 0;
    for (const Event &e : events)
        longest = std::max(longest, e.recovered);
    std::printf("soak: %zu chaos events; the longest time without pictures after a simulator came back: %.1f s\n",
                events.size(), longest);

    // Every fault left a line for its camera; nothing reached the fault guard.
    std::map<int, size_t> eventsOf, linesOf;
    for (const Event &e : events)
        ++eventsOf[e.camera];
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("EXCEPTION") != std::string::npos) {
            std::fprintf(stderr, "soak: %s\n", line.c_str());
            ok = false;
        }
        for (int w = 1; w <= args.cameras; ++w)
            if (line.find("<Soak><Cam" + std::to_string(w) + ">: Auto-restarting camera") != std::string::npos)
                ++linesOf[w];
    }
    for (const auto &[camera, count] : eventsOf) {
        if (linesOf[camera] < count) {
            std::fprintf(stderr, "soak: camera %d had %zu faults and %zu restart lines in the log\n", camera, count,
                         linesOf[camera]);
            ok = false;
        }
    }
    if (exitCode != 0) {
        std::fprintf(stderr, "soak: the program ended with %d\n", exitCode);
        ok = false;
    }
    if (!args.keep && ok)
        std::filesystem::remove_all(root);
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
