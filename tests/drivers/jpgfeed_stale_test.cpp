// jpgfeed against a camera whose Digest nonces go stale with time, as web servers with a nonce
// lifetime have it: the 401 that renews the nonce carries an HTML page (with its length, or
// running to the close), and single-picture cameras send it on the kept-alive connection the
// pictures come over. The driver is run the way the camera thread runs it: Tell, GetFrame,
// the frame pause, a short pause after a failure and a restart after 11 failures in a row.
#include "jpgfeed_harness.h"

#include "tests/support/loopback_peer.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace jpgfeed_test;
using namespace std::chrono_literals;
using testing_support::LoopbackPeer;
using testing_support::PeerScript;

namespace {

using Clock = std::chrono::steady_clock;

camsim::Options staleCamera(camsim::Mode mode, uint32_t nonceSeconds)
{
    camsim::Options o;
    o.width = 160;
    o.height = 120;
    o.quality = 50;
    o.fps = 0; // as fast as the driver reads
    o.mode = mode;
    o.auth = camsim::Auth::Digest;
    o.nonceSeconds = nonceSeconds;
    o.challengeBody = camsim::ChallengeBody::Html;
    return o;
}

camsim::Options with(camsim::Options o, const std::function<void(camsim::Options &)> &change)
{
    change(o);
    return o;
}

struct RunReport {
    uint32_t pictures = 0;
    std::map<uint32_t, uint32_t> errors; // GetFrame result -> count
    uint32_t restarts = 0;
    int64_t longestGapMs = 0; // between two pictures, or before the first, or after the last
    std::string lastMessage;

    uint32_t errorCount() const
    {
        uint32_t n = 0;
        for (const auto &[rc, count] : errors)
            n += count;
        return n;
    }
    std::string describe() const
    {
        std::ostringstream out;
        out << pictures << " pictures, " << restarts << " restarts, longest gap " << longestGapMs << " ms, errors";
        for (const auto &[rc, count] : errors)
            out << " " << rc << "x" << count;
        if (!lastMessage.empty())
            out << ", last message \"" << lastMessage << "\"";
        return out.str();
    }
};

// Drives a started camera for `length` as the camera thread does and reports what came.
RunReport runLikeCameraThread(Camera &driver, Clock::duration length)
{
    RunReport r;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    uint32_t failuresInRow = 0;
    auto gap = [&](Clock::time_point now) {
        r.longestGapMs = std::max<int64_t>(r.longestGapMs,
                                           std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    };
    while (Clock::now() - start < length) {
        uint32_t pending = 0;
        uint32_t wait = 4;
        driver.tell(&pending, &wait);
        if (pending == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(wait, 32)));
            continue;
        }
        const Frame f = driver.getFrame();
        const Clock::time_point now = Clock::now();
        if (f.result == 0) {
            gap(now);
            last = now;
            ++r.pictures;
            failuresInRow = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<uint32_t>(f.pauseMs, 10, 60000)));
            continue;
        }
        ++r.errors[f.result];
        r.lastMessage = driver.message();
        if (++failuresInRow < 11) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        // The camera thread gives up on the camera and starts it anew.
        ++r.restarts;
        failuresInRow = 0;
        driver.shutdown();
        if (driver.setup() != 0 || driver.startup() != 0)
            r.lastMessage = driver.message();
    }
    gap(Clock::now());
    return r;
}

std::string authorization(const std::string &request)
{
    return requestLine(request, "Authorization");
}

bool isLowerHex8(const std::string &text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The Digest requests in the simulator's log keep their nonce counts straight: with the same
// nonce each goes one up, and a request with a new nonce starts again at 00000001. Returns
// how often the nonce changed.
uint32_t checkNonceCounts(const std::vector<std::string> &log)
{
    std::string nonce;
    uint32_t count = 0;
    uint32_t renewals = 0;
    for (const std::string &request : log) {
        const std::string value = authorization(request);
        if (value.empty())
            continue;
        EXPECT_EQ(value.rfind("Digest ", 0), 0u) << request;
        const std::string n = digestItem(value, "nonce");
        const std::string nc = digestItem(value, "nc");
        EXPECT_TRUE(isLowerHex8(nc)) << value;
        EXPECT_TRUE(isLowerHex8(digestItem(value, "cnonce"))) << value;
        const uint32_t ncValue = static_cast<uint32_t>(std::stoul(nc, nullptr, 16));
        if (!nonce.empty() && n != nonce) {
            ++renewals;
            EXPECT_EQ(nc, "00000001") << "the first request with a renewed nonce\n" << request;
        } else if (!nonce.empty()) {
            EXPECT_EQ(ncValue, count + 1) << request;
        }
        nonce = n;
        count = ncValue;
    }
    return renewals;
}

// ---------------------------------------------------------------------------------------
// Single-picture cameras: every picture request authenticates, on one kept-alive connection.

struct StaleCase {
    const char *name;
    camsim::Options options;
    std::chrono::milliseconds length;
    bool reconnects = false; // the camera closes the connection after each 401
};

void PrintTo(const StaleCase &c, std::ostream *out)
{
    *out << c.name;
}

class SinglePictureStale : public DriverFolder, public testing::WithParamInterface<StaleCase> {};

TEST_P(SinglePictureStale, PicturesKeepComingAcrossEveryRenewal)
{
    const StaleCase &c = GetParam();
    camsim::CamSim cam(c.options);
    ASSERT_EQ(cam.start(), 0u);
    Camera driver(cameraItems(std::to_string(cam.port()), {{"Special", "TREND=201,MAXTOGET=3"}, {"FPS", "25"}}));
    ASSERT_EQ(driver.setup(), 0u) << driver.message();
    ASSERT_EQ(driver.startup(), 0u) << driver.message();

    const RunReport r = runLikeCameraThread(driver, c.length);
    const camsim::Counters counters = cam.counters();
    EXPECT_EQ(driver.shutdown(), 0u);
    cam.stop();

    // The first 401 is the Startup's challenge; every later one renewed a stale nonce.
    const uint64_t renewals = counters.unauthorized - 1;
    const uint64_t due = c.length / std::chrono::seconds(c.options.nonceSeconds);
    EXPECT_GE(renewals + 1, due) << r.describe();
    EXPECT_LE(renewals, due + 1) << r.describe();
    EXPECT_EQ(r.restarts, 0u) << r.describe();
    EXPECT_EQ(r.errorCount(), 0u) << r.describe();
    EXPECT_LT(r.longestGapMs, 500) << r.describe();
    EXPECT_GE(r.pictures, static_cast<uint32_t>(c.length / 200ms)) << r.describe();
    EXPECT_EQ(driver.currentScheme(), 2u);
    // Startup's first request and its answered one; then the stream's connection throughout,
    // unless the camera closes after its 401.
    if (c.reconnects)
        EXPECT_EQ(counters.connections, 2 + renewals) << r.describe();
    else
        EXPECT_EQ(counters.connections, 2u) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Renewals, SinglePictureStale,
    testing::Values(
        // head and page are more than one 512-byte read takes
        StaleCase{"HtmlPage", staleCamera(camsim::Mode::SinglePicture, 1), 4s},
        StaleCase{"LargeHtmlPage",
                  with(staleCamera(camsim::Mode::SinglePicture, 1), [](auto &o) { o.challengePageBytes = 20000; }), 4s},
        StaleCase{"HtmlPageWithoutQop",
                  with(staleCamera(camsim::Mode::SinglePicture, 1), [](auto &o) { o.qopAuth = false; }), 4s},
        StaleCase{"HtmlPageMd5SessOpaque",
                  with(staleCamera(camsim::Mode::SinglePicture, 1),
                       [](auto &o) {
                           o.md5Sess = true;
                           o.opaque = "0pq";
                       }),
                  4s},
        // the page runs to the close: the renewal goes out on a new connection
        StaleCase{"HtmlPageToClose",
                  with(staleCamera(camsim::Mode::SinglePicture, 1),
                       [](auto &o) { o.challengeBody = camsim::ChallengeBody::HtmlToClose; }),
                  4s, true},
        // as reported: a renewal every two seconds, for half a minute
        StaleCase{"ThirtySecondsEveryTwo", staleCamera(camsim::Mode::SinglePicture, 2), 30s}),
    [](const testing::TestParamInfo<StaleCase> &info) { return std::string(info.param.name); });

class StaleNonce : public DriverFolder {};

TEST_F(StaleNonce, RenewedRequestsCarryTheNewNonceAndCountFromOne)
{
    camsim::CamSim cam(staleCamera(camsim::Mode::SinglePicture, 1));
    ASSERT_EQ(cam.start(), 0u);
    // Ten pictures a second: the simulator's log of 64 requests covers the whole run.
    Camera driver(cameraItems(std::to_string(cam.port()), {{"Special", "TREND=201,MAXTOGET=3"}, {"FPS", "10"}}));
    ASSERT_EQ(driver.setup(), 0u) << driver.message();
    ASSERT_EQ(driver.startup(), 0u) << driver.message();
    const RunReport r = runLikeCameraThread(driver, 3500ms);
    EXPECT_EQ(driver.shutdown(), 0u);
    cam.stop();
    EXPECT_EQ(r.errorCount(), 0u) << r.describe();

    const std::vector<std::string> log = cam.requestLog();
    ASSERT_LT(log.size(), 64u) << "the log lost its first requests";
    EXPECT_TRUE(authorization(log[0]).empty()) << "Startup's first request goes without credentials";
    EXPECT_GE(checkNonceCounts(log), 2u);
    // Each renewal is one request, whose answer is a picture; the last request's answer may
    // not have been read when the camera stopped.
    const uint64_t answered = cam.counters().unauthorized + r.pictures;
    EXPECT_TRUE(log.size() == answered || log.size() == answered + 1) << log.size() << " requests, " << answered;
    for (const std::string &request : log)
        EXPECT_NE(request.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << request;
}

// ---------------------------------------------------------------------------------------
// How the 401 that renews the nonce ends decides where the renewed request goes: after the
// page on the same connection when its end can be told and the camera keeps it, else on a
// new one. Scripted camera: Startup is challenged (nonce "one") and answered with picture A
// on a second connection; the request for the next picture gets the row's stale 401 (nonce
// "two"), its renewal picture B.

const std::string kStaleChallenge = "Digest realm=\"cam\", nonce=\"two\", qop=\"auth\", stale=TRUE";

std::string errorPage(size_t size)
{
    std::string page = "<html><head><title>401 Unauthorized</title></head><body>\n<h1>Unauthorized</h1>\n";
    while (page.size() + 20 < size)
        page += "<p>no access</p>\n";
    return page + "\n</body></html>\n";
}

std::string pictureAnswer(const std::string &picture)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
           "\r\n\r\n" + picture;
}

struct FramingCase {
    const char *name;
    std::vector<std::string> pieces; // the 401 as sent, with a pause between the pieces
    bool sameConnection;             // the renewal goes out on the connection the 401 came on
};

void PrintTo(const FramingCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::string> staleAnswer(const std::string &statusLine, const std::string &fields, const std::string &body,
                                     size_t firstPiece = std::string::npos)
{
    const std::string text = statusLine + "\r\nWWW-Authenticate: " + kStaleChallenge + "\r\n" + fields +
                             "Content-Type: text/html\r\n\r\n" + body;
    if (firstPiece >= text.size())
        return {text};
    return {text.substr(0, firstPiece), text.substr(firstPiece)};
}

const std::string kPage = errorPage(700);
const std::string kLength = "Content-Length: " + std::to_string(kPage.size()) + "\r\n";

class StaleAnswerFraming : public DriverFolder, public testing::WithParamInterface<FramingCase> {};

TEST_P(StaleAnswerFraming, RenewalGoesWhereTheCameraCanTakeIt)
{
    const FramingCase &c = GetParam();
    const std::string a = jpeg(700, 'a');
    const std::string b = jpeg(900, 'b');
    const std::string first = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"one\", "
                              "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    PeerScript stream;
    stream.receiveUntil("\r\n\r\n").send(pictureAnswer(a)).receiveUntil("\r\n\r\n");
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        if (i > 0)
            stream.pause(150);
        stream.send(c.pieces[i]);
    }
    std::vector<PeerScript> scripts{PeerScript().receiveUntil("\r\n\r\n").send(first), stream};
    if (c.sameConnection) {
        scripts[1].receiveUntil("\r\n\r\n").send(pictureAnswer(b)).drain();
    } else {
        if (c.pieces.front().find("chunked") != std::string::npos)
            scripts[1].drain(); // the camera would keep it: the driver leaves it
        else
            scripts[1].close();
        scripts.push_back(PeerScript().receiveUntil("\r\n\r\n").send(pictureAnswer(b)).drain());
    }
    LoopbackPeer peer(scripts, LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=201,MAXTOGET=2"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    const Frame fa = cam.getFrame();
    ASSERT_EQ(fa.result, 0u) << cam.message();
    EXPECT_TRUE(fa.payload == a);
    const Frame fb = cam.getFrame();
    ASSERT_EQ(fb.result, 0u) << cam.message();
    EXPECT_TRUE(fb.payload == b);
    EXPECT_EQ(fb.sequence(), 3u);

    // The renewed request: the third on the stream's connection, or the first on a new one.
    const size_t connection = c.sameConnection ? 1 : 2;
    ASSERT_TRUE(peer.waitReceived(1, 2000, connection));
    EXPECT_EQ(peer.connections(), connection + 1);
    std::string wire = peer.received(connection);
    if (c.sameConnection) {
        for (int skip = 0; skip < 2; ++skip)
            wire.erase(0, wire.find("\r\n\r\n") + 4);
    }
    const std::string renewed = wire.substr(0, wire.find("\r\n\r\n") + 4);
    ASSERT_EQ(renewed.rfind("GET /image.jpg HTTP/1.1\r\n", 0), 0u) << renewed;
    const std::string value = requestLine(renewed, "Authorization");
    EXPECT_EQ(digestItem(value, "nonce"), "two") << value;
    EXPECT_EQ(digestItem(value, "nc"), "00000001") << value;
    const uint32_t cnonce = static_cast<uint32_t>(std::stoul(digestItem(value, "cnonce"), nullptr, 16));
    EXPECT_EQ(digestItem(value, "response"), expectedDigestResponse("WWW-Authenticate: " + kStaleChallenge, 1, cnonce,
                                                                    "admin", "secret", "/image.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StaleAnswerFraming,
    testing::Values(
        // the page comes after the head has been read
        FramingCase{"LengthPageLater", staleAnswer("HTTP/1.1 401 Unauthorized", kLength, kPage, 120), true},
        FramingCase{"LengthKeepAlive",
                    staleAnswer("HTTP/1.1 401 Unauthorized", kLength + "Connection: keep-alive\r\n", kPage), true},
        FramingCase{"Http10KeptAlive",
                    staleAnswer("HTTP/1.0 401 Unauthorized", kLength + "Connection: Keep-Alive\r\n", kPage), true},
        FramingCase{"ConnectionClose",
                    staleAnswer("HTTP/1.1 401 Unauthorized", kLength + "Connection: close\r\n", kPage), false},
        FramingCase{"Http10", staleAnswer("HTTP/1.0 401 Unauthorized", kLength, kPage), false},
        FramingCase{"PageToTheClose", staleAnswer("HTTP/1.1 401 Unauthorized", "", kPage), false},
        FramingCase{"Chunked",
                    staleAnswer("HTTP/1.1 401 Unauthorized", "Transfer-Encoding: chunked\r\n",
                                "10\r\n<html>no</html>\n\r\n0\r\n\r\n"),
                    false}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Multipart cameras: Setup, Startup and Shutdown each authenticate on a connection of their
// own, carrying the nonce of the operation before; a nonce gone stale meanwhile is renewed.

class MultipartStale : public DriverFolder, public testing::WithParamInterface<camsim::ChallengeBody> {};

TEST_P(MultipartStale, EveryOperationRenewsAStaleNonce)
{
    camsim::CamSim cam(with(staleCamera(camsim::Mode::Multipart, 1), [](auto &o) { o.challengeBody = GetParam(); }));
    ASSERT_EQ(cam.start(), 0u);
    Camera driver(cameraItems(
        std::to_string(cam.port()),
        {{"setup command", "/setup.cgi"}, {"shutdown command", "/shutdown.cgi"}, {"Special", "MAXTOGET=3"}}));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(driver.setup(), 0u) << "round " << round << ": " << driver.message();
        ASSERT_EQ(driver.startup(), 0u) << "round " << round << ": " << driver.message();
        for (int i = 0; i < 3; ++i) {
            const Frame f = driver.getFrame();
            ASSERT_EQ(f.result, 0u) << "round " << round << ": " << driver.message();
        }
        ASSERT_EQ(driver.shutdown(), 0u) << "round " << round << ": " << driver.message();
        std::this_thread::sleep_for(1100ms); // every nonce held is stale by the next round
    }
    cam.stop();
    EXPECT_EQ(driver.currentScheme(), 2u);

    const std::vector<std::string> log = cam.requestLog();
    // Round 0: setup unauthorized, then with Digest; startup and shutdown with it. Each later
    // round: setup with the stale nonce, renewed, then startup and shutdown.
    ASSERT_EQ(log.size(), 4u + 2 * 4u);
    EXPECT_EQ(cam.counters().unauthorized, 3u);
    EXPECT_EQ(checkNonceCounts(log), 2u);
    const char *const paths[] = {"/setup.cgi", "/setup.cgi", "/video.cgi", "/shutdown.cgi"};
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].rfind(std::string("GET ") + paths[i % 4] + " ", 0), 0u) << i << ": " << log[i];
}

INSTANTIATE_TEST_SUITE_P(Bodies, MultipartStale,
                         testing::Values(camsim::ChallengeBody::Text, camsim::ChallengeBody::Html,
                                         camsim::ChallengeBody::HtmlToClose),
                         [](const testing::TestParamInfo<camsim::ChallengeBody> &info) {
                             switch (info.param) {
                             case camsim::ChallengeBody::Text:
                                 return std::string("Text");
                             case camsim::ChallengeBody::Html:
                                 return std::string("Html");
                             default:
                                 return std::string("HtmlToClose");
                             }
                         });

} // namespace
