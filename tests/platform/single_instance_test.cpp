/*
 * Tests InstanceLock, which lets one holder per runtime folder own a lock file and serve a Unix
 * socket in that folder. A later instance is refused with 183 and can ask the holder, over the
 * socket, to run its raise callback. tryAcquire must succeed before serve. The callback runs on
 * the server's thread, so RaiseCounter counts under a mutex and lets the test wait with a time
 * bound. Other cases cover stale sockets, malformed requests, descriptor inheritance, unusable
 * folders and holders in other processes, including a holder killed without cleanup.
 */
#include "platform/single_instance.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

// Counts raise calls from the server thread; the test waits for a count with a bound.
class RaiseCounter {
public:
    std::function<void()> callback()
    {
        // The callback captures this, so the counter must outlive every server that may call it.
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_cv.notify_all();
        };
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most five seconds and returns false on timeout, so a lost raise fails the test
        // instead of hanging it.
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // Masks off the file type and keeps the permission and special bits. lstat reports on a
    // symlink itself rather than its target.
    return st.st_mode & 07777;
}

bool fdIsCloseOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(InstanceLock, SecondInstanceIsRefusedAndRaisesTheFirst)
{
    TempDir dir;
    RaiseCounter raised;
    auto first = std::make_unique<InstanceLock>(dir.path());
    ASSERT_EQ(first->tryAcquire(), 0u);
    EXPECT_TRUE(first->held());
    EXPECT_EQ(first->tryAcquire(), 0u); // asking again while holding is fine
    ASSERT_EQ(first->serve(raised.callback()), 0u);
    // Both the lock file and the socket are private to their owner.
    EXPECT_EQ(modeOf(first->lockPath()), 0600u);
    EXPECT_EQ(modeOf(first->socketPath()), 0600u);

    InstanceLock second(dir.path());
    EXPECT_EQ(second.tryAcquire(), 183u);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.serve([] {}), 87u); // only the holder serves
    // A refused instance can still reach the holder, and each ask raises once, so the count goes
    // to 1 and then 2.
    EXPECT_TRUE(second.askHolderToRaise());
    ASSERT_TRUE(raised.waitFor(1));
    EXPECT_TRUE(second.askHolderToRaise());
    ASSERT_TRUE(raised.waitFor(2));

    // Destroying the holder frees the lock and removes its socket, so the second instance can take
    // over.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.file(kInstanceName))); // socket removed
    EXPECT_FALSE(second.askHolderToRaise());                        // nobody to ask
    EXPECT_EQ(second.tryAcquire(), 0u);
    // No raise arrived once the holder was gone.
    EXPECT_EQ(raised.count(), 2);
}

TEST(InstanceLock, StaleSocketFromACrashedHolderIsReplaced)
{
    TempDir dir;
    // What a crashed holder leaves: a socket file nobody listens on.
    {
        // Binding and then closing leaves a socket file that refuses connections.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file(kInstanceName);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    }
    InstanceLock probe(dir.path());
    // A socket file nobody listens on counts as no holder.
    EXPECT_FALSE(probe.askHolderToRaise());

    RaiseCounter raised;
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.tryAcquire(), 0u);
    // serve has to replace the stale file, because binding to a path that already exists fails.
    ASSERT_EQ(holder.serve(raised.callback()), 0u);
    EXPECT_TRUE(probe.askHolderToRaise());
    EXPECT_TRUE(raised.waitFor(1));
}

TEST(InstanceLock, WrongRequestsAreIgnored)
{
    TempDir dir;
    RaiseCounter raised;
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.tryAcquire(), 0u);
    ASSERT_EQ(holder.serve(raised.callback()), 0u);

    // Unknown words, extra words and a different letter case are all closed without an answer and
    // raise nothing.
    for (const char *request : {"hello\n", "raise now\n", "RAISE\n"}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = holder.socketPath();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(send(fd, request, strlen(request), MSG_NOSIGNAL), ssize_t(strlen(request)));
        char answer[8];
        EXPECT_EQ(recv(fd, answer, sizeof answer, 0), 0) << request; // closed without "ok"
        close(fd);
    }
    // A client that connects and says nothing is dropped in time; the server still answers.
    int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, holder.socketPath().c_str(), holder.socketPath().size() + 1);
    // The silent connection stays open while another instance asks, so one idle client cannot
    // stall the server.
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    InstanceLock asker(dir.path());
    EXPECT_TRUE(asker.askHolderToRaise());
    EXPECT_TRUE(raised.waitFor(1));
    close(silent);
    // Only the asker raised; the bad requests and the silent client did not.
    EXPECT_EQ(raised.count(), 1);
}

std::set<int> openFds()
{
    std::set<int> fds;
    // Lists this process's open descriptors by their names in /proc. The iterator's own descriptor
    // shows up in the listing too.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

TEST(InstanceLock, DescriptorsAreNotInheritedByPrograms)
{
    TempDir dir;
    const std::set<int> before = openFds();
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.tryAcquire(), 0u);
    ASSERT_EQ(holder.serve([] {}), 0u);
    int added = 0;
    for (int fd : openFds()) {
        if (before.count(fd) || fcntl(fd, F_GETFD) < 0)
            continue; // the listing's own descriptor is closed by now
        ++added;
        EXPECT_TRUE(fdIsCloseOnExec(fd)) << "fd " << fd << " would be inherited";
    }
    EXPECT_GE(added, 3); // the lock file, the listening socket, the wake-up pipe
}

TEST(InstanceLock, UnusableRuntimeFolder)
{
    TempDir dir;
    writeFileOrDie(dir.file("file"), "x");
    // An empty path, a missing folder, a regular file and a nonexistent path with a long name all
    // make tryAcquire fail. They also leave no holder to ask.
    for (const std::string &bad :
         {std::string(), dir.file("missing"), dir.file("file"), dir.path() + "/" + std::string(200, 'x')}) {
        InstanceLock lock(bad);
        EXPECT_NE(lock.tryAcquire(), 0u) << bad;
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.askHolderToRaise());
    }
    // A folder too deep for a socket address: the lock works, serving cannot.
    std::string deep = dir.path();
    // Past 120 characters the folder is still usable, but a socket path inside it no longer fits
    // sun_path, which holds 108 bytes on Linux.
    while (deep.size() < 120)
        deep += "/deeper";
    std::filesystem::create_directories(deep);
    InstanceLock lock(deep);
    ASSERT_EQ(lock.tryAcquire(), 0u);
    // serve reports 206 for the socket path that does not fit, while the lock stays held.
    EXPECT_EQ(lock.serve([] {}), 206u);
    EXPECT_FALSE(lock.askHolderToRaise());
}

TEST(InstanceLock, AcrossProcesses)
{
    TempDir dir;
    RaiseCounter raised;
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.tryAcquire(), 0u);
    ASSERT_EQ(holder.serve(raised.callback()), 0u);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The later instance: refused, asks the holder to raise, ends.
        InstanceLock later(dir.path());
        const uint32_t rc = later.tryAcquire();
        const bool asked = later.askHolderToRaise();
        // _exit ends the child at once, so it never returns into the test framework or runs
        // destructors of objects copied by fork.
        _exit(rc == 183 && asked ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's request is handled by the parent's server thread, so the raise is counted in
    // this process.
    EXPECT_TRUE(raised.waitFor(1));
}

TEST(InstanceLock, LockIsFreedWhenTheHolderProcessDies)
{
    TempDir dir;
    // The child writes one byte, y or n, only after acquiring and serving. The parent reads it
    // before testing, so there is no race with the child's start-up.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto *lock = new InstanceLock(dir.path()); // never destroyed: the process is killed
        const char result = lock->tryAcquire() == 0 && lock->serve([] {}) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &result, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    ASSERT_EQ(result, 'y');

    InstanceLock mine(dir.path());
    // While the child lives, its lock refuses this instance and its server still answers.
    EXPECT_EQ(mine.tryAcquire(), 183u);
    EXPECT_TRUE(mine.askHolderToRaise());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The kill left the socket file behind; the lock is free all the same.
    EXPECT_FALSE(mine.askHolderToRaise());
    // The lock died with the process, and serve replaces the socket file the kill left behind.
    EXPECT_EQ(mine.tryAcquire(), 0u);
    EXPECT_EQ(mine.serve([] {}), 0u);
}

} // namespace
