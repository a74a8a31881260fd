// Helpers shared by the socket layer's sources: descriptors, waits, port texts and address
// conversion. Internal to net/.
#pragma once

#include "socket.h"

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

namespace net::detail {

inline constexpr uint32_t kMaxPort = 65535;

// The start-up runs once per process (NetStartup).
void ensureStarted();

// The socket error of the failed call just made, as a Winsock number.
uint32_t lastSocketRc();

// The descriptor behind a socket argument, or -1 when it holds no socket.
int fdOf(Socket s);

// A new socket (close-on-exec), never descriptor 0; -1 with rc set on failure.
int openSocket(int family, int type, uint32_t &rc);
// fd itself, or when it is 0 a copy above 0 (0 is closed); -1 with rc set on failure.
int keepOffZero(int fd, uint32_t &rc);
void closeFd(int fd);

uint32_t setNonBlocking(int fd, bool on);
uint32_t setFlag(int fd, int level, int option, int value);
bool isNonBlocking(int fd);

// Waits for events (POLLIN / POLLOUT) on fd up to timeoutMs. Ready: 0. Nothing in time:
// kWaitTimedOut. A failed wait: the socket error.
inline constexpr uint32_t kWaitTimedOut = 0xFFFFFFFEu;
uint32_t waitFor(int fd, short events, uint32_t timeoutMs);

// A decimal port text without sign or blanks; larger values saturate above 65535.
bool parsePort(const char *text, uint32_t &port);

bool isIpv6Text(const char *address);
bool isAnyAddress(const char *address);

// "INADDR_ANY", a dotted IPv4 address or an IPv6 literal (brackets and a %scope allowed) as
// a socket address of the family with the port; false when the text is no such address.
bool localAddress(int family, const char *address, uint16_t port, sockaddr_storage &out, socklen_t &size);

// An IPv6 literal as a socket address; false when it is none.
bool ipv6Address(const char *address, uint16_t port, sockaddr_in6 &out);

// An IPv4 host name or dotted address through the system's resolver. A resolver error is
// returned as its Winsock number; an answer without an IPv4 address falls back to reading
// the text as a dotted address (0.0.0.0 or 255.255.255.255 there: 87). With textFallback,
// a failed lookup also tries the text conversions before giving up.
uint32_t resolveIpv4(const char *host, bool textFallback, in_addr &out);

// The port a bound socket has.
uint32_t boundPort(int fd, uint16_t &port);

} // namespace net::detail
