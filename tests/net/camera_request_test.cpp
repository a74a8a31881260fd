// The program's GET and POST to a camera, against real servers on loopback: the simulator's
// macro endpoint (authorization, chunked keep-alive answers) and scripted peers (exact wire
// bytes, odd answers, cameras that never answer).
#include "net/camera_request.h"

#include "tests/support/loopback_peer.h"
#include "tests/support/wait.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/socket.h>
#include <string>
#include <vector>

using testing_support::LoopbackPeer;
using testing_support::msSince;
using testing_support::PeerScript;

namespace {

using Clock = std::chrono::steady_clock;

net::CameraTarget targetOf(uint16_t port, std::string authentication = "", std::string user = "admin",
                           std::string password = "secret")
{
    return {"127.0.0.1", std::to_string(port), std::move(authentication), std::move(user), std::move(password)};
}

// ---- against the simulator's macro endpoint ---------------------------------------------

struct SimCase {
    const char *name;
    camsim::Auth auth;
    bool qop;
    const char *authentication; // the template's "Authentication"
    bool chunked;               // CGI output: chunked on a connection kept open
};

void PrintTo(const SimCase &c, std::ostream *os)
{
    *os << c.name;
}

class MacroEndpoint : public testing::TestWithParam<SimCase> {};

TEST_P(MacroEndpoint, GetAndPostReachTheCamera)
{
    const SimCase &c = GetParam();
    camsim::Options o;
    o.auth = c.auth;
    o.qopAuth = c.qop;
    o.chunked = c.chunked;
    camsim::CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    const net::CameraTarget target = targetOf(cam.port(), c.authentication);
    // A long time-out: an answer must end at its last byte, not when the time-out passes.
    net::CameraRequestOptions options;
    options.timeoutMs = 20000;

    char out[201];
    uint32_t length = 200;
    const auto started = Clock::now();
    ASSERT_EQ(net::cameraGet(target, "/macro/pan?speed=3&dir=left", out, &length, options), 0u);
    EXPECT_LT(msSince(started), 5000);
    EXPECT_EQ(std::string(out, length), "method=GET\r\nquery=speed=3&dir=left\r\nbody=\r\n");
    EXPECT_EQ(out[length], '\0');

    const std::string body = "preset=2&go=1";
    const auto posted = Clock::now();
    ASSERT_EQ(net::cameraPost(target, "/macro/set.cgi", body.data(), static_cast<uint32_t>(body.size()), options), 0u);
    EXPECT_LT(msSince(posted), 5000);
    const std::vector<camsim::CamSim::MacroRequest> log = cam.macroLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (camsim::CamSim::MacroRequest{"POST", "/macro/set.cgi", body}));
}

INSTANTIATE_TEST_SUITE_P(Rows, MacroEndpoint,
                         testing::Values(SimCase{"Open", camsim::Auth::None, true, "", false},
                                         // Every stock web server sends CGI output chunked to an HTTP/1.1 request
                                         // and keeps the connection open (the POST is HTTP/1.1 with Keep-Alive).
                                         SimCase{"OpenChunked", camsim::Auth::None, true, "", true},
                                         SimCase{"BasicFirst", camsim::Auth::Basic, true, "basic", false},
                                         // No scheme named: the 401 picks it.
                                         SimCase{"BasicByChallenge", camsim::Auth::Basic, true, "", false},
                                         // Digest with qop: the POST's value is computed over the method POST.
                                         SimCase{"DigestQop", camsim::Auth::Digest, true, "digest", true},
                                         SimCase{"DigestNoQop", camsim::Auth::Digest, false, "", false},
                                         SimCase{"BestOfBoth", camsim::Auth::BasicAndDigest, true, "best", false}),
                         [](const testing::TestParamInfo<SimCase> &info) { return info.param.name; });

TEST(CameraRequest, CameraThatRefusesForeverGetsThreeRequests)
{
    camsim::Options o;
    o.auth = camsim::Auth::Digest;
    o.fault = camsim::Fault::Unauthorized;
    camsim::CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    EXPECT_EQ(net::cameraGet(targetOf(cam.port(), "digest"), "/macro/x", nullptr, nullptr), 401u);
    EXPECT_EQ(cam.counters().requests, 3u);
    const std::string body = "a=1";
    EXPECT_EQ(net::cameraPost(targetOf(cam.port(), "digest"), "/macro/x", body.data(), 3), 401u);
    EXPECT_EQ(cam.counters().requests, 6u);
}

TEST(CameraRequest, StopRequestedBeforeAnsweringAChallenge)
{
    camsim::Options o;
    o.auth = camsim::Auth::Digest;
    camsim::CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    net::CameraRequestOptions options;
    options.stopRequested = [] { return true; };
    EXPECT_EQ(net::cameraGet(targetOf(cam.port()), "/macro/x", nullptr, nullptr, options), 1u);
    EXPECT_EQ(cam.counters().requests, 1u);
}

// ---- exact wire bytes ---------------------------------------------------------------------

constexpr char kDigestChallenge[] = "HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\", qop=\"auth\"\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n";

TEST(CameraRequest, DigestPostOnTheWire)
{
    const std::string body = "a=1&b=2";
    LoopbackPeer peer({PeerScript().receiveUntil(body).send(kDigestChallenge).close(),
                       PeerScript().receiveUntil(body).send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").close()},
                      {});
    ASSERT_TRUE(peer.listening());
    net::CameraRequestOptions options;
    options.startTick = 0x1233; // cnonce 00001234
    ASSERT_EQ(net::cameraPost(targetOf(peer.port(), "digest"), "/macro/set", body.data(),
                              static_cast<uint32_t>(body.size()), options),
              0u);
    ASSERT_TRUE(peer.waitDone(5000));
    const std::string head = "POST /macro/set HTTP/1.1\r\nHost: 127.0.0.1:" + peer.portText() +
                             "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n";
    // Before any challenge the Digest value is computed over an empty realm and nonce.
    const std::string first =
        head + "Authorization: Digest username=\"admin\",realm=\"\",nonce=\"\",uri=\"/macro/set\"";
    EXPECT_EQ(peer.received(0).substr(0, first.size()), first);
    // The program's layout: items joined by "," alone; MD5 over "POST:/macro/set", worked out
    // by hand: HA1 = MD5("admin:cam:secret"), HA2 = MD5("POST:/macro/set").
    EXPECT_EQ(peer.received(1), head +
                                    "Authorization: Digest username=\"admin\",realm=\"cam\",nonce=\"abc123\","
                                    "uri=\"/macro/set\",response=\"8865880bcd3d1168d42513fb831a21c0\","
                                    "algorithm=\"MD5\",qop=\"auth\",nc=00000001,cnonce=\"00001234\"\r\n\r\n" +
                                    body);
}

TEST(CameraRequest, DigestGetWithoutQopOnTheWire)
{
    LoopbackPeer peer({PeerScript()
                           .receiveUntil("\r\n\r\n")
                           .send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", "
                                 "nonce=\"abc123\"\r\n\r\n")
                           .close(),
                       PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.0 200 OK\r\n\r\nok").close()},
                      {});
    char out[16];
    uint32_t length = 15;
    ASSERT_EQ(net::cameraGet(targetOf(peer.port()), "/macro/pan", out, &length), 0u);
    EXPECT_EQ(std::string(out, length), "ok");
    ASSERT_TRUE(peer.waitDone(5000));
    EXPECT_EQ(peer.received(0), "GET /macro/pan HTTP/1.0\r\n\r\n");
    EXPECT_EQ(peer.received(1), "GET /macro/pan HTTP/1.0\r\nAuthorization: Digest username=\"admin\",realm=\"cam\","
                                "nonce=\"abc123\",uri=\"/macro/pan\",response=\"6a2d7dc631073cfc3930576835f17a37\","
                                "algorithm=\"MD5\"\r\n\r\n");
}

// Head and body must stay below 2048 bytes: the head here is 204 bytes with this port.
TEST(CameraRequest, PostAtTwoKilobytesNeverConnects)
{
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").drain(), {});
    ASSERT_TRUE(peer.listening());
    const net::CameraTarget target = targetOf(peer.port());
    const std::string head = "POST /p HTTP/1.1\r\nHost: 127.0.0.1:" + peer.portText() +
                             "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n";
    const std::string body(2048 - head.size(), 'x');
    EXPECT_EQ(net::cameraPost(target, "/p", body.data(), static_cast<uint32_t>(body.size())), 605u);
    EXPECT_EQ(peer.connections(), 0u);
}

TEST(CameraRequest, PostJustBelowTheLimitIsSentWhole)
{
    // With 1000 to 2047 bytes of body the head has the same length as for 2048 - head bytes.
    std::string head;
    std::string body;
    LoopbackPeer peer(PeerScript().receiveUntil("yyyy\n").send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), {});
    head = "POST /p HTTP/1.1\r\nHost: 127.0.0.1:" + peer.portText() +
           "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n";
    body = std::string(2047 - head.size() - 1, 'y') + "\n";
    ASSERT_EQ(net::cameraPost(targetOf(peer.port()), "/p", body.data(), static_cast<uint32_t>(body.size())), 0u);
    ASSERT_TRUE(peer.waitDone(5000));
    EXPECT_EQ(peer.received().size(), 2047u);
    EXPECT_EQ(peer.received().substr(peer.received().size() - body.size()), body);
}

TEST(CameraRequest, BadArguments)
{
    const net::CameraTarget target = targetOf(1);
    char out[8];
    uint32_t zero = 0;
    EXPECT_EQ(net::cameraGet(target, nullptr, nullptr, nullptr), 87u);
    EXPECT_EQ(net::cameraGet(target, "/x", out, nullptr), 87u);
    EXPECT_EQ(net::cameraGet(target, "/x", out, &zero), 87u);
    EXPECT_EQ(net::cameraPost(target, "/x", "a", 0), 87u);
    EXPECT_EQ(net::cameraPost(target, "/x", nullptr, 1), 87u);
    EXPECT_EQ(net::cameraPost(target, nullptr, "a", 1), 87u);
}

// ---- odd answers to a GET -----------------------------------------------------------------

struct AnswerCase {
    const char *name;
    std::string answer; // sent after the request head
    bool keepOpen;      // the camera keeps the connection open after the answer
    uint32_t capacity;  // output capacity
    uint32_t expected;  // result
    std::string body;   // delivered (result 0)
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class GetAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(GetAnswer, Delivers)
{
    const AnswerCase &c = GetParam();
    PeerScript script;
    script.receiveUntil("\r\n\r\n").send(c.answer);
    if (c.keepOpen)
        script.waitForRelease();
    LoopbackPeer peer(script);
    ASSERT_TRUE(peer.listening());
    net::CameraRequestOptions options;
    options.timeoutMs = 20000; // only the end of the answer may end these requests
    std::vector<char> out(c.capacity + 1, '#');
    uint32_t length = c.capacity;
    const auto started = Clock::now();
    EXPECT_EQ(net::cameraGet(targetOf(peer.port()), "/macro/q", out.data(), &length, options), c.expected);
    EXPECT_LT(msSince(started), 5000);
    peer.release();
    if (c.expected == 0) {
        EXPECT_EQ(std::string(out.data(), length), c.body);
        EXPECT_EQ(out[length], '\0');
    }
}

const std::string kHundred(100, 'h');

INSTANTIATE_TEST_SUITE_P(
    Rows, GetAnswer,
    testing::Values(
        AnswerCase{"WithLengthKeptOpen", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 100, 0, "hello"},
        AnswerCase{"WithoutLengthToClose", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", false,
                   100, 0, "until the end"},
        AnswerCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", true, 100, 0, ""},
        AnswerCase{"CapacityTen", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kHundred, false, 10, 0,
                   kHundred.substr(0, 10)},
        AnswerCase{"ChunkedKeptOpen",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nabc \r\n00A\r\n0123456789\r\n"
                   "0\r\nX-T: 1\r\n\r\n",
                   true, 100, 0, "abc 0123456789"},
        AnswerCase{"LfInBody", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\n\nb\r\n", true, 100, 0, "a\n\nb\r\n"},
        AnswerCase{"BareLfHead", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", true, 100, 0, "ok"},
        // A length above 2046 fails at once.
        // Head and body fill the 2047 bytes read exactly.
        AnswerCase{"FillsTheBuffer", "HTTP/1.1 200 OK\r\nContent-Length: 2006\r\n\r\n" + std::string(2006, 'b'), true,
                   2046, 0, std::string(2006, 'b')},
        AnswerCase{"LengthTooLong", "HTTP/1.1 200 OK\r\nContent-Length: 2047\r\n\r\nxyz", true, 100, 603, ""},
        // Head and body do not fit the 2047 bytes read: not delivered in part.
        AnswerCase{"DoesNotFit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'z'), false, 100, 603, ""},
        AnswerCase{"ChunkedTooLong",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'c') +
                       "\r\n0\r\n\r\n",
                   true, 100, 603, ""},
        AnswerCase{"ChunkedBroken", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", true, 100, 13,
                   ""},
        // The camera closes before the body its head announced: no half a body as success.
        AnswerCase{"CutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", false, 100, 1100, ""},
        AnswerCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, 100, 404, ""},
        // A refusal without a challenge is still a refusal.
        AnswerCase{"RefusedWithoutChallenge", "HTTP/1.0 401 Unauthorized\r\n\r\n", false, 100, 401, ""}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

TEST(CameraRequest, TwoMegabyteAnswerIsRefused)
{
    // The camera sends as much as the socket takes; the request stops reading when its buffer is full.
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.0 200 OK\r\n\r\n" + std::string(2 << 20, 'm')),
                      {false, 0, 1000});
    char out[101];
    uint32_t length = 100;
    EXPECT_EQ(net::cameraGet(targetOf(peer.port()), "/macro/big", out, &length), 603u);
    const std::string body = "k=v";
    LoopbackPeer peer2(PeerScript().receiveUntil("k=v").send("HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n" +
                                                             std::string(2 << 20, 'm')),
                       {false, 0, 1000});
    // The POST takes the status and does not want the body.
    EXPECT_EQ(net::cameraPost(targetOf(peer2.port()), "/macro/big", body.data(), 3), 0u);
}

TEST(CameraRequest, CameraThatNeverAnswers)
{
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").waitForRelease());
    net::CameraRequestOptions options;
    options.timeoutMs = 300;
    const auto started = Clock::now();
    EXPECT_EQ(net::cameraGet(targetOf(peer.port()), "/macro/x", nullptr, nullptr, options), 10060u);
    EXPECT_GE(msSince(started), 290);
    peer.release();
    // Half an answer, then silence.
    LoopbackPeer half(PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.1 200 OK\r\nContent-Le").waitForRelease());
    EXPECT_EQ(net::cameraGet(targetOf(half.port()), "/macro/x", nullptr, nullptr, options), 1101u);
    half.release();
}

TEST(CameraRequest, NoCameraThere)
{
    testing_support::HeldLoopbackPort held(SOCK_STREAM);
    ASSERT_FALSE(held.port().empty());
    net::CameraTarget target{"127.0.0.1", held.port(), "", "", ""};
    EXPECT_EQ(net::cameraGet(target, "/macro/x", nullptr, nullptr), 10061u);
}

} // namespace
