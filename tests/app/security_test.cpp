// The program's security promises, each checked where it is kept:
//   - Basic credentials never go to a camera that offers Digest, unless "Authentication" pins
//     basic (the program's own requests here; the driver's in the hostile-camera suite);
//   - credentials never appear in what the program writes for people to read: the error log,
//     the status lines and stderr (a real run with cameras that accept and refuse them);
//   - the data folder and what it keeps private stay private under a permissive umask;
//   - no file outside a camera's macros folder is read as a macro unless the user picked it.
// Credentials in window titles and the desktop's other texts: tests/ui/qt/credentials_shown_test.cpp.
// Text from the network shown as plain text: tests/ui/qt/desktop_test.cpp, qt_prompt_test.cpp.
#include "config/credentials.h"
#include "config/templates.h"
#include "net/auth/base64.h"
#include "net/camera_request.h"
#include "platform/paths.h"
#include "services/automation.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/recording_queue.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using testing_support::LoopbackPeer;
using testing_support::PeerScript;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

// ---- Basic never beside Digest ---------------------------------------------------------------

struct SchemeCase {
    const char *name;
    const char *authentication;
    bool basicFirst; // the challenge lists Basic before Digest
    bool basicSent;  // Basic credentials may go out (pinned)
};

class HostRequestSchemes : public testing::TestWithParam<SchemeCase> {};

// The camera offers both schemes and refuses every answer: whatever the program tries, Basic
// credentials go out only where the template pins basic.
TEST_P(HostRequestSchemes, BasicOnlyWhenPinned)
{
    const SchemeCase &c = GetParam();
    const std::string basic = "WWW-Authenticate: Basic realm=\"cam\"\r\n";
    const std::string digest = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"\r\n";
    const std::string refusal = "HTTP/1.1 401 Unauthorized\r\n" + (c.basicFirst ? basic + digest : digest + basic) +
                                "Content-Length: 0\r\nConnection: close\r\n\r\n";
    LoopbackPeer::Options options;
    options.stepTimeoutMs = 1500;
    std::vector<PeerScript> scripts(3, PeerScript().receiveUntil("\r\n\r\n").send(refusal));
    LoopbackPeer peer(scripts, options);
    ASSERT_TRUE(peer.listening());

    net::CameraTarget camera{"127.0.0.1", peer.portText(), c.authentication, "admin", "s3cret-Basic"};
    net::CameraRequestOptions requestOptions;
    requestOptions.timeoutMs = 2000;
    EXPECT_EQ(net::cameraGet(camera, "/cgi-bin/status", nullptr, nullptr, requestOptions), 401u);

    const std::string credentials = net::base64Encode("admin:s3cret-Basic");
    bool basicSeen = false;
    for (size_t i = 0; i < peer.connections(); ++i) {
        const std::string request = peer.received(i);
        basicSeen = basicSeen || request.find("Authorization: Basic") != std::string::npos ||
                    request.find(credentials) != std::string::npos;
    }
    EXPECT_EQ(basicSeen, c.basicSent);
}

INSTANTIATE_TEST_SUITE_P(Preferences, HostRequestSchemes,
                         testing::Values(SchemeCase{"NoneBasicFirst", "", true, false},
                                         SchemeCase{"NoneDigestFirst", "", false, false},
                                         SchemeCase{"Best", "best", true, false},
                                         SchemeCase{"Digest", "digest", true, false},
                                         SchemeCase{"DigestPrefix", "digest-md5", true, false},
                                         SchemeCase{"PinnedBasic", "basic", false, true},
                                         SchemeCase{"PinnedBasicPrefix", "Basic please", false, true}),
                         [](const testing::TestParamInfo<SchemeCase> &i) { return std::string(i.param.name); });

// ---- a real run -------------------------------------------------------------------------------

// A tpwh2 process in folders of its own (stdout and stderr to one file), as tpwh2_test runs it.
class ProgramRun : public testing::Test {
protected:
    struct Child {
        pid_t pid = -1;
        std::string outPath;
    };

    Child start(std::vector<std::string> args, const std::string &name)
    {
        std::vector<std::string> env = {"XDG_DATA_HOME=" + m_tmp.path() + "/data",
                                        "XDG_CONFIG_HOME=" + m_tmp.path() + "/config",
                                        "XDG_RUNTIME_DIR=" + m_tmp.path() + "/run",
                                        "TMPDIR=" + m_tmp.path(),
                                        "HOME=" + m_tmp.path(),
                                        "PATH=/usr/bin:/bin"};
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0 || std::string(*e).rfind("UBSAN_OPTIONS=", 0) == 0 ||
                std::string(*e).rfind("TSAN_OPTIONS=", 0) == 0)
                env.emplace_back(*e);
        Child child;
        child.outPath = m_tmp.file(name + ".out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        args.insert(args.begin(), WH2_TPWH2_PATH);
        std::vector<char *> argv, envp;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&child.pid, WH2_TPWH2_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    static int stop(Child &child)
    {
        kill(child.pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(child.pid, &status, WNOHANG) == child.pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        return -1;
    }

    static bool waitForText(const std::string &path, const std::string &text, int ms = 20000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (readFileOrEmpty(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string dataFolder() const { return m_tmp.path() + "/data/Tallpines/Wardhouse2_RAVO"; }

    // Every error log of the data folder, one after the other.
    std::string errorLogs() const
    {
        std::string all;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(dataFolder() + "/errorlogs", error))
            all += readFileOrEmpty(entry.path().string());
        return all;
    }

    // A template of a jpgfeed camera, credentials scrambled as the program keeps them.
    void writeCamera(const std::string &file, const std::string &name, const std::string &port,
                     const std::string &authentication, const std::string &user, const std::string &password)
    {
        std::string storedUser, storedPassword;
        ASSERT_EQ(config::scrambleCredential(user, &storedUser), 0u);
        ASSERT_EQ(config::scrambleCredential(password, &storedPassword), 0u);
        writeFileOrDie(dataFolder() + "/templates/" + file,
                       "i:Camera name\nv:" + name +
                           "\ni:Camera driver\nv:jpgfeed.dll\ni:Camera IP addr\nv:127.0.0.1\n" + "i:Port\nv:" + port +
                           "\ni:Authentication\nv:" + authentication + "\ni:User name\nv:" + storedUser +
                           "\ni:Password\nv:" + storedPassword +
                           "\ni:setup command\nv:\ni:startup command\nv:/video.cgi\ni:getframe command\nv:\n"
                           "i:shutdown command\nv:\ni:FPS\nv:10\ni:Record folder\nv:\ni:Record parameters\nv:\n"
                           "i:Special\nv:MAXTOGET=2\ni:Auto-restart camera\nv:yes\n");
    }

    TempDir m_tmp;
};

camsim::Options simulatorWith(camsim::Auth auth, const std::string &user, const std::string &password)
{
    camsim::Options o;
    o.width = 160;
    o.height = 120;
    o.fps = 5;
    o.auth = auth;
    o.user = user;
    o.password = password;
    return o;
}

// Cameras that accept their credentials, refuse them under Basic and under Digest, a password
// too long for the driver, and a camera that is not there: everything the run writes for
// people (the status lines and stderr, every error log) is searched for the passwords and
// their Basic form.
TEST_F(ProgramRun, CredentialsNeverReachTheLogTheStatusLinesOrStderr)
{
    struct Credentials {
        std::string user, password;
    };
    const Credentials good{"viewer-Qx7", "Pa55-w0rd-Zx91"};
    const Credentials basicWrong{"gate-Kd2", "Wr0ng-Pa55-Kq3"};
    const Credentials digestWrong{"yard-Lm5", "D1gest-Wr0ng-Mv8"};
    const Credentials tooLong{"long-Tt4", "L0ng-" + std::string(120, 'y') + "-Pw"};
    const Credentials away{"away-Hh6", "Aw4y-Pa55-Rr2"};

    camsim::CamSim digestCamera(simulatorWith(camsim::Auth::Digest, good.user, good.password));
    camsim::CamSim basicCamera(simulatorWith(camsim::Auth::Basic, basicWrong.user, "the-right-one"));
    camsim::CamSim refusingDigest(simulatorWith(camsim::Auth::Digest, digestWrong.user, "the-right-one"));
    for (camsim::CamSim *sim : {&digestCamera, &basicCamera, &refusingDigest})
        ASSERT_EQ(sim->start(), 0u);
    testing_support::HeldLoopbackPort nobody(SOCK_STREAM);
    ASSERT_FALSE(nobody.port().empty());

    for (const char *sub : {"/templates", "/groups", "/ini", "/cameras"})
        std::filesystem::create_directories(dataFolder() + sub);
    std::filesystem::copy_file(WH2_JPGFEED_PATH, dataFolder() + "/cameras/jpgfeed.so");
    writeCamera("good.txt", "Good", std::to_string(digestCamera.port()), "digest", good.user, good.password);
    writeCamera("basic.txt", "BasicWrong", std::to_string(basicCamera.port()), "basic", basicWrong.user,
                basicWrong.password);
    writeCamera("digest.txt", "DigestWrong", std::to_string(refusingDigest.port()), "", digestWrong.user,
                digestWrong.password);
    writeCamera("long.txt", "TooLong", std::to_string(digestCamera.port()), "digest", tooLong.user, tooLong.password);
    writeCamera("away.txt", "Away", nobody.port(), "best", away.user, away.password);
    writeFileOrDie(dataFolder() + "/groups/site.txt",
                   "f:\ni:0\nn:Site\nx:30\nt:good.txt\nt:basic.txt\nt:digest.txt\nt:long.txt\nt:away.txt\n");
    writeFileOrDie(dataFolder() + "/ini/open_groups.txt", "*cw=5:1,2,3,4,5\nsite.txt\n");

    Child child = start({"--headless", "--status"}, "run");
    // Every camera has been at it: one streams, the others have failed and been logged.
    EXPECT_TRUE(waitForText(child.outPath, "<Site><Good>  Stream")) << readFileOrEmpty(child.outPath);
    for (const char *line : {"<Site><BasicWrong>: Camera driver authentication failed (resp = 401)",
                             "<Site><DigestWrong>: Camera driver authentication failed (resp = 401)",
                             "<Site><TooLong>: Camera template parse failed on Password", "<Site><Away>:"}) {
        bool seen = false;
        for (int i = 0; i < 2000 && !seen; ++i) {
            seen = errorLogs().find(line) != std::string::npos;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << line << "\n" << errorLogs() << readFileOrEmpty(child.outPath);
    }
    EXPECT_EQ(stop(child), 0);

    const std::string texts = readFileOrEmpty(child.outPath) + errorLogs();
    ASSERT_NE(texts.find("log closed"), std::string::npos);
    for (const Credentials &c : {good, basicWrong, digestWrong, tooLong, away}) {
        for (const std::string &secret :
             {c.password, net::base64Encode(c.user + ":" + c.password), c.password.substr(0, 12)}) {
            EXPECT_EQ(texts.find(secret), std::string::npos) << "\"" << secret << "\" was written:\n" << texts;
        }
    }
}

// ---- private folders and files ------------------------------------------------------------------

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// umask 0 would make every folder 0777 and every file 0666: the program's own are 0700 and
// 0600 all the same (what a user made keeps its mode).
TEST_F(ProgramRun, DataFolderAndPrivateFilesStayPrivateUnderAPermissiveUmask)
{
    Child child;
    {
        ScopedUmask open(0); // the program inherits it
        child = start({"--headless"}, "umask");
    }
    bool running = false;
    for (int i = 0; i < 2000 && !running; ++i) {
        running = errorLogs().find("log created") != std::string::npos;
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running) << readFileOrEmpty(child.outPath);
    EXPECT_EQ(stop(child), 0);

    const std::string data = dataFolder();
    for (const std::string &folder :
         {m_tmp.path() + "/data/Tallpines", data, data + "/templates", data + "/groups", data + "/cameras",
          data + "/ini", data + "/snapshots", data + "/errorlogs", m_tmp.path() + "/config/Tallpines/Wardhouse2_RAVO"})
        EXPECT_EQ(testing_support::modeOf(folder), 0700u) << folder;
    for (const auto &entry : std::filesystem::directory_iterator(data + "/errorlogs"))
        EXPECT_EQ(testing_support::modeOf(entry.path().string()), 0600u) << entry.path();
    EXPECT_EQ(testing_support::modeOf(m_tmp.path() + "/config/Tallpines/Wardhouse2_RAVO/run-record"), 0600u);

    // A template saved by the program holds credentials: user-only, new or rewritten.
    ScopedUmask open(0);
    platform::setDataFolder(data);
    config::TemplateRecord record;
    record.items = {{"Camera name", "Gate"}, {"User name", "admin"}, {"Password", "pw"}};
    EXPECT_EQ(config::saveTemplate("gate.txt", record), 0u);
    EXPECT_EQ(testing_support::modeOf(data + "/templates/gate.txt"), 0600u);
    EXPECT_EQ(config::saveTemplate("gate.txt", record), 0u);
    EXPECT_EQ(testing_support::modeOf(data + "/templates/gate.txt"), 0600u);
    platform::setDataFolder("");
}

// ---- macros stay in their folder -----------------------------------------------------------------

class MacroHost : public services::AutomationHost {
public:
    explicit MacroHost(config::TemplateRecord record) : m_record(std::move(record)) {}
    uint32_t camWinCount() const override { return 1; }
    const config::TemplateRecord *templateOf(uint32_t) const override { return &m_record; }
    bool schedulable(uint32_t) const override { return true; }
    bool closing(uint32_t) const override { return false; }
    void startExpunge() override {}

private:
    config::TemplateRecord m_record;
};

// A schedule list whose names lead out of the folder (up, absolute, with backslashes) and a
// numbered macro that is a link to a file outside: the file outside holds a request that must
// never be sent. A name inside the folder runs, so the list is read.
TEST(MacroFolder, NoFileOutsideItIsReadAsAMacro)
{
    TempDir tmp;
    testing_support::RecordingQueue queue;
    const std::string folder = tmp.path() + "/macros/gate";
    std::filesystem::create_directories(folder + "/sub");
    writeFileOrDie(tmp.path() + "/macros/secret.txt", "GET /leaked-from-outside\n");
    writeFileOrDie(tmp.path() + "/secret.txt", "GET /leaked-from-outside\n");
    writeFileOrDie(folder + "/inside.txt", "GET /inside\n");
    writeFileOrDie(folder + "/sub/deeper.txt", "GET /deeper\n");
    ASSERT_EQ(::symlink((tmp.path() + "/secret.txt").c_str(), (folder + "/2.txt").c_str()), 0);
    ASSERT_EQ(::symlink((tmp.path() + "/macros").c_str(), (folder + "/up").c_str()), 0);
    writeFileOrDie(folder + "/sch_list.txt", "07:00=../secret.txt\n"
                                             "07:01=" +
                                                 tmp.path() +
                                                 "/secret\n"
                                                 "07:02=..\\secret\n"
                                                 "07:03=sub/../../secret\n"
                                                 "07:04=up/secret\n"
                                                 "07:05=2.txt\n"
                                                 "07:06=inside\n"
                                                 "07:07=sub/deeper\n");

    config::TemplateRecord record;
    record.items = {{"Camera name", "Gate"}, {"Macros folder", folder}};
    MacroHost host(record);
    std::mutex mutex;
    std::vector<std::string> sent;
    services::MacroRequests requests;
    requests.get = [&](uint32_t, const char *path) {
        std::lock_guard lock(mutex);
        sent.emplace_back(path);
        return 0u;
    };
    requests.post = [&](uint32_t, const char *path, const char *, uint32_t) {
        std::lock_guard lock(mutex);
        sent.emplace_back(path);
        return 0u;
    };
    services::Automation automation(host, requests);
    ASSERT_EQ(automation.loadSchedule(1), 0u);
    const size_t entries = automation.schedule(1).size();
    ASSERT_EQ(entries, 8u);
    for (uint32_t entry = 1; entry <= entries; ++entry)
        automation.processMacro(1, entry);
    // The numbered link, as the "Exec. macro" menu would run it.
    for (const services::MacroMenuItem &item : automation.macroMenuItems(1))
        EXPECT_TRUE(item.slot != 2 || item.greyed) << "the link outside is offered as a macro";

    std::lock_guard lock(mutex);
    EXPECT_EQ(sent, (std::vector<std::string>{"/inside", "/deeper"}));
}

} // namespace
