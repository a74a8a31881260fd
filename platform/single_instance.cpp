#include "single_instance.h"

#include "platform/errno_map.h"
#include "platform/rc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";
// The server serves one client at a time and drops a client that has not sent its line in
// kServerReadTimeoutMs, so a stuck client never blocks it for long; a client waits longer than
// that for its answer, so it outlasts one such client ahead of it.
constexpr int kServerReadTimeoutMs = 500;
constexpr int kClientTimeoutMs = 1500;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool fillAddress(const std::string &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads one line of at most maxBytes from a non-blocking socket before the deadline.
// wakeFd, when not -1, ends the wait early (the server is stopping).
bool readLine(int fd, std::string &line, size_t maxBytes, std::chrono::steady_clock::time_point deadline, int wakeFd)
{
    line.clear();
    while (line.size() < maxBytes) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (wakeFd >= 0 && fds[1].revents != 0))
            return false;
        char buffer[16];
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, maxBytes - line.size()), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        line.append(buffer, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos)
            return true;
    }
    return false;
}

bool sendAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

struct InstanceLock::Server {
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string boundPath;
    std::function<void()> onRaise;
    std::thread thread; // last: started once everything it uses is in place

    ~Server()
    {
        if (thread.joinable()) {
            const char stop = 1;
            while (::write(wakeWrite, &stop, 1) < 0 && errno == EINTR) {}
            thread.join();
        }
        closeFd(listenFd);
        closeFd(wakeRead);
        closeFd(wakeWrite);
        if (!boundPath.empty())
            ::unlink(boundPath.c_str());
    }

    void run()
    {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & POLLIN)
                serveOne();
        }
    }

    void serveOne()
    {
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return; // the peer gave up between poll and accept, or fds ran out: try later
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerReadTimeoutMs);
        std::string line;
        bool raise = readLine(client, line, 64, deadline, wakeRead) && line == kRequest;
        if (raise)
            sendAll(client, kAnswer, deadline);
        ::close(client);
        if (raise && onRaise) {
            // The callback is the UI's; whatever it throws must not end the server thread
            // (and with it the process).
            try {
                onRaise();
            } catch (...) {
            }
        }
    }
};

InstanceLock::InstanceLock(std::string runtimeDir) : m_dir(std::move(runtimeDir)) {}

InstanceLock::~InstanceLock()
{
    m_server.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

std::string InstanceLock::lockPath() const
{
    return m_dir + "/" + kInstanceName + ".lock";
}

std::string InstanceLock::socketPath() const
{
    return m_dir + "/" + kInstanceName;
}

uint32_t InstanceLock::tryAcquire()
{
    if (m_lockFd >= 0)
        return 0;
    if (m_dir.empty())
        return 3;
    // O_NOFOLLOW: a link planted in the runtime folder must not make us create files elsewhere.
    int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return lastErrorRc();
    // flock locks belong to the open file description, so a second open in this process
    // conflicts just as another process does.
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? 183 : rcFromErrno(err);
    }
    m_lockFd = fd;
    return 0;
}

bool InstanceLock::askHolderToRaise()
{
    sockaddr_un address;
    if (m_dir.empty() || !fillAddress(socketPath(), address))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
    // A Unix-socket connect either completes at once or fails (EAGAIN: the holder's backlog is
    // full, it is not answering anyway).
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    std::string answer;
    ok = ok && sendAll(fd, kRequest, deadline) && readLine(fd, answer, 16, deadline, -1) && answer == kAnswer;
    ::close(fd);
    return ok;
}

uint32_t InstanceLock::serve(std::function<void()> onRaise)
{
    if (m_lockFd < 0 || m_server)
        return rc::InvalidParameter;
    auto server = std::make_unique<Server>();
    server->onRaise = std::move(onRaise);

    sockaddr_un address;
    const std::string path = socketPath();
    if (!fillAddress(path, address))
        return 206;
    server->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->listenFd < 0)
        return lastErrorRc();
    // A socket file left by a holder that crashed: safe to remove, we hold the lock.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return lastErrorRc();
    if (::bind(server->listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return lastErrorRc();
    server->boundPath = path;
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(server->listenFd, 8) != 0)
        return lastErrorRc();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return lastErrorRc();
    server->wakeRead = wake[0];
    server->wakeWrite = wake[1];
    try {
        server->thread = std::thread([s = server.get()] { s->run(); });
    } catch (const std::system_error &) {
        return 8;
    }
    m_server = std::move(server);
    return 0;
}

} // namespace platform
