// Stream sockets: connect, close, send, listen, accept, and the readability wait.
#include "socket.h"
#include "socket_support.h"

#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/rc.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

using namespace detail;

namespace {

// Used when the caller gives 0 or more than the longest allowed wait; see connectWaitMs.
constexpr uint32_t kDefaultConnectWaitMs = 10000;
constexpr uint32_t kLongestConnectWaitMs = 60000;
constexpr int kListenBacklog = 10;
constexpr uint32_t kMaxWaitSockets = 32; // one bit each in the ready mask

// Socket options a connect asks for.
uint32_t applyConnectOptions(int fd, uint32_t options)
{
    // Options are set in turn and the first failure is returned, which leaves the later options
    // unset.
    if (options & kConnectKeepAlive) {
        if (uint32_t code = setFlag(fd, SOL_SOCKET, SO_KEEPALIVE, 1))
            return code;
    }
    // With kConnectNoLinger, kConnectReuseAddress is ignored, because the two share this if/else.
    if (options & kConnectNoLinger) {
        // An l_onoff of 0 turns lingering off, so close returns at once.
        const linger off{0, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) < 0)
            return lastSocketRc();
    } else if (options & kConnectReuseAddress) {
        if (uint32_t code = setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
            return code;
    }
    return rc::Ok;
}

// Starts the connect and waits for its outcome.
uint32_t connectWithin(int fd, const sockaddr *target, socklen_t size, uint32_t waitMs)
{
    // The socket is non-blocking, so success here means the connect finished at once, as it can
    // with a local peer.
    if (::connect(fd, target, size) == 0)
        return rc::Ok;
    const uint32_t started = lastSocketRc();
    // An interrupted connect goes on in the background like one in progress.
    if (started != rc::WsaInProgress && started != rc::WsaWouldBlock && started != rc::WsaInterrupted)
        return started;
    // Writable means the connect has ended, either way; SO_ERROR below tells which.
    const uint32_t waited = waitFor(fd, POLLOUT, waitMs);
    // A wait that runs out is reported as a Winsock timeout rather than the internal
    // kWaitTimedOut.
    if (waited == kWaitTimedOut)
        return rc::WsaTimedOut;
    if (waited != rc::Ok)
        return waited;
    int err = 0;
    socklen_t errSize = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errSize) < 0)
        return lastSocketRc();
    // Reading SO_ERROR also clears it; its errno value becomes the result.
    return platform::rcFromSocketErrno(err);
}

} // namespace

uint32_t connectWaitMs(uint32_t timeoutMs)
{
    // 0 or anything above 60000 gives 10000: 500 stays 500, and 75000 becomes 10000.
    return (timeoutMs == 0 || timeoutMs > kLongestConnectWaitMs) ? kDefaultConnectWaitMs : timeoutMs;
}

uint32_t NetConnect(Socket *socket, const char *address, const char *port, uint32_t options, uint32_t timeoutMs)
{
    ensureStarted();
    // The handle must come in empty, so a live socket is never overwritten; an empty address is
    // refused.
    if (!socket || !isNoSocket(*socket) || !address || !*address)
        return rc::InvalidParameter;
    // Only the low eight option bits count; higher bits are dropped before the checks.
    options &= 0xFF;
    if (options & kConnectUnsupported)
        return rc::NotSupported;
    // Port 80 when the port text is null or empty.
    uint32_t portValue = 80;
    if (port && *port) {
        if (!parsePort(port, portValue))
            return rc::InvalidParameter;
        // An over-large port is clamped rather than refused: "70000" parses as 70000 and becomes
        // 65535.
        if (portValue > kMaxPort)
            portValue = kMaxPort;
    }

    sockaddr_storage target{};
    socklen_t targetSize = 0;
    // The family follows the address text: any colon selects IPv6, otherwise the host goes through
    // the IPv4 resolver, which may look up a name.
    const bool v6 = isIpv6Text(address);
    if (v6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(target);
        if (!ipv6Address(address, static_cast<uint16_t>(portValue), a)) {
            *socket = kNoSocket;
            return rc::InvalidParameter;
        }
        targetSize = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(target);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(portValue));
        // No text fallback here: a lookup error is returned as it is.
        if (uint32_t code = resolveIpv4(address, false, a.sin_addr)) {
            *socket = kNoSocket;
            return code;
        }
        targetSize = sizeof a;
    }

    uint32_t code = rc::Ok;
    // Opened non-blocking so connectWithin can limit the connect with its own wait.
    const int fd = openSocket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, code);
    if (fd < 0) {
        *socket = kNoSocket;
        return code;
    }
    code = applyConnectOptions(fd, options);
    if (code == rc::Ok)
        code = connectWithin(fd, reinterpret_cast<const sockaddr *>(&target), targetSize, connectWaitMs(timeoutMs));
    // IPv6 sockets stay non-blocking whatever the options say.
    if (code == rc::Ok && !v6 && (options & kConnectBlocking))
        code = setNonBlocking(fd, false);
    // On any failure after the socket was opened, it is closed and the handle is left empty.
    if (code != rc::Ok) {
        closeFd(fd);
        *socket = kNoSocket;
        return code;
    }
    *socket = fd;
    return rc::Ok;
}

uint32_t NetClose(Socket *socket, uint32_t how)
{
    if (!socket || how != 0)
        return rc::InvalidParameter;
    // The caller's handle is cleared before the validity check, so it comes back empty even when
    // the value was invalid.
    const int fd = fdOf(*socket);
    *socket = kNoSocket;
    if (fd < 0)
        return rc::InvalidParameter;
    // shutdown may fail, for example on a socket that never connected; the descriptor is closed
    // regardless.
    const uint32_t shutdownRc = ::shutdown(fd, SHUT_RDWR) < 0 ? lastSocketRc() : rc::Ok;
    const uint32_t closeRc = ::close(fd) < 0 ? lastSocketRc() : rc::Ok;
    // A close failure outranks a shutdown failure, since only one code can be returned.
    return closeRc != rc::Ok ? closeRc : shutdownRc;
}

uint32_t NetSend(Socket socket, const void *buffer, uint32_t *length, uint32_t /*flags*/, uint32_t timeoutMs)
{
    const int fd = fdOf(socket);
    if (fd < 0 || !buffer || !length)
        return rc::InvalidParameter;
    // *length carries the count in and the number of bytes sent out; it is 0 on every failure.
    const uint32_t wanted = *length;
    *length = 0;
    // A timeoutMs of 0 skips the wait and sends at once, so a socket that cannot take data yet may
    // fail with would-block.
    if (timeoutMs != 0) {
        const uint32_t waited = waitFor(fd, POLLOUT, timeoutMs);
        // Running out of time here is reported as network unreachable.
        if (waited == kWaitTimedOut)
            return rc::WsaNetUnreach;
        if (waited != rc::Ok)
            return waited;
    }
    // A single send, so fewer bytes than asked may go; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    const ssize_t sent = ::send(fd, buffer, wanted, MSG_NOSIGNAL);
    if (sent < 0)
        return lastSocketRc();
    *length = static_cast<uint32_t>(sent);
    return rc::Ok;
}

uint32_t NetListen(uint32_t options, Socket *socket, const char *address, char *port)
{
    ensureStarted();
    if (options & kListenUnsupported)
        return rc::NotSupported;
    const bool bind = !(options & kNoBind);
    const bool listen = !(options & kNoListen);
    // The two option bits turn off binding and listening; with both off there is nothing to do.
    if ((!bind && !listen) || !socket)
        return rc::InvalidParameter;
    uint32_t portValue = 0;
    // When binding, an address and a port are required, and unlike NetConnect a port above 65535
    // is refused.
    if (bind && (!address || !port || !parsePort(port, portValue) || portValue > kMaxPort))
        return rc::InvalidParameter;
    *socket = kNoSocket;
    // IPv6 when every bit of kIpv6 is set in options or the address text has a colon; a null
    // address counts as IPv4.
    const bool v6 = (options & kIpv6) == kIpv6 || isIpv6Text(address);
    const int family = v6 ? AF_INET6 : AF_INET;

    sockaddr_storage local{};
    socklen_t localSize = 0;
    if (bind && !localAddress(family, address, static_cast<uint16_t>(portValue), local, localSize))
        return rc::InvalidParameter;

    uint32_t code = rc::Ok;
    const int fd = openSocket(family, SOCK_STREAM | SOCK_NONBLOCK, code);
    if (fd < 0)
        return code;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still closing.
    code = setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // One family per socket, as Winsock has it: "::" does not take IPv4 too.
    if (code == rc::Ok && v6)
        code = setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    uint16_t chosen = static_cast<uint16_t>(portValue);
    if (code == rc::Ok && bind) {
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), localSize) < 0)
            code = lastSocketRc();
        else if (portValue == 0)
            code = boundPort(fd, chosen);
    }
    if (code == rc::Ok && listen && ::listen(fd, kListenBacklog) < 0)
        code = lastSocketRc();
    if (code != rc::Ok) {
        closeFd(fd);
        return code;
    }
    // The chosen port goes back as text into port, so the caller's buffer has to hold six bytes:
    // five digits and the terminator.
    if (bind && portValue == 0)
        std::snprintf(port, 6, "%u", static_cast<unsigned>(chosen));
    *socket = fd;
    return rc::Ok;
}

uint32_t NetAccept(uint32_t family, Socket listener, void *address, uint32_t *addressLength, Socket *accepted)
{
    // *accepted is cleared first so every later failure leaves it empty.
    if (!accepted)
        return rc::InvalidParameter;
    *accepted = kNoSocket;
    const int listenFd = fdOf(listener);
    // family is 4 or 6, not an AF_ value.
    if ((family != 4 && family != 6) || listenFd < 0 || !address || !addressLength)
        return rc::InvalidParameter;
    const uint32_t needed = family == 4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // The buffer must hold a whole address of the requested family; size then tells how much the
    // system wrote.
    if (*addressLength < needed)
        return rc::InvalidParameter;
    socklen_t size = *addressLength;
    // The accepted socket takes the listener's blocking mode and is close-on-exec.
    const int flags = SOCK_CLOEXEC | (isNonBlocking(listenFd) ? SOCK_NONBLOCK : 0);
    const int fd = ::accept4(listenFd, static_cast<sockaddr *>(address), &size, flags);
    if (fd < 0)
        return lastSocketRc(); // never 0, so "1 when the system gives none" cannot arise
    uint32_t code = rc::Ok;
    // An accepted descriptor of 0 is moved up; if that fails, it has already been closed and its
    // code is returned.
    const int kept = keepOffZero(fd, code);
    if (kept < 0)
        return code;
    *addressLength = size;
    *accepted = kept;
    return rc::Ok;
}

uint32_t NetWaitReadable(const Socket *sockets, uint32_t *count, uint32_t *readyMask, uint32_t timeoutMs)
{
    // Between 1 and 32 sockets, so each one can have a bit in the mask.
    if (!sockets || !count || *count == 0 || *count > kMaxWaitSockets)
        return rc::InvalidParameter;
    const uint32_t n = *count;
    pollfd entries[kMaxWaitSockets];
    for (uint32_t i = 0; i < n; ++i) {
        const int fd = fdOf(sockets[i]);
        // A single invalid handle fails the whole call before any waiting.
        if (fd < 0)
            return rc::InvalidParameter;
        entries[i] = pollfd{fd, POLLIN, 0};
    }
    // Same deadline loop as waitFor: signals retry with the time left, and long waits go in
    // INT_MAX chunks.
    const uint64_t deadline = platform::monotonicMs() + timeoutMs;
    int ready = 0;
    for (;;) {
        const uint64_t now = platform::monotonicMs();
        const uint64_t left = now < deadline ? deadline - now : 0;
        ready = ::poll(entries, n, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (ready > 0)
            break;
        if (ready == 0) {
            if (left > INT_MAX)
                continue;
            *count = 0;
            if (readyMask)
                *readyMask = 0;
            return rc::WsaTimedOut;
        }
        const uint32_t code = lastSocketRc();
        if (code != rc::WsaInterrupted)
            return code;
    }
    uint32_t readable = 0;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // One entry that is not an open descriptor fails the call, even when others are readable.
        if (entries[i].revents & POLLNVAL)
            return rc::WsaNotSocket;
        // A closed or failed connection reads as readable: the next receive reports it.
        if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            ++readable;
            // Bit i stands for sockets[i]: with three sockets where the first and last are
            // readable, the count is 2 and the mask 5.
            mask |= 1u << i;
        }
    }
    *count = readable;
    if (readyMask)
        *readyMask = mask;
    return rc::Ok;
}

} // namespace net
