/*
 * Exercises the loopback datagram calls: NetOpenDatagram creates and binds up to four sockets
 * through the Datagrams holder, NetSendTo and NetReceiveFrom move datagrams between them, and
 * NetWaitReadable reports which ones have data. Each test opens its own sockets, and the holder's
 * destructor closes whatever is still open, so a failed assertion leaves nothing behind. Port
 * texts go in as requests, with "0" letting the system choose, and come back holding the bound
 * ports. Errors come back as numeric codes, which the tests compare exactly.
 */
#include "net/socket.h"

#include "tests/support/loopback_peer.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::msSince;

// Added to the upper bound of a timed wait so that a loaded machine that wakes late still passes.
// The lower bound stays tight.
constexpr long long kSlackMs = 2000;

// Up to four datagram sockets with their port texts, closed at the end.
struct Datagrams {
    // kNoSocket marks a slot that is not open. The destructor and the failure tests rely on
    // NetOpenDatagram leaving any slot it could not open at this value.
    net::Socket sockets[4] = {net::kNoSocket, net::kNoSocket, net::kNoSocket, net::kNoSocket};
    // The rows lie back to back, so &ports[0][0] hands NetOpenDatagram all four texts as one block
    // of kPortTextSize-byte entries. The text "0" asks for any free port.
    char ports[4][net::kPortTextSize] = {"0", "0", "0", "0"};
    // Written by NetOpenDatagram with the largest payload one datagram can carry on the bound
    // address family.
    uint32_t maxMessage = 0;

    uint32_t open(uint32_t options, uint32_t count, const char *address)
    {
        // Uses the first count entries of sockets and ports. The address text decides which family
        // is bound.
        return net::NetOpenDatagram(options, count, sockets, address, &ports[0][0], &maxMessage);
    }
    // Parses the decimal port text; for example, "5004" gives 5004.
    unsigned port(int i) const { return static_cast<unsigned>(std::stoul(ports[i])); }
    ~Datagrams()
    {
        // Visits all four slots, including those past the count that was opened. Those still hold
        // kNoSocket and are skipped.
        for (net::Socket &s : sockets) {
            if (!net::isNoSocket(s))
                net::NetClose(&s, 0);
        }
    }
};

// A UDP port on 127.0.0.1 held without address reuse, so nobody else can bind it.
class HeldUdpPort : public testing_support::HeldLoopbackPort {
public:
    // Passes SOCK_DGRAM so that the held port is a datagram port.
    HeldUdpPort() : HeldLoopbackPort(SOCK_DGRAM) {}
};

TEST(Datagram, SendAndReceiveReportTheSender)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 2, "127.0.0.1"), 0u);
    // 65507 is the IPv4 ceiling: a 65535-byte datagram less the 20-byte IP header and the 8-byte
    // UDP header.
    EXPECT_EQ(d.maxMessage, 65507u);
    EXPECT_NE(d.port(0), 0u);
    EXPECT_NE(d.port(1), 0u);
    // Both sockets asked for port "0", so distinct non-zero values show that the ports the system
    // chose were written back.
    EXPECT_NE(d.port(0), d.port(1));

    // length is in-out: it holds the number of bytes to send on entry and the number sent on
    // return.
    uint32_t length = 5;
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", d.ports[1], "hello", &length, 0), 0u);
    EXPECT_EQ(length, 5u);

    char buffer[64];
    // 16 bytes hold the longest dotted IPv4 text, 15 characters, plus its zero. 6 bytes hold
    // "65535" plus its zero. TextCapacitiesAreChecked shows that these are the smallest sizes
    // accepted.
    char address[16];
    char port[6];
    length = sizeof buffer;
    // The last argument is the wait in milliseconds. 2000 leaves plenty of time even though the
    // datagram is already queued on loopback.
    ASSERT_EQ(net::NetReceiveFrom(d.sockets[1], address, sizeof address, port, sizeof port, buffer, &length, 0, 2000),
              0u);
    EXPECT_EQ(std::string(buffer, length), "hello");
    EXPECT_STREQ(address, "127.0.0.1");
    // The sender port reported here equals the port socket 0 was bound to, so the datagram left
    // from the bound socket.
    EXPECT_EQ(std::string(port), d.ports[0]);
}

TEST(Datagram, HostNameIsResolvedForSending)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 2, "127.0.0.1"), 0u);
    uint32_t length = 3;
    // localhost has to be resolved before the datagram can reach the socket bound on 127.0.0.1.
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "localhost", d.ports[1], "abc", &length, 0), 0u);
    char buffer[8];
    length = sizeof buffer;
    // Passing null address and port buffers with zero capacity skips reporting the sender.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[1], nullptr, 0, nullptr, 0, buffer, &length, 0, 2000), 0u);
    EXPECT_EQ(std::string(buffer, length), "abc");
}

TEST(Datagram, ReceiveTimesOutOrWouldBlock)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 1, "127.0.0.1"), 0u);
    char buffer[8];
    uint32_t length = sizeof buffer;
    const auto start = Clock::now();
    // A 150 ms wait on an empty socket ends with 10060, no earlier than about 140 ms. The 10 ms
    // margin allows for timer granularity.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[0], nullptr, 0, nullptr, 0, buffer, &length, 0, 150), 10060u);
    EXPECT_GE(msSince(start), 140);
    EXPECT_LE(msSince(start), 150 + kSlackMs);
    length = sizeof buffer;
    // A zero wait does not block. It returns 10035 at once and sets length to 0.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[0], nullptr, 0, nullptr, 0, buffer, &length, 0, 0), 10035u);
    EXPECT_EQ(length, 0u);
}

// A datagram larger than the buffer is cut to it and reported, as Winsock does.
TEST(Datagram, LargerThanTheBufferGives10040)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 2, "127.0.0.1"), 0u);
    uint32_t length = 10;
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", d.ports[1], "0123456789", &length, 0), 0u);
    char buffer[4];
    length = sizeof buffer;
    // The 10-byte datagram arrives in a 4-byte buffer: the first four bytes are delivered, length
    // becomes 4, and 10040 is returned instead of 0.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[1], nullptr, 0, nullptr, 0, buffer, &length, 0, 2000), 10040u);
    EXPECT_EQ(std::string(buffer, length), "0123");
}

TEST(Datagram, PeekLeavesTheDatagram)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 2, "127.0.0.1"), 0u);
    uint32_t length = 4;
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", d.ports[1], "peek", &length, 0), 0u);
    char buffer[8];
    // The first read uses MSG_PEEK and the second uses no flags. Both see the same datagram, so
    // the peek left it queued and the plain read then takes it.
    for (uint32_t flags : {uint32_t(MSG_PEEK), 0u}) {
        length = sizeof buffer;
        EXPECT_EQ(net::NetReceiveFrom(d.sockets[1], nullptr, 0, nullptr, 0, buffer, &length, flags, 2000), 0u);
        EXPECT_EQ(std::string(buffer, length), "peek");
    }
}

TEST(Datagram, TextCapacitiesAreChecked)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 1, "127.0.0.1"), 0u);
    char buffer[8];
    char address[128];
    char port[6];
    uint32_t length = sizeof buffer;
    // Each call changes one argument from an accepted set: address capacity 15, then port capacity
    // 5, then a null buffer, then no socket. The socket is empty and the wait is zero, so getting
    // 87 rather than 10035 shows these checks run before any receive.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[0], address, 15, port, 6, buffer, &length, 0, 0), 87u);
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[0], address, 16, port, 5, buffer, &length, 0, 0), 87u);
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[0], address, 16, port, 6, nullptr, &length, 0, 0), 87u);
    EXPECT_EQ(net::NetReceiveFrom(net::kNoSocket, address, 16, port, 6, buffer, &length, 0, 0), 87u);
}

// The pair of an RTP session: an even port and the next one. Several rounds, since the system
// hands out odd first ports about half the time and those attempts are repeated.
TEST(Datagram, PortPairIsEvenAndAdjacent)
{
    for (int round = 0; round < 8; ++round) {
        Datagrams d;
        ASSERT_EQ(d.open(net::kDatagramPortPair, 2, "127.0.0.1"), 0u) << "round " << round;
        EXPECT_EQ(d.port(0) % 2, 0u);
        EXPECT_EQ(d.port(1), d.port(0) + 1);
        // The second socket really is bound there: a datagram to it arrives.
        uint32_t length = 1;
        ASSERT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", d.ports[1], "x", &length, 0), 0u);
        char buffer[4];
        length = sizeof buffer;
        EXPECT_EQ(net::NetReceiveFrom(d.sockets[1], nullptr, 0, nullptr, 0, buffer, &length, 0, 2000), 0u);
    }
}

TEST(Datagram, PortPairWithFixedPorts)
{
    // Find a free even pair, give it back, and name it explicitly.
    unsigned first = 0;
    {
        // probe closes at the end of this block, which frees its even pair for the named requests
        // below.
        Datagrams probe;
        ASSERT_EQ(probe.open(net::kDatagramPortPair, 2, "127.0.0.1"), 0u);
        first = probe.port(0);
    }
    Datagrams named;
    // Asks for first and first + 3. The second port is not first + 1, so the pair is refused, and
    // neither socket is left open.
    std::snprintf(named.ports[0], net::kPortTextSize, "%u", first);
    std::snprintf(named.ports[1], net::kPortTextSize, "%u", first + 3);
    EXPECT_EQ(named.open(net::kDatagramPortPair, 2, "127.0.0.1"), net::kPortPairNotAdjacent);
    EXPECT_EQ(named.sockets[0], net::kNoSocket);
    EXPECT_EQ(named.sockets[1], net::kNoSocket);

    // An odd first port can never start a pair: every repeat fails the same way.
    Datagrams odd;
    // first + 1 is odd, so no attempt can form a pair. The call gives up with
    // kPortPairRetriesUsed.
    std::snprintf(odd.ports[0], net::kPortTextSize, "%u", first + 1);
    EXPECT_EQ(odd.open(net::kDatagramPortPair, 2, "127.0.0.1"), net::kPortPairRetriesUsed);
    EXPECT_STREQ(odd.ports[1], "0") << "port texts are written only on success";
}

TEST(Datagram, FailureClosesWhatWasOpened)
{
    // Keeps a loopback UDP port bound for the whole test, so socket 1's bind cannot succeed.
    HeldUdpPort held;
    ASSERT_FALSE(held.port().empty());
    Datagrams d;
    // Socket 0 asks for any port and binds. Socket 1 asks for the held port.
    std::snprintf(d.ports[1], net::kPortTextSize, "%s", held.port().c_str());
    // 10048 comes from socket 1. Socket 0 had already opened, so it must be closed again: both
    // slots end at kNoSocket, and port text 0 keeps its "0".
    EXPECT_EQ(d.open(0, 2, "127.0.0.1"), 10048u);
    EXPECT_EQ(d.sockets[0], net::kNoSocket);
    EXPECT_EQ(d.sockets[1], net::kNoSocket);
    EXPECT_STREQ(d.ports[0], "0");
}

TEST(Datagram, OpenArguments)
{
    Datagrams d;
    // An options value of 1 is refused with 120, which differs from the 87 returned by the other
    // argument checks.
    EXPECT_EQ(d.open(1, 1, "127.0.0.1"), 120u);
    EXPECT_EQ(d.open(0, 0, "127.0.0.1"), 87u);
    // Counts of 0 and 129 are both refused.
    EXPECT_EQ(d.open(0, 129, "127.0.0.1"), 87u);
    EXPECT_EQ(d.open(0, 1, nullptr), 87u);
    EXPECT_EQ(net::NetOpenDatagram(0, 1, nullptr, "127.0.0.1", &d.ports[0][0], nullptr), 87u);
    EXPECT_EQ(net::NetOpenDatagram(0, 1, d.sockets, "127.0.0.1", nullptr, nullptr), 87u);
    // memcpy writes "1234567" and its zero; the next line overwrites that zero.
    std::memcpy(d.ports[0], "1234567", 8);
    d.ports[0][7] = '8'; // no terminating NUL within the text's 8 bytes
    EXPECT_EQ(d.open(0, 1, "127.0.0.1"), 87u);
    // 65536 is one past the largest 16-bit port.
    std::snprintf(d.ports[0], net::kPortTextSize, "65536");
    EXPECT_EQ(d.open(0, 1, "127.0.0.1"), 87u);
    std::snprintf(d.ports[0], net::kPortTextSize, "0");
    // An address text that does not parse is refused as well.
    EXPECT_EQ(d.open(0, 1, "not an address"), 87u);
    // None of the refused calls left a socket open in slot 0.
    EXPECT_EQ(d.sockets[0], net::kNoSocket);

    // Without binding neither address nor ports are needed.
    net::Socket unbound = net::kNoSocket;
    uint32_t maxMessage = 0;
    // kNoBind skips binding, so null address and port texts are accepted. maxMessage still comes
    // back as 65507, the IPv4 ceiling.
    ASSERT_EQ(net::NetOpenDatagram(net::kNoBind, 1, &unbound, nullptr, nullptr, &maxMessage), 0u);
    EXPECT_EQ(maxMessage, 65507u);
    // Closed by hand because unbound is not held by a Datagrams object.
    net::NetClose(&unbound, 0);
}

TEST(Datagram, SendToArguments)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 1, "127.0.0.1"), 0u);
    uint32_t length = 1;
    // Each call breaks one argument: a port past 65535, an empty port text, an unparsable IPv6
    // text, a null address, and then no socket. Port 9 is never reached.
    EXPECT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", "65536", "x", &length, 0), 87u);
    EXPECT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", "", "x", &length, 0), 87u);
    EXPECT_EQ(net::NetSendTo(d.sockets[0], "::zz", "9", "x", &length, 0), 87u);
    EXPECT_EQ(net::NetSendTo(d.sockets[0], nullptr, "9", "x", &length, 0), 87u);
    EXPECT_EQ(net::NetSendTo(net::kNoSocket, "127.0.0.1", "9", "x", &length, 0), 87u);
    // A zero length is refused, so this call cannot send an empty datagram.
    length = 0;
    EXPECT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", "9", "x", &length, 0), 87u);
}

TEST(Datagram, WaitReadableMarksTheSocketWithData)
{
    Datagrams d;
    ASSERT_EQ(d.open(0, 3, "127.0.0.1"), 0u);
    uint32_t length = 2;
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "127.0.0.1", d.ports[2], "hi", &length, 0), 0u);
    // count goes in as the number of sockets to watch and comes back as the number that are ready.
    uint32_t count = 3;
    uint32_t mask = 0;
    ASSERT_EQ(net::NetWaitReadable(d.sockets, &count, &mask, 2000), 0u);
    EXPECT_EQ(count, 1u);
    // Bit i of mask stands for sockets[i]. Only socket 2 received data, so the mask is 1 << 2 = 4.
    EXPECT_EQ(mask, 4u);
}

TEST(Datagram, Ipv6Loopback)
{
    Datagrams d;
    const uint32_t opened = d.open(0, 2, "::1");
    // Either code from binding ::1 means the machine has no IPv6 loopback, so the test is skipped
    // rather than failed.
    if (opened == 10049u || opened == 10047u)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_EQ(opened, 0u);
    // 65527 is the IPv6 ceiling: a 65535-byte payload less the 8-byte UDP header, with no IP
    // header to subtract.
    EXPECT_EQ(d.maxMessage, 65527u);
    uint32_t length = 2;
    ASSERT_EQ(net::NetSendTo(d.sockets[0], "::1", d.ports[1], "v6", &length, 0), 0u);
    char buffer[8];
    char address[128];
    char port[6];
    length = sizeof buffer;
    // A 16-byte address buffer, which is enough for IPv4, is refused here. The datagram stays
    // queued, and the next call reads it.
    EXPECT_EQ(net::NetReceiveFrom(d.sockets[1], address, 16, port, sizeof port, buffer, &length, 0, 0), 87u)
        << "an IPv6 sender needs 128 characters";
    ASSERT_EQ(net::NetReceiveFrom(d.sockets[1], address, sizeof address, port, sizeof port, buffer, &length, 0, 2000),
              0u);
    EXPECT_EQ(std::string(buffer, length), "v6");
    EXPECT_STREQ(address, "::1");
    EXPECT_EQ(std::string(port), d.ports[0]);
}

} // namespace
