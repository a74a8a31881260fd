/*
 * Tests how a response receive decides it is done. First, tables check responseCompletion, which
 * judges the bytes held at a pause under a set of flag bits, and responseStatus, which reads the
 * status code from the first line. Then a fixture connects a socket to a scripted LoopbackPeer and
 * calls NetReceiveResponse into a heap buffer sized to the wanted byte count. Each case checks the
 * result code, the bytes reported, the status written back and whether the call ran to its
 * time-out. Further tests cover argument errors, a blocking socket, the program-wide exiting flag
 * ending a receive, and replaying the fuzz target's seeds.
 */
#include "net/response_rules.h"
#include "net/socket.h"

#include "platform/process_state.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/temp_dir.h"

// The fuzz target's replay check, run over its seeds below.
#include "fuzz/response_receive_fuzz.cpp"
#include "tests/support/wait.h"
#include "tests/support/seeds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

using testing_support::LoopbackPeer;
using testing_support::PeerScript;

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::msSince;

// Generous upper slack for a shared two-core machine; lower bounds stay tight.
constexpr long long kSlackMs = 2000;

// A literal with NUL bytes inside, without its terminating NUL.
template <size_t N>
std::string bytes(const char (&literal)[N])
{
    // N counts the literal's terminator, so N - 1 keeps every byte before it, embedded NULs
    // included: bytes("a\0b") gives 3 bytes where a plain std::string would stop at 1.
    return std::string(literal, N - 1);
}

// ---------------------------------------------------------------------------------------
// The completion rules of a pause, on their own.

struct CompletionCase {
    const char *name;
    std::string data;
    // A combination of the net::kRecv bits, joined with |.
    uint32_t flags;
    uint32_t expected; // 0, 1100 or kNotComplete
};

void PrintTo(const CompletionCase &c, std::ostream *os)
{
    *os << c.name;
}

class Completion : public testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, Rule)
{
    const CompletionCase &c = GetParam();
    // The data is what has arrived so far; kNotComplete means keep reading, while 0 or kPeerClosed
    // ends the receive with that code.
    EXPECT_EQ(net::responseCompletion(c.data.data(), c.data.size(), c.flags), c.expected);
}

const std::string kAckFrame = [] {
    // A 40-byte frame: the first two bytes count 38 more, "_ACK" inside, zeros around it.
    std::string frame(40, '\0');
    // frame[0] stays zero, so the two-byte count reads 38, and 2 + 38 gives the 40 bytes the frame
    // must reach; the mark fills bytes 4 to 7.
    frame[1] = 38;
    frame.replace(4, 4, "_ACK");
    return frame;
}();

// The length rows show that the body must equal the announced length exactly. LengthWraps uses
// 4294967301 = 2^32 + 5, so a reading cut to 32 bits would wrongly match the 5-byte body. The
// byte-protocol rows end with kPeerClosed rather than 0 when their pattern is met.
INSTANTIATE_TEST_SUITE_P(
    Rules, Completion,
    testing::Values(
        CompletionCase{"HeadWithoutLength", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", net::kRecvHttp, 0},
        CompletionCase{"LengthMatchesBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", net::kRecvHttp, 0},
        // The header name in any case, the value with blanks around it.
        CompletionCase{"LengthAnyCase", "HTTP/1.1 200 OK\r\nCONTENT-length:  5 \r\n\r\nhello", net::kRecvHttp, 0},
        CompletionCase{"BodyShort", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell", net::kRecvHttp,
                       net::kNotComplete},
        // More than announced is not "equal": the caller gets it at the time-out with all bytes.
        CompletionCase{"BodyLonger", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!", net::kRecvHttp,
                       net::kNotComplete},
        CompletionCase{"NoBlankLine", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", net::kRecvHttp, net::kNotComplete},
        // A 32-bit reading of 4294967301 would be 5: the length must not wrap.
        CompletionCase{"LengthWraps", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello", net::kRecvHttp,
                       net::kNotComplete},
        CompletionCase{"LengthAllOnes", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", net::kRecvHttp,
                       net::kNotComplete},
        CompletionCase{"LengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", net::kRecvHttp,
                       net::kNotComplete},
        CompletionCase{"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\n", net::kRecvHttp,
                       net::kNotComplete},
        // Only a header line counts, not the same words inside another header or the body.
        CompletionCase{"LengthInsideAnotherHeader", "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\n\r\nhi", net::kRecvHttp,
                       0},
        CompletionCase{"LengthInBody", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 99\r\n", net::kRecvHttp, 0},
        // NUL bytes neither hide the blank line nor the body's length.
        CompletionCase{"NulBytes", bytes("HTTP/1.1 200 OK\r\nX: \0\r\nContent-Length: 3\r\n\r\n\0\0\0"), net::kRecvHttp,
                       0},
        // 0x20000 alone reads to the end of the data: no head test.
        CompletionCase{"ToEndSkipsHeadTest", "HTTP/1.1 200 OK\r\n\r\n", net::kRecvToEnd, net::kNotComplete},
        CompletionCase{"NoWaitFlagsKeepHeadTest", "HTTP/1.1 200 OK\r\n\r\n", 0, 0},
        CompletionCase{"TenBytes", "0123456789", net::kRecvTenBytes, 0},
        CompletionCase{"NineBytes", "012345678", net::kRecvTenBytes, net::kNotComplete},
        CompletionCase{"Fixed18", std::string(18, 'x'), net::kRecvByteProtocol | net::kRecvFixed18, net::kPeerClosed},
        CompletionCase{"Fixed17", std::string(17, 'x'), net::kRecvByteProtocol | net::kRecvFixed18, net::kNotComplete},
        CompletionCase{"AckFrameWhole", kAckFrame, net::kRecvByteProtocol | net::kRecvAckFrame, net::kPeerClosed},
        CompletionCase{"AckFramePart", kAckFrame.substr(0, 39), net::kRecvByteProtocol | net::kRecvAckFrame,
                       net::kNotComplete},
        CompletionCase{"AckFrameNoMark", std::string(40, '\0'), net::kRecvByteProtocol | net::kRecvAckFrame,
                       net::kNotComplete},
        CompletionCase{"OpenVcm", "xxOPEN VCM/1.0 ok", net::kRecvByteProtocol | net::kRecvOpenVcm, net::kPeerClosed},
        CompletionCase{"OpenVcmShort", "OPEN VCM/1.", net::kRecvByteProtocol | net::kRecvOpenVcm, net::kNotComplete},
        // A byte protocol ignores HTTP heads: a binary stream may hold "\r\n\r\n" by chance.
        CompletionCase{"ByteProtocolFirstPause", "", net::kRecvByteProtocol, 0},
        CompletionCase{"ByteProtocolIgnoresHead", "\r\n\r\n" + std::string(10, 'x'),
                       net::kRecvByteProtocol | net::kRecvFixed18, net::kNotComplete}),
    [](const testing::TestParamInfo<CompletionCase> &info) { return std::string(info.param.name); });

struct StatusCase {
    const char *name;
    std::string data;
    uint32_t status;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class Status : public testing::TestWithParam<StatusCase> {};

TEST_P(Status, Line)
{
    const StatusCase &c = GetParam();
    // Anything not read as a status code gives 200, so callers always get a usable status.
    EXPECT_EQ(net::responseStatus(c.data.data(), c.data.size()), c.status);
}

// The rows show a code is taken only from at least 12 bytes, with a space at index 8 and three
// digits at 9 to 11 not followed by another digit, in 100..599. "HTTP/2 401" fails, because index
// 8 falls inside the code.
INSTANTIATE_TEST_SUITE_P(Lines, Status,
                         testing::Values(StatusCase{"Http401", "HTTP/1.1 401 Unauthorized\r\n", 401},
                                         StatusCase{"LowerCase", "http/1.0 404 nf", 404},
                                         StatusCase{"Rtsp", "RTSP/1.0 454 Session Not Found\r\n", 454},
                                         StatusCase{"ExactlyTwelveBytes", "HTTP/1.1 503", 503},
                                         StatusCase{"ElevenBytes", "HTTP/1.1 50", 200},
                                         StatusCase{"NotAStatusLine", "hello there, camera\r\n", 200},
                                         StatusCase{"Letters", "HTTP/1.1 4O1 Unauthorized\r\n", 200},
                                         StatusCase{"BelowRange", "HTTP/1.1 099 x\r\n", 200},
                                         StatusCase{"AboveRange", "HTTP/1.1 600 x\r\n", 200},
                                         StatusCase{"FourDigits", "HTTP/1.1 4010 x\r\n", 200},
                                         StatusCase{"LongNumber", "HTTP/1.1 40000000000000000000401\r\n", 200},
                                         StatusCase{"NoSpaceAtNine", "HTTP/1.11 401 x\r\n", 200},
                                         StatusCase{"Http2", "HTTP/2 401 Unauthorized\r\n", 200},
                                         StatusCase{"NulAfterCode", bytes("HTTP/1.1 302\0\0\0"), 302}),
                         [](const testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The receive on real loopback connections.

class ReceiveFixture : public testing::Test {
protected:
    void TearDown() override
    {
        // Shutdown tests set the process-wide exiting flag; clearing it here keeps it from ending
        // receives in later tests.
        platform::clearExitingForTests();
        // A test that never connected, or that closed its socket itself, leaves nothing to close.
        if (!net::isNoSocket(m_socket))
            net::NetClose(&m_socket, 0);
    }

    void connect(const LoopbackPeer &peer)
    {
        ASSERT_TRUE(peer.listening()) << peer.listenError();
        // The last argument is the connect time-out in milliseconds, and 0 is success; ASSERT
        // stops the test before any receive on an unconnected socket.
        ASSERT_EQ(net::NetConnect(&m_socket, peer.address(), peer.portText().c_str(), 0, 2000), 0u);
    }

    // Receives into a heap buffer of exactly wanted + 1 bytes, so the sanitizer sees any
    // write past it.
    uint32_t receive(uint32_t wanted, uint32_t flags, uint32_t timeoutMs)
    {
        // The extra byte is room for the terminator the call writes after the data.
        m_buffer = std::make_unique<char[]>(wanted + 1);
        // The 0x5A filler means a terminator that was never written shows as non-zero in the check
        // below.
        std::memset(m_buffer.get(), 0x5A, wanted + 1);
        // On input the length is the room for data; on output it is the number of bytes reported.
        m_length = wanted;
        // Starting from 0 proves that the 200 expected in many rows was written by the call.
        m_status = 0;
        const auto start = Clock::now();
        const uint32_t result =
            net::NetReceiveResponse(m_socket, m_buffer.get(), &m_length, flags, &m_status, timeoutMs);
        m_elapsedMs = msSince(start);
        // A reported length above wanted would index past the block, so the terminator is checked
        // only when it fits.
        if (m_length <= wanted) {
            EXPECT_EQ(m_buffer[m_length], '\0') << "the data is kept NUL-terminated";
        }
        return result;
    }

    // Built from m_length rather than up to a NUL, so data with NUL bytes compares whole.
    std::string got() const { return std::string(m_buffer.get(), m_length); }

    // Starting as kNoSocket lets TearDown tell whether a connect ever happened.
    net::Socket m_socket = net::kNoSocket;
    std::unique_ptr<char[]> m_buffer;
    uint32_t m_length = 0;
    uint32_t m_status = 0;
    long long m_elapsedMs = 0;
};

struct ReceiveCase {
    const char *name;
    PeerScript script;
    uint32_t flags;
    // The room for data, not counting the terminator byte the fixture adds.
    uint32_t wanted;
    uint32_t timeoutMs;
    // The return code of NetReceiveResponse; rows use 0, kPartialTimeout, kPeerClosed and numeric
    // codes.
    uint32_t result;
    std::string expected; // the bytes the call reports
    uint32_t status;
    bool runsToTimeout; // the call must take about timeoutMs, no less and not much more
};

void PrintTo(const ReceiveCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case gets a fresh fixture, so socket, buffer and timings never carry over between rows.
class Receive : public ReceiveFixture, public testing::WithParamInterface<ReceiveCase> {};

TEST_P(Receive, EndsAsDocumented)
{
    const ReceiveCase &c = GetParam();
    LoopbackPeer peer(c.script);
    connect(peer);
    peer.release(); // for scripts that wait until the connect has finished
    EXPECT_EQ(receive(c.wanted, c.flags, c.timeoutMs), c.result);
    EXPECT_EQ(got(), c.expected);
    EXPECT_EQ(m_status, c.status);
    if (c.runsToTimeout) {
        // The call may return up to 40 ms before its time-out, which allows for timer granularity.
        EXPECT_GE(m_elapsedMs, static_cast<long long>(c.timeoutMs) - 40);
        EXPECT_LE(m_elapsedMs, static_cast<long long>(c.timeoutMs) + kSlackMs);
    } else {
        // Finishing before the time-out proves that a completion rule or the peer, not the clock,
        // ended the call.
        EXPECT_LT(m_elapsedMs, static_cast<long long>(c.timeoutMs)) << "completed without the time-out";
    }
    // Closed before waiting on the peer, so a script that drains the connection is not left on an
    // open socket.
    net::NetClose(&m_socket, 0);
    EXPECT_TRUE(peer.waitDone(5000));
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when failures is non-empty.
    EXPECT_TRUE(peer.failures().empty()) << peer.failures().front();
}

const std::string kHead401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
const std::string kHeadLength5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
// No blank line ends this head, so under the HTTP rules it never completes by itself.
const std::string kHalfHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";

// The time-out rows show two codes: 10060 when nothing arrived at all and kPartialTimeout when
// some bytes did, with those bytes still reported. WantedReached fills its 100 bytes and returns 0
// although the peer sends 20000 more.
INSTANTIATE_TEST_SUITE_P(
    Peers, Receive,
    testing::Values(
        ReceiveCase{"Status401", PeerScript().send(kHead401).drain(), net::kRecvHttp, 8191, 3000, 0, kHead401, 401,
                    false},
        ReceiveCase{"LengthAndBody", PeerScript().send(kHeadLength5 + "hello").drain(), net::kRecvHttp, 8191, 3000, 0,
                    kHeadLength5 + "hello", 200, false},
        // The body comes after a pause: the head alone is not complete.
        ReceiveCase{"BodyAfterPause", PeerScript().send(kHeadLength5).pause(150).send("hello").drain(), net::kRecvHttp,
                    8191, 3000, 0, kHeadLength5 + "hello", 200, false},
        ReceiveCase{"NoStatusLine", PeerScript().send("no status line here\r\n\r\n").drain(), net::kRecvHttp, 8191,
                    3000, 0, "no status line here\r\n\r\n", 200, false},
        ReceiveCase{"HalfThenSilent", PeerScript().send(kHalfHead).drain(), net::kRecvHttp, 8191, 300,
                    net::kPartialTimeout, kHalfHead, 200, true},
        ReceiveCase{"NothingAtAll", PeerScript().drain(), net::kRecvHttp, 8191, 300, 10060, "", 200, true},
        ReceiveCase{"ClosedMidHead", PeerScript().send(kHalfHead).close(), net::kRecvHttp, 8191, 3000, net::kPeerClosed,
                    kHalfHead, 200, false},
        ReceiveCase{"ResetMidHead", PeerScript().waitForRelease().send(kHalfHead).pause(50).reset(), net::kRecvHttp,
                    8191, 3000, 10054, kHalfHead, 200, false},
        // 0x20000 reads to the end: a complete response is not enough, the close ends it.
        ReceiveCase{"ToEndUntilClose", PeerScript().send(kHead401).pause(100).send("body").close(), net::kRecvToEnd,
                    8191, 3000, net::kPeerClosed, kHead401 + "body", 401, false},
        ReceiveCase{"ToEndUntilTimeout", PeerScript().send(kHead401).drain(), net::kRecvToEnd, 8191, 300,
                    net::kPartialTimeout, kHead401, 401, true},
        // Exactly the wanted bytes: success, however much more the peer sends.
        ReceiveCase{"WantedReached", PeerScript().send("HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'y')).drain(),
                    net::kRecvHttp, 100, 3000, 0, ("HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'y')).substr(0, 100),
                    200, false},
        ReceiveCase{"FirstDataOnly", PeerScript().send("abc").pause(300).send("def").drain(),
                    net::kRecvWaitFirst | net::kRecvFirstData, 8191, 3000, 0, "abc", 200, false},
        ReceiveCase{"TenBytes", PeerScript().send("0123456789").drain(), net::kRecvWaitFirst | net::kRecvTenBytes, 8191,
                    3000, 0, "0123456789", 200, false},
        ReceiveCase{"Fixed18", PeerScript().send(std::string(18, 'z')).drain(),
                    net::kRecvWaitFirst | net::kRecvByteProtocol | net::kRecvFixed18, 8191, 3000, net::kPeerClosed,
                    std::string(18, 'z'), 200, false},
        ReceiveCase{"AckFrameInTwoParts",
                    PeerScript().send(kAckFrame.substr(0, 20)).pause(100).send(kAckFrame.substr(20)).drain(),
                    net::kRecvWaitFirst | net::kRecvByteProtocol | net::kRecvAckFrame, 8191, 3000, net::kPeerClosed,
                    kAckFrame, 200, false},
        ReceiveCase{"OpenVcm", PeerScript().send("OPEN VCM/1.0 200\r\n").drain(),
                    net::kRecvWaitFirst | net::kRecvByteProtocol | net::kRecvOpenVcm, 8191, 3000, net::kPeerClosed,
                    "OPEN VCM/1.0 200\r\n", 200, false},
        ReceiveCase{"ByteProtocolFirstPause", PeerScript().send("\x01\x02\x03").drain(),
                    net::kRecvWaitFirst | net::kRecvByteProtocol, 8191, 3000, 0, "\x01\x02\x03", 200, false},
        // Waiting before every read: nothing completes at a pause, the last wait times out.
        ReceiveCase{"WaitEachRead", PeerScript().send(kHead401).drain(), net::kRecvWaitEach, 8191, 300,
                    net::kPartialTimeout, kHead401, 401, true},
        // Hostile heads end at the documented codes and within the time-out.
        ReceiveCase{"HeadWithoutEnd", PeerScript().send(kHalfHead + "X-More: 1\r\n").drain(), net::kRecvHttp, 8191, 300,
                    net::kPartialTimeout, kHalfHead + "X-More: 1\r\n", 200, true},
        ReceiveCase{"LengthAllOnes",
                    PeerScript().send("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nab").drain(),
                    net::kRecvHttp, 8191, 300, net::kPartialTimeout,
                    "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nab", 200, true},
        ReceiveCase{"LengthNegative", PeerScript().send("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n").drain(),
                    net::kRecvHttp, 8191, 300, net::kPartialTimeout, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
                    200, true},
        ReceiveCase{"StatusWithLetters", PeerScript().send("HTTP/1.1 2OO OK\r\n\r\n").drain(), net::kRecvHttp, 8191,
                    3000, 0, "HTTP/1.1 2OO OK\r\n\r\n", 200, false},
        ReceiveCase{"NulBytes", PeerScript().send(bytes("HTTP/1.1 404 \0\0\r\nContent-Length: 2\r\n\r\n\0\0")).drain(),
                    net::kRecvHttp, 8191, 3000, 0, bytes("HTTP/1.1 404 \0\0\r\nContent-Length: 2\r\n\r\n\0\0"), 404,
                    false}),
    [](const testing::TestParamInfo<ReceiveCase> &info) { return std::string(info.param.name); });

TEST_F(ReceiveFixture, MegabyteHeaderLineFillsOnlyTheBuffer)
{
    // The line is about 1 MiB, far beyond the 8191 bytes of room.
    const std::string line = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1 << 20, 'A');
    LoopbackPeer peer(PeerScript().send(line).drain());
    connect(peer);
    // A full buffer counts as reaching the wanted bytes, so the call returns 0 without a blank
    // line being seen.
    EXPECT_EQ(receive(8191, net::kRecvHttp, 3000), 0u);
    EXPECT_EQ(got(), line.substr(0, 8191));
    net::NetClose(&m_socket, 0);
    EXPECT_TRUE(peer.waitDone(5000));
}

TEST_F(ReceiveFixture, ZeroBytesWantedReadsNothing)
{
    LoopbackPeer peer(PeerScript().send(kHead401).drain());
    connect(peer);
    // With no room, the buffer is a single byte, which only the terminator may use.
    EXPECT_EQ(receive(0, net::kRecvHttp, 3000), 0u);
    EXPECT_EQ(m_length, 0u);
    // The status still falls back to 200 although no status line was read.
    EXPECT_EQ(m_status, 200u);
}

TEST_F(ReceiveFixture, BadArgumentsGive87AndStatus200)
{
    char buffer[16];
    uint32_t length = 15;
    uint32_t status = 0;
    // Even on an argument error the status is set to 200.
    EXPECT_EQ(net::NetReceiveResponse(net::kNoSocket, buffer, &length, net::kRecvHttp, &status, 100), 87u);
    EXPECT_EQ(status, 200u);
    // 0 and 0xCCCCCCCC are rejected like kNoSocket.
    EXPECT_EQ(net::NetReceiveResponse(0, buffer, &length, net::kRecvHttp, &status, 100), 87u);
    EXPECT_EQ(net::NetReceiveResponse(0xCCCCCCCC, buffer, &length, net::kRecvHttp, &status, 100), 87u);
    EXPECT_EQ(net::NetReceiveResponse(5, nullptr, &length, net::kRecvHttp, &status, 100), 87u);
    // A null length pointer is rejected; the status pointer is null here too, so it is never
    // written.
    EXPECT_EQ(net::NetReceiveResponse(5, buffer, nullptr, net::kRecvHttp, nullptr, 100), 87u);
}

// A socket the connect left in blocking mode must not hold the receive past its time-out.
TEST_F(ReceiveFixture, BlockingSocketStillTimesOut)
{
    LoopbackPeer peer(PeerScript().drain());
    ASSERT_TRUE(peer.listening());
    // The address is given literally, and kConnectBlocking asks for a socket left in blocking
    // mode.
    ASSERT_EQ(net::NetConnect(&m_socket, "127.0.0.1", peer.portText().c_str(), net::kConnectBlocking, 2000), 0u);
    // Flags 0 with a silent peer: nothing arrives, so the call ends at its 300 ms time-out with
    // 10060.
    EXPECT_EQ(receive(100, 0, 300), 10060u);
    EXPECT_LE(m_elapsedMs, 300 + kSlackMs);
}

// The program shutting down ends a receive at the next pause, long before its time-out.
TEST_F(ReceiveFixture, ShutdownEndsReceiveWith1100)
{
    // The peer's thread sets the exiting flag 100 ms after the partial head, while the receive
    // waits with a 20-second time-out.
    LoopbackPeer peer(PeerScript().send(kHalfHead).pause(100).call([] { platform::setExiting(); }).drain());
    connect(peer);
    // Ending under 5000 ms against a 20000 ms time-out shows the flag, not the clock, stopped it;
    // the bytes already read are kept.
    EXPECT_EQ(receive(8191, net::kRecvHttp, 20000), net::kPeerClosed);
    EXPECT_EQ(got(), kHalfHead);
    EXPECT_LT(m_elapsedMs, 5000);
}

// ... and also the wait for the first data, which the time-out alone would hold up.
TEST_F(ReceiveFixture, ShutdownEndsTheFirstWait)
{
    // No byte is ever sent, so the call is still waiting for the first data when the flag is set.
    LoopbackPeer peer(PeerScript().pause(100).call([] { platform::setExiting(); }).drain());
    connect(peer);
    EXPECT_EQ(receive(8191, net::kRecvHttp, 20000), net::kPeerClosed);
    EXPECT_EQ(m_length, 0u);
    EXPECT_LT(m_elapsedMs, 5000);
}

TEST(ReceiveFuzzSeeds, EverySeedReplays)
{
    // Seeds are looked up by the fuzz target's name.
    const auto seeds = testing_support::fuzzSeeds("response_receive");
    for (const auto &seed : seeds)
        EXPECT_TRUE(
            response_receive_fuzz::replayHolds(reinterpret_cast<const uint8_t *>(seed.bytes.data()), seed.bytes.size()))
            << seed.name;
    // At least five seeds must load, so an empty or missing seed set cannot pass this test by
    // running no check.
    EXPECT_GE(seeds.size(), 5u);
}

} // namespace
