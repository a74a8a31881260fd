// The socket layer every network user goes through: the program's own HTTP requests, UPnP
// discovery and, through the host service table, every camera driver. The functions keep the
// argument order of the service table slots, so the driver-facing wrappers only forward.
//
// Conventions
// - Every function returns 0 on success or a result code: 87 for bad arguments, 120 for an
//   option the layer does not support, a Winsock number (platform/errno_map.h) for what the
//   system reports, and the layer's own 1100, 1101, 665, 666 described below. Nothing throws.
// - A socket is a native-width integer (`Socket`); -1 means "no socket". When checking
//   arguments, -1, 0, 0xCCCCCCCC and anything that is not a descriptor number count as no
//   socket. Descriptor 0 is never handed out.
// - Sockets are non-blocking after NetConnect (unless an IPv4 connect asks for blocking mode),
//   NetListen, NetAccept and NetOpenDatagram. Every wait has a time-out in milliseconds.
// - Texts are 8-bit, NUL-terminated. An address containing ':' is an IPv6 literal; a local
//   address "INADDR_ANY" (any case) is the any-address of the family. Port texts are decimal.
// - Sends never raise SIGPIPE; NetStartup() also ignores it process-wide.
//
// Threads: any function may be called from any thread at the same time for different
// sockets. A socket is used by one thread at a time. The only shared state is the one-time
// start-up and the lock that serialises NetOpenDatagram. No function allocates memory
// (name resolution aside, which is the system's).
#pragma once

#include <cstdint>
#include "platform/rc.h"

namespace net {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// True for the values that stand for "no socket" when checking a socket argument.
bool isNoSocket(Socket s);

// Result codes of this layer besides the system's.
inline constexpr uint32_t kPeerClosed = rc::PeerClosed;         // peer closed, end mark seen, or shutting down
inline constexpr uint32_t kPartialTimeout = rc::PartialTimeout; // the receive time-out passed after some bytes
inline constexpr uint32_t kPortPairRetriesUsed = rc::PortPairRetriesUsed; // no even first port in 12 attempts
inline constexpr uint32_t kPortPairNotAdjacent = rc::PortPairNotAdjacent; // the second port is not the first + 1

// NetConnect option flags (a byte).
inline constexpr uint32_t kConnectBlocking = 0x01; // IPv4: leave the socket in blocking mode
inline constexpr uint32_t kConnectKeepAlive = 0x02;
inline constexpr uint32_t kConnectNoLinger = 0x04;
inline constexpr uint32_t kConnectReuseAddress = 0x08; // only when kConnectNoLinger is not given
inline constexpr uint32_t kConnectUnsupported = 0x10;  // 120

// NetListen and NetOpenDatagram option flags.
inline constexpr uint32_t kListenUnsupported = 0x03;   // flag 1 or 2: 120
inline constexpr uint32_t kDatagramUnsupported = 0x01; // 120
inline constexpr uint32_t kDatagramPortPair = 0x02;    // first port even, second = first + 1
inline constexpr uint32_t kNoBind = 0x10;
inline constexpr uint32_t kNoListen = 0x20; // NetListen: bind only
inline constexpr uint32_t kIpv6 = 0x6000;   // both bits: IPv6 even without ':'

// Receive flags of NetReceiveResponse.
inline constexpr uint32_t kRecvWaitEach = 0x1;                         // wait for readability before every read
inline constexpr uint32_t kRecvHttpCheck = 0x1000;                     // with kRecvWaitFirst: keep the HTTP rule
inline constexpr uint32_t kRecvByteProtocol = 0x10000;                 // completion rules of byte protocols
inline constexpr uint32_t kRecvWaitFirst = 0x20000;                    // wait for readability before the first read
inline constexpr uint32_t kRecvOpenVcm = 0x40000;                      // with kRecvByteProtocol: "OPEN VCM/1.0"
inline constexpr uint32_t kRecvAckFrame = 0x80000;                     // with kRecvByteProtocol: "_ACK" frame
inline constexpr uint32_t kRecvFixed18 = 0x100000;                     // with kRecvByteProtocol: 18 bytes
inline constexpr uint32_t kRecvFirstData = 0x200000;                   // end after the first read with data
inline constexpr uint32_t kRecvTenBytes = 0x400000;                    // complete at a pause with >= 10 bytes
inline constexpr uint32_t kRecvHttp = kRecvWaitFirst | kRecvHttpCheck; // 0x21000
inline constexpr uint32_t kRecvToEnd = kRecvWaitFirst;                 // 0x20000

// Size of one port text of NetOpenDatagram, the terminating NUL included.
inline constexpr uint32_t kPortTextSize = 8;

// Network start-up, called once by the program at start-up and by the first NetConnect,
// NetListen or NetOpenDatagram: ignores SIGPIPE. Always 0.
uint32_t NetStartup();

// The wait NetConnect uses for a time-out: 0 or above 60000 ms becomes 10000 ms.
uint32_t connectWaitMs(uint32_t timeoutMs);

// Connects a TCP socket to address:port. *socket must hold no socket (87 otherwise, and it is
// left alone). The address is a host name or dotted IPv4 address (resolved for IPv4 only) or
// an IPv6 literal; an unusable address is 87. A missing or empty port is "80"; a port above
// 65535 is cut to 65535; a port text that is not decimal is 87. Options: kConnectKeepAlive,
// kConnectNoLinger (else kConnectReuseAddress), kConnectBlocking (IPv4 only), and
// kConnectUnsupported gives 120. The connect waits connectWaitMs(timeoutMs): 10060 when it did
// not finish in time, else the system's connect error (10061 refused, ...). On success the
// socket is stored; on any failure after the argument checks *socket is -1.
// Name resolution is the system's and is not bounded by the time-out.
uint32_t NetConnect(Socket *socket, const char *address, const char *port, uint32_t options, uint32_t timeoutMs);

// Shuts the socket down in both directions and closes it; *socket becomes -1. Returns the
// close error, else the shutdown error (10057 for a socket that was never connected), else 0.
// 87 for a null pointer or a how value other than 0 (the socket is then left as it was), and
// 87 when *socket held no socket (it becomes -1).
uint32_t NetClose(Socket *socket, uint32_t how);

// With a time-out, waits until the socket is writable (10051 when it is not in time), then
// makes one send call. *length: in the bytes to send, out the bytes sent (a short send is not
// repeated; 0 on error). flags is not used.
uint32_t NetSend(Socket socket, const void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs);

// Receives a response into buffer and reads its status line. *length: in the bytes wanted,
// out the bytes received (also on error). The buffer must hold *length + 1 bytes: the data
// is kept NUL-terminated. status (optional) is 200 unless the data starts with "HTTP/1." or
// "RTSP/1." (any case), a space at the ninth byte and a number from 100 to 599.
//
// Reading goes on while fewer bytes than wanted are in. Waits: kRecvWaitFirst waits for
// readability before the first read, kRecvWaitEach before every read (10060 when nothing
// came within timeoutMs). Reads are at most 8192 bytes. The peer closing ends with 1100, a
// socket error with that error; kRecvFirstData ends after the first read that brought data.
// When nothing is there to read (a pause) the completion rules run:
// - HTTP (unless kRecvWaitFirst is given without kRecvHttpCheck): complete (0) once the data
//   holds "\r\n\r\n" and the head has no Content-Length header or its decimal value equals
//   the bytes after the blank line. A value that is not a plain decimal number never matches.
// - kRecvTenBytes: complete (0) at 10 bytes or more.
// - kRecvByteProtocol replaces the HTTP rule: with kRecvFixed18 complete (1100) at 18 bytes;
//   with kRecvAckFrame at 32 bytes or more holding "_ACK" and at least
//   (byte0 * 256 + byte1 + 2) bytes (1100); with kRecvOpenVcm at 12 bytes or more holding
//   "OPEN VCM/1.0" (1100); with none of these complete (0) at the first pause.
// Then: the program shutting down ends with 1100; otherwise the call pauses up to 30 ms
// (waking early when data arrives). The deadline is the first pause plus timeoutMs, and at
// most timeoutMs / 30 pauses may pass without data: then 10060. A 10060 after some bytes
// arrived is 1101. The readability waits also end with 1100 when the program is shutting down.
// Flag 0x8000000 (tick tracing) is accepted and has no effect.
uint32_t NetReceiveResponse(Socket socket, char *buffer, uint32_t *length, uint32_t flags, uint32_t *status,
                            uint32_t timeoutMs);

// Creates a listening TCP socket (or with kNoListen only a bound one; with kNoBind an unbound
// one; both: 87). Flags 1 and 2: 120. IPv6 when kIpv6 is set or the address contains ':'.
// The socket has address reuse set and is non-blocking; the backlog is 10. When binding, the
// address (dotted IPv4, IPv6 literal or "INADDR_ANY") and the port text are required (87);
// a port above 65535 is 87. A port text "0" receives the chosen port ("%u"): the port text
// must then have room for 6 bytes. On failure the socket is closed and *socket is -1.
uint32_t NetListen(uint32_t options, Socket *socket, const char *address, char *port);

// Accepts one pending connection without waiting: 10035 when none is pending (wait with
// NetWaitReadable first). family is 4 or 6; *addressLength (in: capacity of address, at least
// 16 for 4 and 28 for 6; out: the size of the peer's address) and address receive the
// peer's socket address. *accepted is set to -1 first. The accepted socket is non-blocking
// when the listening one is. On failure the socket error, or 1 when the system gave none.
uint32_t NetAccept(uint32_t family, Socket listener, void *address, uint32_t *addressLength, Socket *accepted);

// Opens count (1 to 128) UDP sockets, each with address reuse, non-blocking, bound (unless
// kNoBind) to address and its port text; ports holds count texts of kPortTextSize bytes
// each, and a "0" receives the chosen port ("%u"). kDatagramPortPair asks for a consecutive
// pair: the first port even and the second the first + 1 (a second port text "0" binds to
// the first + 1); an odd first port or a taken second port drops the attempt, and after 11
// repeats the call fails with 665; an explicit second port that is not the first + 1 is 666.
// maxMessageSize (optional) receives the largest datagram of the first socket. All calls
// run under one process-wide lock. On failure every socket made is closed and all count
// entries are -1.
uint32_t NetOpenDatagram(uint32_t options, uint32_t count, Socket *sockets, const char *address, char *ports,
                         uint32_t *maxMessageSize);

// Sends one datagram of *length bytes (not 0) to address:port (port below 65536; 87 else).
// IPv4 names are resolved; 255.255.255.255 switches broadcasting on for this send only.
// *length receives the bytes sent; a send that does not take the whole datagram fails.
// flags is not used.
uint32_t NetSendTo(Socket socket, const char *address, const char *port, const void *buffer, uint32_t *length,
                   uint32_t flags);

// With a time-out, waits for readability (10060 when nothing came), then receives one
// datagram; *length: in the buffer's capacity, out the datagram's length (a datagram larger
// than the buffer is cut and gives 10040). flags: 1 (out-of-band) and 2 (peek) as the system
// knows them. When address is given it receives the sender's address text (capacity at least
// 16 for an IPv4 socket, 128 for IPv6, else 87); when port is given, the sender's port
// ("%u", capacity at least 6).
uint32_t NetReceiveFrom(Socket socket, char *address, uint32_t addressCapacity, char *port, uint32_t portCapacity,
                        void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs);

// Waits up to timeoutMs until at least one of *count sockets (1 to 32, all valid: 87 else)
// is readable (a closed or failed connection counts as readable). 10060 when none is;
// otherwise *count receives how many are and readyMask (optional) has bit i set for each
// readable sockets[i].
uint32_t NetWaitReadable(const Socket *sockets, uint32_t *count, uint32_t *readyMask, uint32_t timeoutMs);

} // namespace net
