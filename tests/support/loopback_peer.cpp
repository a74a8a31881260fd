/*
 * Runs the scriptable loopback peer and the held port used by socket tests. A script is a list of
 * steps that the builder methods append, and the peer plays one script per accepted connection on
 * its own thread: run() accepts connections in order and hands each to play(), which walks the
 * steps. Every wait goes through waitFor(), which polls the socket together with a wake pipe, so
 * the destructor can end any wait by setting m_stop and writing one byte. Received bytes,
 * failures, pending releases and the done flag sit under m_mutex and are signalled through
 * m_changed, which the test-side waits and getters read.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

HeldLoopbackPort::HeldLoopbackPort(int type)
{
    // No SO_REUSEADDR is set here, so the held port cannot be shared; when socket() fails, m_fd
    // stays -1 and port() stays empty.
    m_fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // size goes in as the buffer length and comes back from getsockname as the length written.
    socklen_t size = sizeof a;
    // Binding port 0 lets the system choose a port, which getsockname then reads back; if any of
    // the three calls fails, m_port is left empty.
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), size) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        m_port = std::to_string(ntohs(a.sin_port));
}

HeldLoopbackPort::~HeldLoopbackPort()
{
    // m_fd is -1 when socket() failed in the constructor, and then there is nothing to close.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Appends a default step of the given kind and returns it so the caller can fill its one field;
// each builder uses the reference at once, before a later emplace_back could move the vector's
// storage.
PeerScript::Step &PeerScript::add(Kind kind)
{
    m_steps.emplace_back();
    m_steps.back().kind = kind;
    return m_steps.back();
}

PeerScript &PeerScript::send(std::string bytes)
{
    add(Kind::Send).bytes = std::move(bytes);
    return *this;
}

PeerScript &PeerScript::pause(uint32_t ms)
{
    add(Kind::Pause).ms = ms;
    return *this;
}

PeerScript &PeerScript::receive(size_t count)
{
    add(Kind::Receive).count = count;
    return *this;
}

PeerScript &PeerScript::receiveUntil(std::string mark)
{
    add(Kind::ReceiveUntil).bytes = std::move(mark);
    return *this;
}

PeerScript &PeerScript::waitForRelease()
{
    add(Kind::WaitRelease);
    return *this;
}

PeerScript &PeerScript::call(std::function<void()> action)
{
    add(Kind::Call).action = std::move(action);
    return *this;
}

PeerScript &PeerScript::shutdownSend()
{
    add(Kind::ShutdownSend);
    return *this;
}

PeerScript &PeerScript::close()
{
    add(Kind::Close);
    return *this;
}

PeerScript &PeerScript::reset()
{
    add(Kind::Reset);
    return *this;
}

PeerScript &PeerScript::drain()
{
    add(Kind::Drain);
    return *this;
}

// Both shorter constructors end up in the vector form: this one supplies default Options, the next
// wraps its one script in a vector.
LoopbackPeer::LoopbackPeer(PeerScript script) : LoopbackPeer(std::move(script), Options{}) {}

LoopbackPeer::LoopbackPeer(PeerScript script, Options options)
    : LoopbackPeer(std::vector<PeerScript>{std::move(script)}, options)
{
}

LoopbackPeer::LoopbackPeer(std::vector<PeerScript> scripts, Options options)
    : m_options(options), m_scripts(std::move(scripts))
{
    // The wake pipe is non-blocking so the destructor's write never blocks. On any failure here
    // m_done is set, so waitDone() returns true at once, no thread is started and m_listenFd stays
    // -1, which makes listening() false.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        m_listenErrno = errno;
        m_done = true;
        return;
    }
    const int family = m_options.ipv6 ? AF_INET6 : AF_INET;
    // Non-blocking, so an accept4 after poll reported a connection that has since gone away gives
    // EAGAIN or ECONNABORTED instead of blocking the thread.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_listenErrno = errno;
        m_done = true;
        return;
    }
    // Lets a fixed Options::port be bound again while earlier connections on it linger in
    // TIME_WAIT; a failure of setsockopt is ignored.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage local{};
    // Set to the size of the family's address struct in the branch below, then used in and out by
    // getsockname.
    socklen_t size = 0;
    if (m_options.ipv6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(local);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(m_options.port);
        size = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(local);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_options.port);
        size = sizeof a;
    }
    // Any failing call among bind, listen and getsockname closes the socket and records its errno;
    // the backlog of 16 only bounds connections waiting while an earlier script plays.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), size) < 0 || ::listen(fd, 16) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) < 0) {
        m_listenErrno = errno;
        ::close(fd);
        m_done = true;
        return;
    }
    // With Options::port 0 this is the port the system chose, read back from getsockname.
    m_port = m_options.ipv6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(local).sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port);
    m_listenFd = fd;
    // The thread starts last, after every member run() reads has been set, matching m_thread's
    // place as the last member.
    m_thread = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer()
{
    // m_stop goes first so every later check in waitFor and in the WaitRelease predicate sees it;
    // the pipe byte then wakes a poll in progress, and the notify under the mutex wakes a
    // condition wait without losing the wake-up. Only after the join may the descriptors the
    // thread uses be closed.
    m_stop.store(true);
    if (m_wake[1] >= 0) {
        const char byte = 1;
        // One byte is enough: the pipe is never read, so its read end stays readable and every
        // later waitFor returns -1 at once.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_changed.notify_all();
    }
    // Not joinable when the constructor returned early, since no thread was started.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Returns true immediately after a failed constructor, because m_done was already set there.
bool LoopbackPeer::waitDone(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

// The predicate is false until run() has added the connection's entry; count is the total received
// on that connection, not bytes since the call.
bool LoopbackPeer::waitReceived(size_t count, uint32_t timeoutMs, size_t connection)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return connection < m_received.size() && m_received[connection].size() >= count; });
}

// A counter rather than a flag, so a release given before the script reaches its WaitRelease step
// is kept, and two releases let two such steps pass.
void LoopbackPeer::release()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_releases;
    m_changed.notify_all();
}

// Returns a copy, so play() can search the text outside the lock while readSome appends to the
// original.
std::string LoopbackPeer::received(size_t connection) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return connection < m_received.size() ? m_received[connection] : std::string();
}

size_t LoopbackPeer::connections() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_received.size();
}

std::vector<std::string> LoopbackPeer::failures() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failures;
}

void LoopbackPeer::fail(size_t connection, const std::string &what)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failures.push_back("connection " + std::to_string(connection) + ": " + what);
}

// The deadline is fixed once, so EINTR retries do not extend the wait: with 5000 ms and an
// interruption after 1200 ms, the retry polls for about 3800 ms. With fd -1 only the wake pipe is
// polled, which is how a Pause step sleeps.
int LoopbackPeer::waitFor(int fd, short events, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_stop.load())
            return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wake pipe comes first and its revents is checked before the result, so a stop wins
        // even when fd is ready too.
        pollfd entries[2] = {{m_wake[0], POLLIN, 0}, {fd, events, 0}};
        const nfds_t count = fd >= 0 ? 2 : 1;
        // A remaining time of zero or less makes poll return at once, and its 0 result then
        // reports the time-out.
        const int n = ::poll(entries, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Any event on the pipe, including POLLERR, counts as stopped, as does a poll error other
        // than EINTR.
        if (n < 0 || entries[0].revents)
            return -1;
        if (n == 0)
            return 0;
        // Ready also covers POLLERR or POLLHUP on fd; the following recv or send then reports the
        // error or the end.
        return 1;
    }
}

// Returns false only when the wait timed out or was stopped; otherwise true, with closed set on
// end of data or a receive error. EAGAIN or EINTR return true with nothing added, so the caller
// simply loops again.
bool LoopbackPeer::readSome(int fd, size_t connection, bool &closed)
{
    closed = false;
    if (waitFor(fd, POLLIN, m_options.stepTimeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // Zero is the client's orderly end and a negative result is an error such as a reset; both end
    // the reading as closed.
    if (n <= 0) {
        closed = true;
        return true;
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    // The entry exists because run() adds it before calling play() for this connection.
    m_received[connection].append(buffer, static_cast<size_t>(n));
    m_changed.notify_all();
    return true;
}

void LoopbackPeer::play(int fd, size_t connection, const PeerScript &script)
{
    using Kind = PeerScript::Kind;
    // Example: the client sends "ABCDEF" at once and the script is receive(2) then
    // receiveUntil("E"); the first step moves cursor to 2, the second finds E at 4 and moves it to
    // 5, leaving "F" for a later step.
    size_t cursor = 0;
    for (const PeerScript::Step &step : script.steps()) {
        switch (step.kind) {
        case Kind::Send: {
            size_t sent = 0;
            while (sent < step.bytes.size()) {
                // Each partial send waits for writability first; a stop (-1) ends the script
                // without recording a failure, a time-out (0) records one.
                const int ready = waitFor(fd, POLLOUT, m_options.stepTimeoutMs);
                if (ready <= 0) {
                    if (ready == 0)
                        fail(connection, "send timed out");
                    ::close(fd);
                    return;
                }
                // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the
                // test process; the error comes back as EPIPE instead.
                const ssize_t n = ::send(fd, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n < 0) {
                    fail(connection, std::string("send: ") + std::strerror(errno));
                    ::close(fd);
                    return;
                }
                sent += static_cast<size_t>(n);
            }
            break;
        }
        case Kind::Pause:
            // For a pause the time-out is the normal end; only a stop (-1) ends the script.
            if (waitFor(-1, 0, step.ms) < 0) {
                ::close(fd);
                return;
            }
            break;
        case Kind::Receive:
        case Kind::ReceiveUntil: {
            // The cursor marks what earlier steps took, so a read that brought more than
            // one step wanted leaves the rest to the next step.
            for (;;) {
                const std::string have = received(connection);
                // Needs count bytes beyond the cursor: with cursor 3 and count 4, seven bytes must
                // have arrived in all.
                if (step.kind == Kind::Receive && have.size() >= cursor + step.count) {
                    cursor += step.count;
                    break;
                }
                // The search starts at the cursor, so a mark that an earlier step already consumed
                // is not matched again; an empty mark matches at the cursor at once.
                const size_t at = step.kind == Kind::ReceiveUntil ? have.find(step.bytes, cursor) : std::string::npos;
                if (at != std::string::npos) {
                    cursor = at + step.bytes.size();
                    break;
                }
                bool closed = false;
                // Data already recorded is checked before reading, so bytes an earlier read
                // brought can satisfy this step without waiting; only then is another read made.
                if (!readSome(fd, connection, closed) || closed) {
                    // Failures caused by the peer being destroyed are not recorded.
                    if (!m_stop.load())
                        fail(connection, closed ? "client closed before the expected bytes" : "receive timed out");
                    ::close(fd);
                    return;
                }
            }
            break;
        }
        case Kind::WaitRelease: {
            std::unique_lock<std::mutex> hold(m_mutex);
            // The wait holds m_mutex, which guards m_releases; m_stop is atomic and set before the
            // destructor's notify, so the predicate sees it.
            const bool released = m_changed.wait_for(hold, std::chrono::milliseconds(m_options.stepTimeoutMs),
                                                     [this] { return m_releases > 0 || m_stop.load(); });
            // A stop ends the script quietly; a time-out is recorded directly, since m_mutex is
            // already held here and fail() would lock it again.
            if (!released || m_stop.load()) {
                if (!released)
                    m_failures.push_back("connection " + std::to_string(connection) + ": not released");
                hold.unlock();
                ::close(fd);
                return;
            }
            // Each WaitRelease step takes exactly one release from the count.
            --m_releases;
            break;
        }
        case Kind::Call:
            // Runs on the peer's thread without m_mutex held, so the action may call the peer's
            // getters.
            step.action();
            break;
        case Kind::ShutdownSend:
            ::shutdown(fd, SHUT_WR);
            break;
        case Kind::Close:
            ::close(fd);
            return;
        case Kind::Reset: {
            // SO_LINGER on with a zero time makes close() discard unsent data and send a reset
            // instead of the orderly end.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
            return;
        }
        case Kind::Drain:
            for (;;) {
                bool closed = false;
                // A time-out while waiting for the client's end is recorded as its failure to
                // close; bytes read meanwhile are still recorded.
                if (!readSome(fd, connection, closed)) {
                    if (!m_stop.load())
                        fail(connection, "client did not close");
                    ::close(fd);
                    return;
                }
                if (closed)
                    break;
            }
            break;
        }
    }
    ::close(fd);
}

// Scripts are played strictly one after another: the next connection is not accepted until the
// previous script has ended, so a client connecting early waits in the backlog. i serves as both
// the script index and the connection index.
void LoopbackPeer::run()
{
    size_t i = 0;
    while (i < m_scripts.size()) {
        // Each accept is bounded by the step time-out; a stop (-1) ends the loop without recording
        // a failure.
        const int ready = waitFor(m_listenFd, POLLIN, m_options.stepTimeoutMs);
        if (ready <= 0) {
            if (ready == 0)
                fail(i, "no connection came");
            break;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Transient accept errors retry without moving on to the next script.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            fail(i, std::string("accept: ") + std::strerror(errno));
            break;
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // The entry is added before play() so received(), connections() and waitReceived() see
            // the connection, and readSome() can index it.
            m_received.emplace_back();
            m_changed.notify_all();
        }
        play(fd, i, m_scripts[i]);
        ++i;
    }
    // m_done is also set after an early break, so waitDone() returning true does not by itself
    // mean every script succeeded; failures() tells that.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

} // namespace testing_support
