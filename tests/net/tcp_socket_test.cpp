/*
 * Tests the socket layer in net/socket.h against local loopback peers: connect, send, receive,
 * close, listen, accept and the readable wait. Each call returns a numeric result code, and the
 * tests check both that code and the state left in the socket argument. Every test that opens
 * sockets collects them in a Sockets holder, so they are closed even when an ASSERT ends the test
 * early. Tests that need IPv6 loopback or a fixed port skip when the machine cannot provide it.
 */
#include "net/socket.h"

#include "tests/support/loopback_peer.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testing_support::LoopbackPeer;
using testing_support::PeerScript;

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::msSince;

// Added to the upper bound of every timing check, so a slow or loaded machine does not turn
// scheduler delay into a failure; the lower bounds stay tight.
constexpr long long kSlackMs = 2000;

// Treats the handle as a POSIX descriptor and reads its file status flags, which is how the tests
// see whether a call left the socket non-blocking.
bool isNonBlocking(net::Socket s)
{
    return (::fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK) != 0;
}

// Closes whatever sockets a test still holds.
struct Sockets {
    std::deque<net::Socket> list; // references stay valid as sockets are added
    // Appends a kNoSocket slot and returns a reference to it, so a call such as NetConnect can
    // write the new handle straight into storage that the destructor will clean up.
    net::Socket &add()
    {
        list.push_back(net::kNoSocket);
        return list.back();
    }
    // Closes only the slots that still hold a socket. A test that closed one itself finds it reset
    // to kNoSocket by NetClose, so nothing is closed twice.
    ~Sockets()
    {
        for (net::Socket &s : list) {
            if (!net::isNoSocket(s))
                net::NetClose(&s, 0);
        }
    }
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, held by the test.
class RefusingPort : public testing_support::HeldLoopbackPort {
public:
    RefusingPort() : HeldLoopbackPort(SOCK_STREAM) {}
};

// Starts a throwaway peer with an empty script. If it cannot listen, the IPv6 tests skip instead
// of failing on a machine without IPv6 loopback.
bool loopbackIpv6Works()
{
    LoopbackPeer probe(PeerScript(), LoopbackPeer::Options{true, 0, 100});
    return probe.listening();
}

TEST(NetConnect, ConnectsNonBlockingAndCarriesData)
{
    // The peer reads until the blank line that ends the request headers, sends one fixed response,
    // then drains until the client closes.
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.1 200 OK\r\n\r\n").drain());
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &s = held.add();
    // The last argument is the connect time-out in milliseconds; a result of 0 is success.
    ASSERT_EQ(net::NetConnect(&s, "127.0.0.1", peer.portText().c_str(), net::kConnectKeepAlive, 2000), 0u);
    ASSERT_FALSE(net::isNoSocket(s));
    EXPECT_TRUE(isNonBlocking(s));

    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    // The length is in/out: it carries the byte count in, and the count actually sent comes back
    // in the same variable.
    uint32_t length = static_cast<uint32_t>(request.size());
    EXPECT_EQ(net::NetSend(s, request.data(), &length, 0, 1000), 0u);
    EXPECT_EQ(length, request.size());

    char buffer[128];
    length = sizeof buffer - 1;
    uint32_t status = 0;
    // kRecvHttp reads an HTTP response. The length starts as the buffer capacity and returns the
    // number of bytes received.
    EXPECT_EQ(net::NetReceiveResponse(s, buffer, &length, net::kRecvHttp, &status, 3000), 0u);
    EXPECT_EQ(std::string(buffer, length), "HTTP/1.1 200 OK\r\n\r\n");

    EXPECT_EQ(net::NetClose(&s, 0), 0u);
    EXPECT_EQ(s, net::kNoSocket);
    ASSERT_TRUE(peer.waitDone(5000)) << "the peer saw the close";
    // The peer saw exactly the request bytes, so NetSend added nothing and dropped nothing.
    EXPECT_EQ(peer.received(), request);
    EXPECT_TRUE(peer.failures().empty());
}

TEST(NetConnect, BlockingOptionLeavesIpv4SocketBlocking)
{
    LoopbackPeer peer(PeerScript().drain());
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &s = held.add();
    // Compare with the IPv6 test below, where the same option still yields a non-blocking socket.
    ASSERT_EQ(net::NetConnect(&s, "127.0.0.1", peer.portText().c_str(), net::kConnectBlocking, 2000), 0u);
    EXPECT_FALSE(isNonBlocking(s));
}

TEST(NetConnect, HostNameIsResolved)
{
    LoopbackPeer peer(PeerScript().drain());
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &s = held.add();
    // A name rather than a literal address has to go through resolution before the connect.
    EXPECT_EQ(net::NetConnect(&s, "localhost", peer.portText().c_str(), 0, 2000), 0u);
}

TEST(NetConnect, RefusedPortGives10061AndNoSocket)
{
    RefusingPort refusing;
    ASSERT_FALSE(refusing.port().empty());
    net::Socket s = net::kNoSocket;
    // A failed connect reports the refusal and leaves no handle behind.
    EXPECT_EQ(net::NetConnect(&s, "127.0.0.1", refusing.port().c_str(), 0, 2000), 10061u);
    EXPECT_EQ(s, net::kNoSocket);
    // An uninitialised handle counts as "no socket" and is overwritten too.
    s = static_cast<net::Socket>(0xCCCCCCCCu);
    EXPECT_EQ(net::NetConnect(&s, "127.0.0.1", refusing.port().c_str(), 0, 2000), 10061u);
    EXPECT_EQ(s, net::kNoSocket);
}

// A listener with a full backlog drops new connection requests, so the connect can only end
// by its time-out.
TEST(NetConnect, FullBacklogTimesOutWith10060)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), size), 0);
    // A backlog of 0 keeps the accept queue as small as the system allows. Port 0 lets the system
    // choose the port, and getsockname reads it back.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &size), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    Sockets held;
    // Fill the queue: the connects that the system still completes.
    uint32_t result = 0;
    long long elapsed = 0;
    // Up to four connects of 300 ms each. The loop stops at the first failure, so result and
    // elapsed describe the attempt that timed out, while the connects that succeeded stay open in
    // held.
    for (int i = 0; i < 4 && result == 0; ++i) {
        net::Socket &s = held.add();
        const auto start = Clock::now();
        result = net::NetConnect(&s, "127.0.0.1", port.c_str(), 0, 300);
        elapsed = msSince(start);
        if (result != 0) {
            EXPECT_EQ(s, net::kNoSocket);
        }
    }
    ::close(listener);
    // The listener is closed before the checks, so a failing EXPECT cannot leave it open.
    EXPECT_EQ(result, 10060u);
    // The 10 ms allowance below 300 covers clock granularity; above 300 only kSlackMs is allowed.
    EXPECT_GE(elapsed, 290);
    EXPECT_LE(elapsed, 300 + kSlackMs);
}

TEST(NetConnect, WaitRule)
{
    // 0, and any wait above 60000, become 10000. Values from 1 to 60000 pass unchanged: 60000
    // stays 60000, 60001 becomes 10000.
    EXPECT_EQ(net::connectWaitMs(0), 10000u);
    EXPECT_EQ(net::connectWaitMs(70000), 10000u);
    EXPECT_EQ(net::connectWaitMs(60001), 10000u);
    EXPECT_EQ(net::connectWaitMs(60000), 60000u);
    EXPECT_EQ(net::connectWaitMs(1), 1u);
}

struct ConnectArgCase {
    const char *name;
    bool nullSocket;
    net::Socket initial;
    const char *address;
    const char *port;
    uint32_t options;
    uint32_t result;
    // For the nullSocket case this is simply the local variable, which NetConnect never sees.
    net::Socket after; // what the socket argument holds afterwards
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct bytes.
void PrintTo(const ConnectArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConnectArguments : public testing::TestWithParam<ConnectArgCase> {};

TEST_P(ConnectArguments, Refused)
{
    const ConnectArgCase &c = GetParam();
    net::Socket s = c.initial;
    // Every case in the table is rejected before a socket is returned, so the 500 ms time-out only
    // bounds a case that wrongly tries to connect.
    EXPECT_EQ(net::NetConnect(c.nullSocket ? nullptr : &s, c.address, c.port, c.options, 500), c.result);
    EXPECT_EQ(s, c.after);
}

// 87 marks bad arguments and 120 an unsupported option. Port "80" is only a well-formed value;
// each case fails on its other arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectArguments,
    testing::Values(ConnectArgCase{"NullSocket", true, net::kNoSocket, "127.0.0.1", "80", 0, 87, net::kNoSocket},
                    // A socket already there is never overwritten (it would leak).
                    ConnectArgCase{"HoldsSocket", false, 7, "127.0.0.1", "80", 0, 87, 7},
                    ConnectArgCase{"NullAddress", false, net::kNoSocket, nullptr, "80", 0, 87, net::kNoSocket},
                    ConnectArgCase{"EmptyAddress", false, net::kNoSocket, "", "80", 0, 87, net::kNoSocket},
                    ConnectArgCase{"Option16", false, net::kNoSocket, "127.0.0.1", "80", net::kConnectUnsupported, 120,
                                   net::kNoSocket},
                    // Options are a byte: 0x110 is option 16.
                    ConnectArgCase{"OptionByte", false, net::kNoSocket, "127.0.0.1", "80", 0x110, 120, net::kNoSocket},
                    ConnectArgCase{"PortNotDecimal", false, net::kNoSocket, "127.0.0.1", "http", 0, 87, net::kNoSocket},
                    ConnectArgCase{"PortNegative", false, net::kNoSocket, "127.0.0.1", "-1", 0, 87, net::kNoSocket},
                    ConnectArgCase{"BadIpv6Literal", false, net::kNoSocket, "::zz", "80", 0, 87, net::kNoSocket},
                    ConnectArgCase{"Ipv6Garbage", false, net::kNoSocket, "1:2:3", "80", 0, 87, net::kNoSocket}),
    [](const testing::TestParamInfo<ConnectArgCase> &info) { return std::string(info.param.name); });

// Ports that need a fixed listening port: skipped when the port cannot be had here.
TEST(NetConnect, EmptyPortMeans80)
{
    LoopbackPeer peer(PeerScript().drain(), LoopbackPeer::Options{false, 80, 5000});
    if (!peer.listening())
        GTEST_SKIP() << "port 80 cannot be listened on here";
    Sockets held;
    // Both an empty port and a null port stand for 80.
    EXPECT_EQ(net::NetConnect(&held.add(), "127.0.0.1", "", 0, 2000), 0u);
    EXPECT_EQ(net::NetConnect(&held.add(), "127.0.0.1", nullptr, 0, 2000), 0u);
    EXPECT_TRUE(peer.waitReceived(0, 2000, 0));
}

TEST(NetConnect, PortAbove65535IsCutTo65535)
{
    // Unlike NetListen, which rejects 65536, NetConnect clamps a port above 65535 to 65535.
    LoopbackPeer peer(PeerScript().drain(), LoopbackPeer::Options{false, 65535, 5000});
    if (!peer.listening())
        GTEST_SKIP() << "port 65535 cannot be listened on here";
    Sockets held;
    EXPECT_EQ(net::NetConnect(&held.add(), "127.0.0.1", "70000", 0, 2000), 0u);
}

TEST(NetConnect, Ipv6Loopback)
{
    if (!loopbackIpv6Works())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Two scripts, one for each of the two connections made below.
    LoopbackPeer peer({PeerScript().drain(), PeerScript().drain()}, LoopbackPeer::Options{true, 0, 5000});
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &plain = held.add();
    ASSERT_EQ(net::NetConnect(&plain, "::1", peer.portText().c_str(), net::kConnectBlocking, 2000), 0u);
    // IPv6 sockets stay non-blocking whatever the options say.
    EXPECT_TRUE(isNonBlocking(plain));
    // The bracketed form of the literal is accepted as well.
    EXPECT_EQ(net::NetConnect(&held.add(), "[::1]", peer.portText().c_str(), 0, 2000), 0u);

    RefusingPort unused; // an IPv4 port; on ::1 nothing listens there either
    net::Socket s = net::kNoSocket;
    EXPECT_EQ(net::NetConnect(&s, "::1", unused.port().c_str(), 0, 2000), 10061u);
    EXPECT_EQ(s, net::kNoSocket);
}

TEST(NetClose, NoSocketGives87AndStaysNoSocket)
{
    net::Socket s = net::kNoSocket;
    EXPECT_EQ(net::NetClose(&s, 0), 87u);
    EXPECT_EQ(s, net::kNoSocket);
    // Descriptor 0 also counts as no socket: it is refused and reset to kNoSocket.
    s = 0;
    EXPECT_EQ(net::NetClose(&s, 0), 87u);
    EXPECT_EQ(s, net::kNoSocket);
    EXPECT_EQ(net::NetClose(nullptr, 0), 87u);
}

TEST(NetClose, HowOtherThanZeroLeavesTheSocket)
{
    LoopbackPeer peer(PeerScript().drain());
    ASSERT_TRUE(peer.listening());
    net::Socket s = net::kNoSocket;
    ASSERT_EQ(net::NetConnect(&s, "127.0.0.1", peer.portText().c_str(), 0, 2000), 0u);
    const net::Socket before = s;
    // A nonzero how value is rejected and the socket stays open and unchanged, so the close with 0
    // that follows still works.
    EXPECT_EQ(net::NetClose(&s, 1), 87u);
    EXPECT_EQ(s, before);
    EXPECT_EQ(net::NetClose(&s, 0), 0u);
    EXPECT_EQ(s, net::kNoSocket);
    EXPECT_TRUE(peer.waitDone(5000));
}

TEST(NetSend, NotWritableInTimeGives10051)
{
    // The peer reads nothing until released, so the connection's buffers fill up.
    LoopbackPeer peer(PeerScript().waitForRelease().drain(), LoopbackPeer::Options{false, 0, 20000});
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &s = held.add();
    ASSERT_EQ(net::NetConnect(&s, "127.0.0.1", peer.portText().c_str(), 0, 2000), 0u);
    // Chunks of 64 KiB with a zero time-out, up to 4096 of them (256 MiB). The loop stops as soon
    // as a send cannot go through at once.
    std::vector<char> chunk(1 << 16, 'x');
    uint32_t result = 0;
    for (int i = 0; i < 4096 && result == 0; ++i) {
        uint32_t length = static_cast<uint32_t>(chunk.size());
        result = net::NetSend(s, chunk.data(), &length, 0, 0);
    }
    ASSERT_EQ(result, 10035u) << "the send buffer filled";
    uint32_t length = static_cast<uint32_t>(chunk.size());
    const auto start = Clock::now();
    // With a time-out, the same full buffer waits about 200 ms and then reports a different code,
    // with nothing sent.
    EXPECT_EQ(net::NetSend(s, chunk.data(), &length, 0, 200), 10051u);
    EXPECT_GE(msSince(start), 190);
    EXPECT_EQ(length, 0u);
    // Lets the peer read and end its script.
    peer.release();
}

TEST(NetSend, AfterPeerResetGives10054WithoutSignal)
{
    // The reset waits for the connect to finish: a reset racing the connect is reported by
    // NetConnect itself.
    LoopbackPeer peer(PeerScript().waitForRelease().reset());
    ASSERT_TRUE(peer.listening());
    Sockets held;
    net::Socket &s = held.add();
    ASSERT_EQ(net::NetConnect(&s, "127.0.0.1", peer.portText().c_str(), 0, 2000), 0u);
    peer.release();
    ASSERT_TRUE(peer.waitDone(5000));
    // The reset may arrive after the first send; the ones after it fail.
    uint32_t result = 0;
    // Between sends, a short readable wait of up to 20 ms gives the reset time to arrive. A send
    // on the reset connection must return 10054 rather than let SIGPIPE kill the test process.
    for (int i = 0; i < 50 && result == 0; ++i) {
        uint32_t length = 4;
        result = net::NetSend(s, "ping", &length, 0, 1000);
        if (result == 0) {
            uint32_t ready = 1;
            net::NetWaitReadable(&s, &ready, nullptr, 20);
        }
    }
    EXPECT_EQ(result, 10054u);
}

TEST(NetSend, BadArgumentsGive87)
{
    uint32_t length = 4;
    EXPECT_EQ(net::NetSend(net::kNoSocket, "ping", &length, 0, 0), 87u);
    // 5 is an arbitrary handle that is not kNoSocket, so only the null pointer is at fault.
    EXPECT_EQ(net::NetSend(5, nullptr, &length, 0, 0), 87u);
    EXPECT_EQ(net::NetSend(5, "ping", nullptr, 0, 0), 87u);
}

TEST(NetListen, AnyAddressAndPortZeroWritesTheChosenPort)
{
    Sockets held;
    net::Socket &listener = held.add();
    // The port buffer goes in as "0" and comes back with the port the system chose. Eight bytes
    // hold "65535" and its terminator.
    char port[8] = "0";
    ASSERT_EQ(net::NetListen(0, &listener, "inaddr_any", port), 0u);
    ASSERT_FALSE(net::isNoSocket(listener));
    EXPECT_TRUE(isNonBlocking(listener));
    const unsigned chosen = static_cast<unsigned>(std::stoul(port));
    EXPECT_GT(chosen, 0u);
    EXPECT_LE(chosen, 65535u);

    // Accepting: nothing pending yet, then a connection from NetConnect.
    sockaddr_in peerAddress{};
    uint32_t size = sizeof peerAddress;
    net::Socket &accepted = held.add();
    // Preset to a non-empty value, so the check below shows that NetAccept resets it to kNoSocket
    // when nothing is pending.
    accepted = 99;
    // The first argument selects the address family: 4 here and 6 for IPv6 below. Any other value,
    // such as 5, is rejected.
    EXPECT_EQ(net::NetAccept(4, listener, &peerAddress, &size, &accepted), 10035u);
    EXPECT_EQ(accepted, net::kNoSocket);

    net::Socket &client = held.add();
    ASSERT_EQ(net::NetConnect(&client, "127.0.0.1", port, 0, 2000), 0u);
    uint32_t count = 1;
    uint32_t mask = 0;
    // count is how many sockets to watch. In the mask, bit 0 stands for the first socket.
    ASSERT_EQ(net::NetWaitReadable(&listener, &count, &mask, 2000), 0u);
    EXPECT_EQ(mask, 1u);
    ASSERT_EQ(net::NetAccept(4, listener, &peerAddress, &size, &accepted), 0u);
    ASSERT_FALSE(net::isNoSocket(accepted));
    EXPECT_TRUE(isNonBlocking(accepted));
    // size comes back as the number of address bytes written.
    EXPECT_EQ(size, sizeof peerAddress);
    EXPECT_EQ(peerAddress.sin_family, AF_INET);
    EXPECT_EQ(ntohl(peerAddress.sin_addr.s_addr), INADDR_LOOPBACK);

    uint32_t length = 5;
    EXPECT_EQ(net::NetSend(accepted, "hello", &length, 0, 1000), 0u);
    char buffer[16];
    length = 5;
    EXPECT_EQ(net::NetReceiveResponse(client, buffer, &length, net::kRecvWaitFirst, nullptr, 2000), 0u);
    EXPECT_EQ(std::string(buffer, length), "hello");
}

TEST(NetListen, BindOnlyRefusesConnections)
{
    Sockets held;
    net::Socket &bound = held.add();
    char port[8] = "0";
    // kNoListen binds but does not listen, so a connect to the port is refused.
    ASSERT_EQ(net::NetListen(net::kNoListen, &bound, "127.0.0.1", port), 0u);
    net::Socket client = net::kNoSocket;
    EXPECT_EQ(net::NetConnect(&client, "127.0.0.1", port, 0, 2000), 10061u);
}

TEST(NetListen, WithoutBindListensOnAPortOfItsOwn)
{
    Sockets held;
    net::Socket &listener = held.add();
    // Null address and port are accepted here, and the system still gives the socket a port of its
    // own.
    ASSERT_EQ(net::NetListen(net::kNoBind, &listener, nullptr, nullptr), 0u);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(::getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr *>(&local), &size), 0);
    EXPECT_NE(local.sin_port, 0);
}

TEST(NetListen, BadArguments)
{
    net::Socket s = net::kNoSocket;
    char port[8] = "0";
    // Flag values 1 and 2 are unsupported. Combining kNoBind with kNoListen is a bad argument
    // instead.
    EXPECT_EQ(net::NetListen(1, &s, "127.0.0.1", port), 120u);
    EXPECT_EQ(net::NetListen(2, &s, "127.0.0.1", port), 120u);
    EXPECT_EQ(net::NetListen(net::kNoBind | net::kNoListen, &s, "127.0.0.1", port), 87u);
    EXPECT_EQ(net::NetListen(0, nullptr, "127.0.0.1", port), 87u);
    EXPECT_EQ(net::NetListen(0, &s, nullptr, port), 87u);
    EXPECT_EQ(net::NetListen(0, &s, "127.0.0.1", nullptr), 87u);
    char high[8] = "65536";
    EXPECT_EQ(net::NetListen(0, &s, "127.0.0.1", high), 87u);
    EXPECT_EQ(net::NetListen(0, &s, "not an address", port), 87u);
    // None of these failures writes a socket or touches the port buffer.
    EXPECT_EQ(s, net::kNoSocket);
    EXPECT_STREQ(port, "0");
}

TEST(NetListen, Ipv6AcceptFillsTheLongAddress)
{
    if (!loopbackIpv6Works())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    Sockets held;
    net::Socket &listener = held.add();
    char port[8] = "0";
    ASSERT_EQ(net::NetListen(net::kIpv6, &listener, "INADDR_ANY", port), 0u);
    net::Socket &client = held.add();
    ASSERT_EQ(net::NetConnect(&client, "::1", port, 0, 2000), 0u);
    uint32_t count = 1;
    ASSERT_EQ(net::NetWaitReadable(&listener, &count, nullptr, 2000), 0u);

    sockaddr_in6 peerAddress{};
    // 16 bytes are enough for an IPv4 address but not for an IPv6 one.
    uint32_t size = 16;
    net::Socket &accepted = held.add();
    EXPECT_EQ(net::NetAccept(6, listener, &peerAddress, &size, &accepted), 87u) << "16 bytes are too few for 6";
    size = sizeof peerAddress;
    EXPECT_EQ(net::NetAccept(5, listener, &peerAddress, &size, &accepted), 87u);
    ASSERT_EQ(net::NetAccept(6, listener, &peerAddress, &size, &accepted), 0u);
    EXPECT_EQ(peerAddress.sin6_family, AF_INET6);
    EXPECT_EQ(std::memcmp(&peerAddress.sin6_addr, &in6addr_loopback, sizeof in6addr_loopback), 0);

    // The IPv6 listener takes IPv6 only, as with Winsock.
    net::Socket v4 = net::kNoSocket;
    EXPECT_EQ(net::NetConnect(&v4, "127.0.0.1", port, 0, 2000), 10061u);
}

// Descriptor 0 stands for "no socket": a socket the system puts there is moved up.
TEST(NetListen, NeverHandsOutDescriptorZero)
{
    // Standard input may already be closed when the test runs.
    const int saved = ::fcntl(0, F_GETFD) >= 0 ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : -1;
    ::close(0);
    net::Socket s = net::kNoSocket;
    char port[8] = "0";
    const uint32_t result = net::NetListen(0, &s, "127.0.0.1", port);
    // Checked before descriptor 0 is restored, so the result reflects only what NetListen left
    // behind.
    const bool zeroStillFree = ::fcntl(0, F_GETFD) < 0;
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    }
    ASSERT_EQ(result, 0u);
    EXPECT_NE(s, 0);
    EXPECT_TRUE(zeroStillFree);
    net::NetClose(&s, 0);
}

TEST(NetWaitReadable, ReportsWhichSocketsAreReadable)
{
    LoopbackPeer quiet(PeerScript().drain());
    LoopbackPeer talking(PeerScript().send("hi").drain());
    ASSERT_TRUE(quiet.listening() && talking.listening());
    Sockets held;
    net::Socket sockets[2] = {net::kNoSocket, net::kNoSocket};
    ASSERT_EQ(net::NetConnect(&sockets[0], "127.0.0.1", quiet.portText().c_str(), 0, 2000), 0u);
    ASSERT_EQ(net::NetConnect(&sockets[1], "127.0.0.1", talking.portText().c_str(), 0, 2000), 0u);
    // Copies kept only so the holder closes both sockets at the end.
    held.add() = sockets[0];
    held.add() = sockets[1];

    uint32_t count = 2;
    uint32_t mask = 0;
    // Only the second peer sends, so the count comes back as 1 and the mask as 2, which is bit 1
    // for the second socket.
    ASSERT_EQ(net::NetWaitReadable(sockets, &count, &mask, 2000), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(mask, 2u);

    // Watching only the first socket, the quiet one, lets the wait run out its full 150 ms.
    count = 1;
    const auto start = Clock::now();
    EXPECT_EQ(net::NetWaitReadable(sockets, &count, &mask, 150), 10060u);
    EXPECT_GE(msSince(start), 140);
    EXPECT_LE(msSince(start), 150 + kSlackMs);
}

TEST(NetWaitReadable, BadArgumentsGive87)
{
    net::Socket sockets[33];
    for (auto &s : sockets)
        s = 5;
    uint32_t count = 0;
    // A count of zero, a count of 33, a kNoSocket among the counted sockets, or a null array or
    // count pointer is each rejected.
    EXPECT_EQ(net::NetWaitReadable(sockets, &count, nullptr, 0), 87u);
    count = 33;
    EXPECT_EQ(net::NetWaitReadable(sockets, &count, nullptr, 0), 87u);
    sockets[1] = net::kNoSocket;
    count = 2;
    EXPECT_EQ(net::NetWaitReadable(sockets, &count, nullptr, 0), 87u);
    EXPECT_EQ(net::NetWaitReadable(nullptr, &count, nullptr, 0), 87u);
    EXPECT_EQ(net::NetWaitReadable(sockets, nullptr, nullptr, 0), 87u);
}

} // namespace
