// Datagram sockets: open and bind (with the even/odd port pair), send to, receive from.
#include "socket.h"
#include "socket_support.h"

#include "platform/rc.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace net {

using namespace detail;

namespace {

// This caps count, because the per-call arrays in NetOpenDatagram have this length.
constexpr uint32_t kMaxDatagramSockets = 128;
// While the port pair keeps failing, an open is tried at most 12 times (attempts 0 to 11).
constexpr uint32_t kPortPairRepeats = 11;
// The largest UDP payload of each family (65535 less the IP and UDP headers).
constexpr uint32_t kMaxDatagramIpv4 = 65507;
constexpr uint32_t kMaxDatagramIpv6 = 65527;
constexpr uint32_t kIpv4TextCapacity = 16;
constexpr uint32_t kIpv6TextCapacity = 128;
constexpr uint32_t kPortTextCapacity = 6;

std::mutex &datagramLock()
{
    // This lock is held for the whole of every NetOpenDatagram call, so opens in this process run
    // one at a time.
    static std::mutex lock;
    return lock;
}

// What one port text asks for.
struct PortRequest {
    uint32_t port = 0;
    bool any = false; // "0": the system chooses, and the text receives the port
};

// One attempt at opening and binding every socket. fds receives each socket made (the rest
// stay -1), chosen the bound ports. kPortPairRetriesUsed asks for another attempt.
uint32_t openAttempt(int family, bool bind, bool pair, const char *address, const PortRequest *requests, uint32_t count,
                     int *fds, uint16_t *chosen)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = rc::Ok;
        const int fd = openSocket(family, SOCK_DGRAM | SOCK_NONBLOCK, code);
        if (fd < 0)
            return code;
        // Each socket is recorded as soon as it exists, so closeAll() can close it when a later
        // step fails.
        fds[i] = fd;
        // IPv6 sockets are limited to IPv6 traffic.
        if (family == AF_INET6) {
            if (uint32_t err = setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1))
                return err;
        }
        // A socket that is not bound only gets address reuse.
        if (!bind) {
            if (uint32_t err = setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
                return err;
            continue;
        }
        // When the second socket of a pair has port 0, it takes the port after the first one's.
        // For example, if the first is bound to 40000, the second binds 40001.
        const bool secondOfPair = pair && i == 1 && requests[1].any;
        const uint32_t port = secondOfPair ? chosen[0] + 1u : requests[i].port;
        // Address reuse goes on before binding a port the caller named (so a restart gets it
        // back) but only after binding a port we pick: set before, it would let the system
        // pick, or us take, a port another reusing socket already holds.
        const bool picked = requests[i].any;
        if (!picked) {
            if (uint32_t err = setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
                return err;
        }
        sockaddr_storage local{};
        socklen_t size = 0;
        if (!localAddress(family, address, static_cast<uint16_t>(port), local, size))
            return rc::InvalidParameter;
        // If that next port is already taken, the whole attempt is repeated, because the system
        // may then pick a different first port.
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), size) < 0) {
            const uint32_t err = lastSocketRc();
            return secondOfPair && err == rc::WsaAddrInUse ? kPortPairRetriesUsed : err;
        }
        if (picked) {
            if (uint32_t err = setFlag(fd, SOL_SOCKET, SO_REUSEADDR, 1))
                return err;
        }
        if (uint32_t err = boundPort(fd, chosen[i]))
            return err;
        // The first port of a pair must be even. An odd pick such as 40001 closes everything and
        // starts a new attempt.
        if (pair && i == 0 && (chosen[0] & 1u))
            return kPortPairRetriesUsed;
        // A named second port that does not follow the first is an error and is not retried.
        if (pair && i == 1 && chosen[1] != chosen[0] + 1u)
            return kPortPairNotAdjacent;
    }
    return rc::Ok;
}

void closeAll(int *fds, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        closeFd(fds[i]);
        fds[i] = -1;
    }
}

} // namespace

uint32_t NetOpenDatagram(uint32_t options, uint32_t count, Socket *sockets, const char *address, char *ports,
                         uint32_t *maxMessageSize)
{
    ensureStarted();
    std::lock_guard<std::mutex> hold(datagramLock());
    if (options & kDatagramUnsupported)
        return rc::NotSupported;
    const bool bind = !(options & kNoBind);
    if (count == 0 || count > kMaxDatagramSockets || !sockets)
        return rc::InvalidParameter;
    if (bind && (!address || !ports))
        return rc::InvalidParameter;

    PortRequest requests[kMaxDatagramSockets];
    if (bind) {
        for (uint32_t i = 0; i < count; ++i) {
            // Each port text has a slot of kPortTextSize bytes and must end with a zero inside
            // that slot. A port of 0 asks the system to choose.
            const char *text = ports + i * kPortTextSize;
            uint32_t port = 0;
            if (::strnlen(text, kPortTextSize) == kPortTextSize || !parsePort(text, port) || port > kMaxPort)
                return rc::InvalidParameter;
            requests[i] = PortRequest{port, port == 0};
        }
    }
    // IPv6 is used when the option asks for it or when the address is written as IPv6 text.
    const bool v6 = (options & kIpv6) == kIpv6 || isIpv6Text(address);
    const int family = v6 ? AF_INET6 : AF_INET;
    // Pairing applies only when the sockets are bound.
    const bool pair = bind && (options & kDatagramPortPair);

    int fds[kMaxDatagramSockets];
    uint16_t chosen[kMaxDatagramSockets] = {};
    for (uint32_t i = 0; i < count; ++i) {
        fds[i] = -1;
        sockets[i] = kNoSocket;
    }
    // Starting from the retry code makes the loop run at least once. It ends on success, on any
    // other error, or after the last attempt, and each failed attempt closes every socket it
    // opened.
    uint32_t code = kPortPairRetriesUsed;
    for (uint32_t attempt = 0; attempt <= kPortPairRepeats && code == kPortPairRetriesUsed; ++attempt) {
        code = openAttempt(family, bind, pair, address, requests, count, fds, chosen);
        if (code != rc::Ok)
            closeAll(fds, count);
    }
    if (code != rc::Ok)
        return code;

    // The chosen port is written back only into the slots that asked for 0.
    for (uint32_t i = 0; i < count; ++i) {
        sockets[i] = fds[i];
        if (bind && requests[i].any)
            std::snprintf(ports + i * kPortTextSize, kPortTextSize, "%u", static_cast<unsigned>(chosen[i]));
    }
    if (maxMessageSize)
        *maxMessageSize = v6 ? kMaxDatagramIpv6 : kMaxDatagramIpv4;
    return rc::Ok;
}

uint32_t NetSendTo(Socket socket, const char *address, const char *port, const void *buffer, uint32_t *length,
                   uint32_t /*flags*/)
{
    const int fd = fdOf(socket);
    uint32_t portValue = 0;
    if (fd < 0 || !address || !*address || !buffer || !length || *length == 0 || !parsePort(port, portValue) ||
        portValue > kMaxPort)
        return rc::InvalidParameter;
    // *length is cleared once the arguments are accepted, so it reads 0 after any later failure.
    const uint32_t wanted = *length;
    *length = 0;

    sockaddr_storage target{};
    socklen_t size = 0;
    bool broadcast = false;
    if (isIpv6Text(address)) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(target);
        if (!ipv6Address(address, static_cast<uint16_t>(portValue), a))
            return rc::InvalidParameter;
        size = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(target);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(portValue));
        if (uint32_t code = resolveIpv4(address, true, a.sin_addr))
            return code;
        size = sizeof a;
        // Only the limited broadcast address turns on broadcasting.
        broadcast = a.sin_addr.s_addr == htonl(INADDR_BROADCAST);
    }

    if (broadcast) {
        if (uint32_t code = setFlag(fd, SOL_SOCKET, SO_BROADCAST, 1))
            return code;
    }
    const ssize_t sent = ::sendto(fd, buffer, wanted, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&target), size);
    const uint32_t sendRc = sent < 0 ? lastSocketRc() : rc::Ok;
    // SO_BROADCAST stays on for this one send and is turned off again whatever the send returned.
    if (broadcast)
        setFlag(fd, SOL_SOCKET, SO_BROADCAST, 0);
    if (sendRc != rc::Ok)
        return sendRc;
    *length = static_cast<uint32_t>(sent);
    // A datagram goes whole or not at all; a part would be a different message.
    return static_cast<uint32_t>(sent) == wanted ? rc::Ok : rc::WsaMsgSize;
}

uint32_t NetReceiveFrom(Socket socket, char *address, uint32_t addressCapacity, char *port, uint32_t portCapacity,
                        void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs)
{
    const int fd = fdOf(socket);
    if (fd < 0 || !buffer || !length)
        return rc::InvalidParameter;
    // The port text needs room for the longest port: five digits and a zero.
    if (port && portCapacity < kPortTextCapacity)
        return rc::InvalidParameter;
    if (address) {
        // The sender has the socket's family: check the room before a datagram is taken.
        sockaddr_storage local{};
        socklen_t localSize = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) < 0)
            return lastSocketRc();
        // The room needed for the address text depends on the socket's family: 16 bytes for IPv4
        // and 128 for IPv6.
        const uint32_t needed = local.ss_family == AF_INET6 ? kIpv6TextCapacity : kIpv4TextCapacity;
        if (addressCapacity < needed)
            return rc::InvalidParameter;
    }
    const uint32_t capacity = *length;
    *length = 0;
    // A time-out of 0 skips the wait and reads at once. Sockets from NetOpenDatagram are
    // non-blocking, so an empty queue then returns the socket layer's error instead of waiting.
    if (timeoutMs != 0) {
        const uint32_t waited = waitFor(fd, POLLIN, timeoutMs);
        if (waited == kWaitTimedOut)
            return rc::WsaTimedOut;
        if (waited != rc::Ok)
            return waited;
    }

    sockaddr_storage sender{};
    // A single buffer of the caller's capacity receives the data, and msg_name collects the
    // sender's address in either family.
    iovec piece{buffer, capacity};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    // Out-of-band (1) and peek (2) have the same numbers here as in Winsock.
    const ssize_t n = ::recvmsg(fd, &message, static_cast<int>(flags & (MSG_OOB | MSG_PEEK)));
    if (n < 0)
        return lastSocketRc();
    *length = static_cast<uint32_t>(n);

    if (address) {
        // The text is cleared first, so a sender of any other family leaves it empty.
        address[0] = '\0';
        if (sender.ss_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(sender).sin_addr, address, addressCapacity);
        else if (sender.ss_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(sender).sin6_addr, address, addressCapacity);
    }
    if (port) {
        uint16_t senderPort = 0;
        if (sender.ss_family == AF_INET)
            senderPort = ntohs(reinterpret_cast<sockaddr_in &>(sender).sin_port);
        else if (sender.ss_family == AF_INET6)
            senderPort = ntohs(reinterpret_cast<sockaddr_in6 &>(sender).sin6_port);
        std::snprintf(port, portCapacity, "%u", static_cast<unsigned>(senderPort));
    }
    // A datagram larger than the buffer is cut short: *length holds the bytes kept, and the rest
    // is lost.
    return (message.msg_flags & MSG_TRUNC) ? rc::WsaMsgSize : rc::Ok;
}

} // namespace net
