// The program as a user runs it: a real tpwh2 process in its own folders.
#include "platform/run_record_store.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Needed to copy sanitizer settings from the test's own environment into the child's.
extern char **environ;

namespace {

using testing_support::readFileOrEmpty;
using testing_support::TempDir;

// Each test gets a fresh TempDir, and the child's XDG folders point inside it. The program's data
// folder is therefore m_tmp/data/Tallpines/Wardhouse2_RAVO and its run record lies under
// m_tmp/config, and both start empty unless a test fills them.
class Tpwh2Test : public testing::Test {
protected:
    // pid stays -1 until a spawn fills it; errPath names the one file that receives both the
    // child's stderr and its stdout.
    struct Child {
        pid_t pid = -1;
        std::string errPath;
    };

    // input: what the program reads on its standard input (none when empty).
    Child start(std::vector<std::string> args, const std::string &name, const std::string &input = {})
    {
        // The environment is built from scratch, with data, config, runtime, temporary and home
        // folders all under the temp folder. The run never reads or writes the user's real
        // folders, and PATH holds only the system folders.
        std::vector<std::string> env = {"XDG_DATA_HOME=" + m_tmp.path() + "/data",
                                        "XDG_CONFIG_HOME=" + m_tmp.path() + "/config",
                                        "XDG_RUNTIME_DIR=" + m_tmp.path() + "/run",
                                        "TMPDIR=" + m_tmp.path(),
                                        "HOME=" + m_tmp.path(),
                                        "PATH=/usr/bin:/bin"};
        // Only sanitizer option variables pass through from the test's environment, so a sanitized
        // build keeps its settings in the child.
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0 || std::string(*e).rfind("UBSAN_OPTIONS=", 0) == 0 ||
                std::string(*e).rfind("TSAN_OPTIONS=", 0) == 0)
                env.emplace_back(*e);
        Child child;
        child.errPath = m_tmp.file(name + ".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stderr is opened first with O_TRUNC so the file starts empty for this name; stdout then
        // goes to the same file opened for appending.
        posix_spawn_file_actions_addopen(&actions, 2, child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, child.errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The stdin file is written and attached only when input is given; with empty input the
        // child keeps the test's own standard input.
        const std::string inPath = m_tmp.file(name + ".stdin");
        if (!input.empty()) {
            testing_support::writeFileOrDie(inPath, input);
            posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        }
        // argv[0] is the program path itself, ahead of the test's arguments.
        args.insert(args.begin(), WH2_TPWH2_PATH);
        // argv and envp point into the strings of args and env, which stay alive until after
        // posix_spawn returns.
        std::vector<char *> argv, envp;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // EXPECT rather than ASSERT: a failed spawn is recorded without returning early, so the
        // file actions are still destroyed.
        EXPECT_EQ(posix_spawn(&child.pid, WH2_TPWH2_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    // The exit status, or -1 when the child did not end within timeoutMs (it is then killed).
    static int waitExit(Child &child, int timeoutMs)
    {
        // Polls without blocking every 10 ms until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = waitpid(child.pid, &status, WNOHANG);
            if (r == child.pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On timeout the child is killed and then reaped with a blocking wait, so no zombie stays
        // behind.
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        return -1;
    }

    // Returns the contents of the log whose name sorts last among names containing
    // "_errorlog.txt", which the tests take as the newest. It returns an empty string when the
    // folder or any such log is missing.
    std::string newestLog() const
    {
        const std::string folder = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO/errorlogs";
        std::string newest;
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.find("_errorlog.txt") != std::string::npos && name > newest)
                    newest = name;
            }
            closedir(d);
        }
        return newest.empty() ? std::string() : readFileOrEmpty(folder + "/" + newest);
    }

    // Waits (bounded) until the running program's log shows that start-up has finished: a
    // log that is open (an earlier run's closed log does not count).
    bool waitUntilRunning(const std::string &mustContain = "log created")
    {
        // At most 1000 tries 10 ms apart, about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            const std::string log = newestLog();
            if (log.find(mustContain) != std::string::npos && log.find("log closed") == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A store is opened afresh on each call, over the run-record file the program keeps under its
    // config folder.
    platform::RunRecordStore record() const
    {
        return platform::RunRecordStore(m_tmp.path() + "/config/Tallpines/Wardhouse2_RAVO/run-record");
    }

    TempDir m_tmp;
};

TEST_F(Tpwh2Test, HelpListsOptionsAndEnds)
{
    // stdout and stderr share errPath, so the option names count on either stream.
    Child child = start({"--help"}, "help");
    EXPECT_EQ(waitExit(child, 10000), 0);
    const std::string out = readFileOrEmpty(child.errPath);
    EXPECT_NE(out.find("-pool="), std::string::npos) << out;
    EXPECT_NE(out.find("--headless"), std::string::npos);
}

TEST_F(Tpwh2Test, TerminationSignalsEndTheRunCleanly)
{
    // Each signal gets a fresh child in the same folders. The second and third runs therefore also
    // check that the run before them was recorded as ended.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Child child = start({"--headless"}, "run");
        ASSERT_TRUE(waitUntilRunning()) << readFileOrEmpty(child.errPath);
        ASSERT_EQ(kill(child.pid, sig), 0);
        EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);

        const std::string log = newestLog();
        // The size check keeps substr in range; 11 is the length of "log closed\n".
        ASSERT_GE(log.size(), 11u) << log;
        EXPECT_EQ(log.substr(log.size() - 11), "log closed\n") << log;
        // The next start writes "Reg [9001]" after a run that did not end properly (see the
        // killed-run test), so its absence shows the previous iteration ended properly.
        EXPECT_EQ(log.find("Reg [9001]"), std::string::npos) << "the run before ended cleanly:\n" << log;

        uint64_t started = 0, ended = 0;
        // readU64 returns 0 on success; the recorded end must not be earlier than the recorded
        // start.
        ASSERT_EQ(record().readU64("appstart", started), 0u);
        ASSERT_EQ(record().readU64("append", ended), 0u);
        EXPECT_GE(ended, started);
    }
}

TEST_F(Tpwh2Test, KilledRunIsReportedAtTheNextStartWhichGoesOn)
{
    Child first = start({"--headless"}, "first");
    ASSERT_TRUE(waitUntilRunning());
    // SIGKILL gives the program no chance to record its end, which is what the second start must
    // notice.
    kill(first.pid, SIGKILL);
    // The result is ignored; the wait only reaps the killed child.
    waitExit(first, 5000);

    Child second = start({"--headless"}, "second");
    // The second run reports the unclean end and still reaches a running state, so the report does
    // not stop start-up.
    ASSERT_TRUE(waitUntilRunning("Reg [9001]: There was not a proper shutdown last start"))
        << newestLog() << readFileOrEmpty(second.errPath);
    EXPECT_NE(readFileOrEmpty(second.errPath).find("OK to ignore"), std::string::npos)
        << "headless shows the question on stderr";
    kill(second.pid, SIGTERM);
    EXPECT_EQ(waitExit(second, 15000), 0);
}

TEST_F(Tpwh2Test, SecondStartAsksTheFirstToComeForwardAndEnds)
{
    Child first = start({"--headless"}, "first");
    ASSERT_TRUE(waitUntilRunning());

    // While the first run holds its place, the second must end on its own with status 0 and say
    // "already running"; the first is then ended normally.
    Child second = start({"--headless"}, "second");
    EXPECT_EQ(waitExit(second, 10000), 0);
    EXPECT_NE(readFileOrEmpty(second.errPath).find("already running"), std::string::npos)
        << readFileOrEmpty(second.errPath);

    kill(first.pid, SIGTERM);
    EXPECT_EQ(waitExit(first, 15000), 0);
}

TEST_F(Tpwh2Test, ReopensTheLastRunsGroupsAndWritesThemBackAtExit)
{
    const std::string data = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO";
    // create_directories returns false if a folder already exists, so the assertion also shows the
    // data folder starts empty.
    for (const char *sub : {"/templates", "/groups", "/ini"})
        ASSERT_TRUE(std::filesystem::create_directories(data + sub)) << sub;
    testing_support::writeFileOrDie(data + "/templates/gate.txt",
                                    "i:Camera name\nv:Gate\ni:Camera driver\nv:jpgfeed\n");
    testing_support::writeFileOrDie(data + "/groups/front.txt", "f:\ni:01cb7b2f5a3e4c00\nn:Front\nx:30\nt:gate.txt\n");
    // Two *cw entries: one names front.txt, which exists, and the other names missing.txt, which
    // does not.
    testing_support::writeFileOrDie(data + "/ini/open_groups.txt", "*cw=1:2\nfront.txt\n*cw=0:\nmissing.txt\n");

    Child child = start({"--headless"}, "groups");
    // The group that is gone is reported (headless: on stderr and in the log) and skipped.
    ASSERT_TRUE(waitUntilRunning("Group parse failed (rc= 2)")) << newestLog() << readFileOrEmpty(child.errPath);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);

    // After exit, only the entry whose group loaded remains.
    EXPECT_EQ(readFileOrEmpty(data + "/ini/open_groups.txt"), "*cw=1:2\nfront.txt\n");
    EXPECT_EQ(readFileOrEmpty(data + "/groups/front.txt"), "f:\ni:01cb7b2f5a3e4c00\nn:Front\nx:30\nt:gate.txt\n")
        << "an unmodified group is not rewritten";
}

// A camera whose template fails to load keeps its CamWin in open_groups.txt, its CamWin says
// so meanwhile, and once the template is fixed the camera starts there again.
TEST_F(Tpwh2Test, CameraWhoseTemplateFailsKeepsItsCamWinUntilTheTemplateIsFixed)
{
    const std::string data = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO";
    for (const char *sub : {"/templates", "/groups", "/ini"})
        ASSERT_TRUE(std::filesystem::create_directories(data + sub)) << sub;
    // The group points at gate.txt, which is not written until later in the test.
    testing_support::writeFileOrDie(data + "/groups/front.txt", "f:\ni:01cb7b2f5a3e4c00\nn:Front\nx:30\nt:gate.txt\n");
    testing_support::writeFileOrDie(data + "/ini/open_groups.txt", "*cw=1:1\nfront.txt\n");

    // Each run is watched until its status line shows `want` for CamWin 1.
    auto runUntil = [&](const std::string &name, const std::string &want) {
        // --status makes the program print status lines, which land in errPath with the rest of
        // the output.
        Child child = start({"--headless", "--status"}, name);
        bool seen = false;
        // Up to 1500 tries 10 ms apart, about fifteen seconds.
        for (int i = 0; i < 1500 && !seen; ++i) {
            seen = readFileOrEmpty(child.errPath).find(want) != std::string::npos;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << want << "\n" << readFileOrEmpty(child.errPath);
        kill(child.pid, SIGTERM);
        EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);
        // After every run, including those whose template failed, open_groups.txt is unchanged.
        EXPECT_EQ(readFileOrEmpty(data + "/ini/open_groups.txt"), "*cw=1:1\nfront.txt\n") << name;
    };
    // While the template does not load, the camera is shown by its template file name.
    runUntil("missing", "CW  1  <Front><gate.txt>  No template  frames 0");
    EXPECT_NE(newestLog().find("<Front><gate.txt>: Camera template did not load; the camera keeps this CamWin"),
              std::string::npos)
        << newestLog();
    // A second run without a fix checks that the CamWin is kept across restarts too.
    runUntil("still_missing", "CW  1  <Front><gate.txt>  No template  frames 0");

    camsim::CamSim sim;
    ASSERT_EQ(sim.start(), 0u);
    camsim::TemplateSettings settings;
    settings.name = "Gate";
    settings.driver = WH2_JPGFEED_PATH;
    // The template is now generated to point the jpgfeed driver at the simulator, and the camera
    // then shows under the template's name, Gate.
    testing_support::writeFileOrDie(data + "/templates/gate.txt",
                                    camsim::templateText(camsim::jpgfeedTemplate(sim, settings)));
    runUntil("fixed", "CW  1  <Front><Gate>  Stream");
}

// Waits (bounded) until the file holds text.
bool waitForText(const std::string &path, const std::string &text)
{
    // At most 1000 tries 10 ms apart, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (readFileOrEmpty(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Tpwh2Test, MistypedOptionsAreNamedOnStderrAndInTheLogAndTheRunGoesOn)
{
    // One valid option, a misspelled one, a non-number, an out-of-range number and a stray word.
    Child child = start({"--headless", "--hedless", "-maxcw=abc", "-pool=99", "camera"}, "typos");
    // The wait is for the message about the last argument; the loop below then checks all four
    // messages.
    ASSERT_TRUE(waitUntilRunning("<><>: Command line: unknown option \"camera\" ignored"))
        << newestLog() << readFileOrEmpty(child.errPath);
    const std::string log = newestLog();
    const std::string err = readFileOrEmpty(child.errPath);
    for (const char *line :
         {"unknown option \"--hedless\" ignored", "\"-maxcw=abc\" ignored: the number of camera windows is 1 to 25",
          "\"-pool=99\" ignored: display threads are -1 (off), 0 (one per core) or 1 to 16",
          "unknown option \"camera\" ignored"}) {
        // Each message appears on the output with the "tpwh2: " prefix and in the log with the
        // "<><>: Command line: " prefix.
        EXPECT_NE(err.find(std::string("tpwh2: ") + line + "\n"), std::string::npos) << line << "\n" << err;
        EXPECT_NE(log.find(std::string("<><>: Command line: ") + line + "\n"), std::string::npos) << line << "\n"
                                                                                                  << log;
    }
    // The valid --headless must not be reported. The search text cannot match the "--hedless"
    // message, because the spellings differ.
    EXPECT_EQ(err.find("--headless\" ignored"), std::string::npos) << err;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);

    Child version = start({"--version"}, "version");
    EXPECT_EQ(waitExit(version, 10000), 0);
    // rfind at position 0 tests that the output begins with the program's name line.
    EXPECT_EQ(readFileOrEmpty(version.errPath).rfind("tpwh2 (Wardhouse2) ", 0), 0u) << readFileOrEmpty(version.errPath);
}

// A data folder that refuses the log (read-only, or broken) must not lose the run's errors.
TEST_F(Tpwh2Test, RunWhoseDataFolderRefusesTheLogLogsToTheTemporaryFolderAndSaysWhere)
{
    const std::string data = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO";
    // The fallback log sits directly in the temp folder, which is the child's TMPDIR.
    const std::string fallback = m_tmp.path() + "/_errorlog.txt";
    struct Case {
        const char *name;
        bool permissionBits; // root writes into read-only folders: skipped as root
    };
    // Two ways for the folder to refuse the log: errorlogs is a plain file, or it is a folder
    // without write permission.
    for (const Case c : {Case{"errorlogs_is_a_file", false}, Case{"read_only_errorlogs", true}}) {
        SCOPED_TRACE(c.name);
        if (c.permissionBits && geteuid() == 0)
            continue;
        // Each case starts from an empty data folder and no fallback log, so no file is left over
        // from the previous case.
        std::filesystem::remove_all(data);
        std::filesystem::remove(fallback);
        ASSERT_TRUE(std::filesystem::create_directories(data));
        if (c.permissionBits) {
            ASSERT_TRUE(std::filesystem::create_directories(data + "/errorlogs"));
            ASSERT_EQ(chmod((data + "/errorlogs").c_str(), 0555), 0);
        } else {
            testing_support::writeFileOrDie(data + "/errorlogs", "not a folder\n");
        }

        Child child = start({"--headless", "--hedless"}, c.name);
        // Text from the command-line warning in the fallback file shows the run logs there.
        ASSERT_TRUE(waitForText(fallback, "<><>: Command line: unknown option \"--hedless\" ignored"))
            << readFileOrEmpty(fallback) << readFileOrEmpty(child.errPath);
        kill(child.pid, SIGTERM);
        EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);

        const std::string err = readFileOrEmpty(child.errPath);
        // The output names both the path that failed and where the log went instead.
        EXPECT_NE(err.find("tpwh2: the error log cannot be created as " + data + "/errorlogs/"), std::string::npos)
            << err;
        EXPECT_NE(err.find("it is written to " + fallback + "\n"), std::string::npos) << err;
        const std::string log = readFileOrEmpty(fallback);
        // The fallback log also records the path it could not use.
        EXPECT_NE(log.find("<><>: Error log: " + data + "/errorlogs/"), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.size() - 11), "log closed\n") << log;
        EXPECT_EQ(testing_support::modeOf(fallback), 0600u);
        // Write permission is restored so the folder can be removed afterwards.
        if (c.permissionBits)
            chmod((data + "/errorlogs").c_str(), 0700);
    }
}

TEST_F(Tpwh2Test, ErrorLogIsReadableByTheUserOnly)
{
    Child child = start({"--headless"}, "mode");
    ASSERT_TRUE(waitUntilRunning());
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child, 15000), 0);
    const std::string folder = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO/errorlogs";
    int logs = 0;
    // After one clean run there must be exactly one log, and every entry must carry mode 0600.
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(testing_support::modeOf(entry.path()), 0600u) << entry.path();
        ++logs;
    }
    EXPECT_EQ(logs, 1);
}

// The way a user writes a template by hand: credentials from tpwh2 --scramble, a file with
// the byte-order mark an editor may write, the driver named the Windows way in the cameras
// folder, and open_groups.txt giving the camera its CamWin.
TEST_F(Tpwh2Test, HandWrittenTemplateWithScrambledCredentialsStreamsFromADigestCamera)
{
    camsim::Options options;
    // The simulator asks for digest authentication with these credentials.
    options.auth = camsim::Auth::Digest;
    options.user = "admin";
    options.password = "secret";
    camsim::CamSim sim(options);
    ASSERT_EQ(sim.start(), 0u);

    auto scrambled = [&](const std::string &value) {
        // The value is fed on stdin to --scramble. The output, minus its trailing newline, must be
        // non-empty and must not contain the plain value.
        Child child = start({"--scramble"}, "scramble_" + value, value + "\n");
        EXPECT_EQ(waitExit(child, 10000), 0);
        std::string out = readFileOrEmpty(child.errPath);
        EXPECT_FALSE(out.empty());
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        EXPECT_EQ(out.find(value), std::string::npos) << out;
        return out;
    };
    const std::string user = scrambled("admin");
    const std::string password = scrambled("secret");

    const std::string data = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO";
    for (const char *sub : {"/templates", "/groups", "/ini", "/cameras"})
        ASSERT_TRUE(std::filesystem::create_directories(data + sub)) << sub;
    // The driver is copied as jpgfeed.so while the template names it jpgfeed.dll, so the program
    // has to find it by the other name.
    std::filesystem::copy_file(WH2_JPGFEED_PATH, data + "/cameras/jpgfeed.so");
    const std::string port = std::to_string(sim.port());
    // The file begins with a byte-order mark and uses CRLF line endings throughout.
    testing_support::writeFileOrDie(
        data + "/templates/front_door.txt",
        "\xEF\xBB\xBFi:Camera name\r\nv:Front door\r\ni:Camera driver\r\nv:jpgfeed.dll\r\n"
        "i:Camera IP addr\r\nv:127.0.0.1\r\ni:Port\r\nv:" +
            port +
            "\r\ni:Authentication\r\nv:digest\r\n"
            "i:User name\r\nv:" +
            user + "\r\ni:Password\r\nv:" + password +
            "\r\n"
            "i:setup command\r\nv:\r\ni:startup command\r\nv:/video.cgi\r\ni:getframe command\r\nv:\r\n"
            "i:shutdown command\r\nv:\r\ni:FPS\r\nv:10\r\ni:Record folder\r\nv:\r\n"
            "i:Record parameters\r\nv:\r\ni:Special\r\nv:\r\n");
    testing_support::writeFileOrDie(data + "/groups/home.txt", "f:\ni:0\nn:Home\nx:30\nt:front_door.txt\n");
    testing_support::writeFileOrDie(data + "/ini/open_groups.txt", "*cw=1:3\nhome.txt\n");

    Child child = start({"--headless", "--status"}, "home");
    // A status line with the group, the camera name and the stream status shows that the camera
    // connected through digest authentication.
    EXPECT_TRUE(waitForText(child.errPath, "CW  3  <Home><Front door>  Stream     frames"))
        << readFileOrEmpty(child.errPath) << newestLog();
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);
}

TEST_F(Tpwh2Test, DemoRunsFourSimulatedCamerasAndShowsTheirStatus)
{
    Child child = start({"--demo", "--status"}, "demo");
    // Every camera streams: each status line shows the stream status with frames counted.
    bool streaming = false;
    for (int i = 0; i < 1500 && !streaming; ++i) {
        const std::string out = readFileOrEmpty(child.errPath);
        // Only the text from the last "CW  1 " on is judged, which is the latest round of status
        // lines.
        const size_t last = out.rfind("CW  1 ");
        if (last != std::string::npos) {
            const std::string tail = out.substr(last);
            // The round counts only once CW 4 has appeared in it. Then any of the four lines that
            // lacks "Stream     frames", or still shows "frames 0 ", resets it.
            streaming = tail.find("CW  4 ") != std::string::npos;
            for (const char *cw : {"CW  1 ", "CW  2 ", "CW  3 ", "CW  4 "}) {
                const size_t at = tail.find(cw);
                // A line without its newline is still being written and counts as not streaming.
                const size_t end = at == std::string::npos ? at : tail.find('\n', at);
                if (at == std::string::npos || end == std::string::npos ||
                    tail.substr(at, end - at).find("Stream     frames") == std::string::npos ||
                    tail.substr(at, end - at).find("frames 0 ") != std::string::npos)
                    streaming = false;
            }
        }
        if (!streaming)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(streaming) << readFileOrEmpty(child.errPath);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child, 15000), 0) << readFileOrEmpty(child.errPath);
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO"))
        << "the demo never touches the user's own data folder";

    // Where the demo's files are is said at the start, with how to stop, and again at the
    // end, and it is the folder that holds them.
    const std::string out = readFileOrEmpty(child.errPath);
    // The demo keeps its own data folder, a sibling with a "-demo" suffix that has the same nested
    // layout inside.
    const std::string folder = m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO-demo/data/Tallpines/Wardhouse2_RAVO";
    EXPECT_NE(out.find("demo data in " + folder + "; Ctrl+C stops\n"), std::string::npos) << out;
    const std::string last = "tpwh2: demo ended; its templates, group and error logs stay in " + folder + "\n";
    EXPECT_NE(out.find(last), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(folder + "/templates/demo_gate.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/errorlogs"));
}

} // namespace
