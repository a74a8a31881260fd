/*
 * Helpers under the socket layer's calls: a start-up that ignores SIGPIPE once per process, errno
 * turned into Winsock-style return codes, descriptor handling that keeps descriptor 0 unused,
 * poll-based waits against a monotonic deadline, and text-to-address conversion for ports, IPv4
 * and IPv6. Socket values become descriptors through fdOf, which relies on isNoSocket, so 0,
 * negative and over-range values all count as no socket. openSocket and keepOffZero keep the same
 * rule for new descriptors, and closeFd never closes 0. Address helpers fill structures the caller
 * owns and report failure as false or a nonzero code.
 */
#include "socket_support.h"

#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/rc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace net {

namespace {

// The value a freshly allocated 32-bit handle of a debug build holds.
constexpr Socket kUninitialisedHandle = static_cast<Socket>(0xCCCCCCCCu);

} // namespace

bool isNoSocket(Socket s)
{
    // Any of these counts as empty: the kNoSocket marker, 0, the debug fill value, and anything
    // outside the positive int range a descriptor can have.
    return s == kNoSocket || s == 0 || s == kUninitialisedHandle || s < 0 || s > INT_MAX;
}

uint32_t NetStartup()
{
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with an error
    // instead of ending the process. Success is always reported.
    std::signal(SIGPIPE, SIG_IGN);
    return rc::Ok;
}

namespace detail {

void ensureStarted()
{
    // call_once makes concurrent first callers wait until NetStartup has finished, and runs it
    // only once per process.
    static std::once_flag once;
    std::call_once(once, [] { NetStartup(); });
}

uint32_t lastSocketRc()
{
    // errno must still hold the failed call's value, so this has to run before anything else can
    // change it.
    const uint32_t code = platform::rcFromSocketErrno(errno);
    // A failed call always reports something; never let it read as success.
    return code != rc::Ok ? code : rc::WsaInvalid;
}

int fdOf(Socket s)
{
    return isNoSocket(s) ? -1 : static_cast<int>(s);
}

int keepOffZero(int fd, uint32_t &rc)
{
    rc = rc::Ok;
    if (fd != 0)
        return fd;
    // 0 means "no socket" to our callers: move it up and give 0 back.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    // The original descriptor is closed below even when the copy fails, so on failure the caller
    // gets -1 and nothing to clean up.
    if (moved < 0)
        rc = lastSocketRc();
    ::close(fd);
    return moved;
}

int openSocket(int family, int type, uint32_t &rc)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec; the caller may add
    // SOCK_NONBLOCK through type.
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        rc = lastSocketRc();
        return -1;
    }
    return keepOffZero(fd, rc);
}

void closeFd(int fd)
{
    // Descriptor 0 and negative values are never closed, which matches keepOffZero's rule that 0
    // is never one of ours.
    if (fd > 0)
        ::close(fd);
}

uint32_t setNonBlocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return lastSocketRc();
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // The second fcntl is skipped when the flag is already as wanted.
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0)
        return lastSocketRc();
    return rc::Ok;
}

bool isNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // A failed query reads as blocking.
    return flags >= 0 && (flags & O_NONBLOCK);
}

uint32_t setFlag(int fd, int level, int option, int value)
{
    if (::setsockopt(fd, level, option, &value, sizeof value) < 0)
        return lastSocketRc();
    return rc::Ok;
}

uint32_t waitFor(int fd, short events, uint32_t timeoutMs)
{
    // The deadline is fixed once, so a retry after a signal waits only for the time left, not the
    // full timeout again.
    const uint64_t deadline = platform::monotonicMs() + timeoutMs;
    for (;;) {
        const uint64_t now = platform::monotonicMs();
        const uint64_t left = now < deadline ? deadline - now : 0;
        pollfd entry{fd, events, 0};
        // poll takes an int, so a wait longer than INT_MAX ms is split: each chunk that runs out
        // while time is still left goes round again.
        const int n = ::poll(&entry, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (n > 0)
            return entry.revents & POLLNVAL ? rc::WsaNotSocket : rc::Ok;
        if (n == 0) {
            if (left > INT_MAX)
                continue;
            return kWaitTimedOut;
        }
        const uint32_t code = lastSocketRc();
        // An interrupted poll is retried; any other failure ends the wait.
        if (code != rc::WsaInterrupted)
            return code;
    }
}

bool parsePort(const char *text, uint32_t &port)
{
    if (!text || !*text)
        return false;
    uint32_t value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Once value exceeds 65535, later digits are still checked but no longer added: "999999"
        // reaches 99999 after five digits and stays there.
        if (value <= kMaxPort)
            value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    port = value;
    return true;
}

bool isIpv6Text(const char *address)
{
    return address && std::strchr(address, ':') != nullptr;
}

bool isAnyAddress(const char *address)
{
    // Compared without regard to case, so "inaddr_any" matches too.
    return address && ::strcasecmp(address, "INADDR_ANY") == 0;
}

bool ipv6Address(const char *address, uint16_t port, sockaddr_in6 &out)
{
    if (!address)
        return false;
    // "[addr]" as URLs write it; a %scope stays for the resolver to read.
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    size_t n = std::strlen(address);
    const char *begin = address;
    // Brackets are stripped only as a pair around the whole text; "[::1" keeps its bracket and
    // then fails to parse.
    if (n >= 2 && address[0] == '[' && address[n - 1] == ']') {
        ++begin;
        n -= 2;
    }
    // A text too long for the buffer is refused rather than cut.
    if (n == 0 || n >= sizeof text)
        return false;
    std::memcpy(text, begin, n);
    text[n] = '\0';

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // AI_NUMERICHOST accepts literals only, so no name lookup happens here.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(text, nullptr, &hints, &found) != 0 || !found)
        return false;
    const bool ok = found->ai_family == AF_INET6 && found->ai_addrlen == sizeof(sockaddr_in6);
    if (ok) {
        std::memcpy(&out, found->ai_addr, sizeof out);
        // The port is set after the copy because the lookup was made without a service and so
        // carries port 0.
        out.sin6_port = htons(port);
    }
    ::freeaddrinfo(found);
    return ok;
}

namespace {

// The system's conversion first, then the lenient dotted reading ("10.1" and the like).
bool ipv4FromText(const char *address, in_addr &out)
{
    // inet_aton also reads short forms such as "10.1", where the last part fills the remaining
    // bytes.
    return ::inet_pton(AF_INET, address, &out) == 1 || ::inet_aton(address, &out) != 0;
}

} // namespace

bool localAddress(int family, const char *address, uint16_t port, sockaddr_storage &out, socklen_t &size)
{
    // Zeroed first so unused bytes and fields such as the IPv6 flow info are 0; size is set even
    // when false is returned.
    out = {};
    if (family == AF_INET6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(out);
        size = sizeof a;
        if (isAnyAddress(address)) {
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(port);
            return true;
        }
        return ipv6Address(address, port, a);
    }
    auto &a = reinterpret_cast<sockaddr_in &>(out);
    size = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (isAnyAddress(address)) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // A null address fails here, after the family and port have been filled in.
    return address && ipv4FromText(address, a.sin_addr);
}

uint32_t resolveIpv4(const char *host, bool textFallback, in_addr &out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const int err = ::getaddrinfo(host, nullptr, &hints, &found);
    if (err != 0) {
        // With textFallback, a lookup error still succeeds when the host text reads as an IPv4
        // address.
        if (textFallback && ipv4FromText(host, out))
            return rc::Ok;
        return platform::rcFromResolverError(err);
    }
    bool have = false;
    // Only the first IPv4 answer is kept; the address stays in network byte order.
    for (const addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen == sizeof(sockaddr_in)) {
            out = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr;
            have = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    if (have)
        return rc::Ok;
    // inet_addr already gives network byte order, so the value is stored unchanged.
    const in_addr_t dotted = ::inet_addr(host);
    if (dotted == 0 || dotted == INADDR_NONE)
        return rc::InvalidParameter;
    out.s_addr = dotted;
    return rc::Ok;
}

uint32_t boundPort(int fd, uint16_t &port)
{
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) < 0)
        return lastSocketRc();
    port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(local).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port);
    return rc::Ok;
}

} // namespace detail

} // namespace net
