// jpgfeed end to end: the real driver library loaded by the driver loader with the real host
// services, talking HTTP to a scripted peer on loopback.
#include "jpgfeed_harness.h"

#include "tests/support/loopback_peer.h"

#include <gtest/gtest.h>

#include <regex>

using namespace jpgfeed_test;
using testing_support::LoopbackPeer;
using testing_support::PeerScript;

namespace {

// A camera that answers the stream request with response and keeps the connection open until
// the driver closes it.
PeerScript streamScript(const std::string &response)
{
    return PeerScript().receiveUntil("\r\n\r\n").send(response).drain();
}

// A camera that answers the stream request with response and closes: what it sent can still
// be read, and a later connection is served.
PeerScript answerScript(const std::string &response)
{
    return PeerScript().receiveUntil("\r\n\r\n").send(response);
}

// More stream behind the pictures a test asks for, so that no read waits for its time-out.
const std::string kPadding =
    "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'z') + "\r\n";

// ---- the contract --------------------------------------------------------------------------

class JpgfeedContract : public DriverFolder {};

TEST_F(JpgfeedContract, LoadsThroughTheLoaderAndExportsOnlyTheContract)
{
    Camera cam(cameraItems("80"));
    ASSERT_EQ(cam.loadResult(), 0u) << cam.binding().library.errorText();
    EXPECT_EQ(cam.binding().streamKind, CAMDRV_KIND_JPEG);
    EXPECT_EQ(cam.binding().pictureFormat, CAMDRV_FORMAT_YUY2);
    EXPECT_EQ(cam.ops().reserved0, nullptr);
    EXPECT_TRUE(cam.ops().QueryFormat && cam.ops().Setup && cam.ops().Startup && cam.ops().GetFrame &&
                cam.ops().Shutdown && cam.ops().Tell);

    platform::Library library;
    ASSERT_EQ(library.load(camerasFile("jpgfeed.so")), 0u);
    auto getVectors = library.function<CamdrvGetVectorsFn>("_camdrv_GetVectors@4", "camdrv_GetVectors");
    ASSERT_NE(getVectors, nullptr);
    EXPECT_NE(library.symbol("camdrv_SetVectors"), nullptr);
    // the authorization library compiled in stays private
    EXPECT_EQ(
        library.symbol(
            "_ZN3net20runAuthorizedRequestERKNS_11AuthRequestERNS_9AuthStateERNS_13AuthTransportEPNS_11AuthOutcomeE"),
        nullptr);

    EXPECT_EQ(getVectors(nullptr), 87u);
    CamdrvDriverOps small{};
    small.size = CAMDRV_DRIVER_OPS_MIN_SIZE - 8;
    EXPECT_EQ(getVectors(&small), 0u);
    EXPECT_EQ(small.QueryFormat, nullptr);
}

TEST_F(JpgfeedContract, SetVectorsNeedsAHostThatAnswersItsVersion)
{
    Camera cam(cameraItems("80"));
    ASSERT_EQ(cam.loadResult(), 0u);
    platform::Library library;
    ASSERT_EQ(library.load(camerasFile("jpgfeed.so")), 0u);
    auto setVectors = library.function<CamdrvSetVectorsFn>("_camdrv_SetVectors@4", "camdrv_SetVectors");
    ASSERT_NE(setVectors, nullptr);
    EXPECT_EQ(setVectors(nullptr), 87u);

    CamdrvHostServices services;
    camera::buildHostServices(services, nullptr);
    services.HostQuery = nullptr;
    EXPECT_EQ(setVectors(&services), 87u);
    // without services the stream operations refuse
    EXPECT_EQ(cam.setup(), 120u);

    camera::buildHostServices(services, nullptr);
    EXPECT_EQ(setVectors(&services), 0u);
    EXPECT_EQ(cam.setup(), 0u);
}

struct FormatCase {
    const char *name;
    Items items;
    uint32_t kind;
    uint32_t format;
    uint32_t privateSize;
};

class QueryFormatAnswers : public DriverFolder, public testing::WithParamInterface<FormatCase> {};

TEST_P(QueryFormatAnswers, KindFormatAndPrivateArea)
{
    const FormatCase &c = GetParam();
    Camera cam(c.items);
    ASSERT_EQ(cam.loadResult(), 0u);
    CamdrvFormatDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.itemCount = cam.count();
    desc.items = cam.itemData();
    uint32_t value = 0;
    ASSERT_EQ(cam.ops().QueryFormat(0, &value, &desc), 0u);
    EXPECT_EQ(value, 1708768u);
    EXPECT_EQ(desc.streamKind, c.kind);
    EXPECT_EQ(desc.pictureFormat, c.format);
    EXPECT_EQ(desc.driverMark, 1u);
    EXPECT_EQ(desc.pacing, 0u);
    EXPECT_EQ(desc.privateSize, c.privateSize);
    EXPECT_EQ(cam.ops().QueryFormat(1, &value, &desc), 87u);
    EXPECT_EQ(cam.ops().QueryFormat(0, nullptr, &desc), 87u);
    EXPECT_EQ(cam.ops().QueryFormat(0, &value, nullptr), 87u);
}

INSTANTIATE_TEST_SUITE_P(Templates, QueryFormatAnswers,
                         testing::Values(
                             // JPEG pictures; "Record parameters" asks for the larger private area
                             FormatCase{"Jpeg", cameraItems("80"), CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YUY2, 65536},
                             FormatCase{"NoRecordParameters", withoutKey(cameraItems("80"), "Record parameters"),
                                        CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YUY2, 0},
                             // MPEG-4 only in stream form 301, in any letter case
                             FormatCase{"Mpeg4Form301", cameraItems("80", {{"Special", "trend=301,video=mpeg4"}}),
                                        CAMDRV_KIND_MPEG4, CAMDRV_FORMAT_YV12, 65536},
                             FormatCase{"Mpeg4WithoutForm301", cameraItems("80", {{"Special", "VIDEO=MPEG4"}}),
                                        CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YUY2, 65536},
                             // only the first 63 characters of "Special" are read here
                             FormatCase{
                                 "Mpeg4Beyond63Characters",
                                 cameraItems("80", {{"Special", "TREND=301," + std::string(60, 'X') + ",VIDEO=MPEG4"}}),
                                 CAMDRV_KIND_JPEG, CAMDRV_FORMAT_YUY2, 65536}),
                         [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST_F(JpgfeedContract, GuardsRefuseWrongFlagsAndMissingArguments)
{
    Camera cam(cameraItems("80"));
    ASSERT_EQ(cam.loadResult(), 0u);
    uint32_t value = 10;
    EXPECT_EQ(cam.ops().Setup(1, cam.count(), cam.itemData(), &value, 0, &cam.context()), 87u);
    EXPECT_EQ(cam.ops().Startup(1, cam.count(), cam.itemData(), &value, 0, &cam.context()), 87u);
    EXPECT_EQ(cam.ops().Setup(0, cam.count(), cam.itemData(), &value, 0, nullptr), 87u);
    EXPECT_EQ(cam.ops().Shutdown(2, cam.count(), cam.itemData(), 0, &cam.context()), 87u);
    uint32_t pending = 5;
    uint32_t other = 5;
    uint32_t wait = 4;
    EXPECT_EQ(cam.ops().Tell(0, &pending, &other, &wait, 0, 0, &cam.context()), 87u);
    EXPECT_EQ(cam.ops().Tell(1, nullptr, &other, &wait, 0, 0, &cam.context()), 87u);
    uint8_t frame[256];
    uint32_t capacity = sizeof frame;
    uint32_t pause = 0;
    EXPECT_EQ(cam.ops().GetFrame(1, frame, &capacity, cam.count(), cam.itemData(), &pause, 0, &cam.context()), 87u);
    capacity = 100; // not even a header fits
    EXPECT_EQ(cam.ops().GetFrame(0, frame, &capacity, cam.count(), cam.itemData(), &pause, 0, &cam.context()), 87u);
    // an area too small for the camera's state
    CamdrvDriverContext tiny = cam.context();
    tiny.privateSize = 1024;
    EXPECT_EQ(cam.ops().Setup(0, cam.count(), cam.itemData(), &value, 0, &tiny), 87u);
}

// ---- Setup ---------------------------------------------------------------------------------

struct TemplateCase {
    const char *name;
    Items items;
    uint32_t result;
    const char *message;
};

class SetupTemplate : public DriverFolder, public testing::WithParamInterface<TemplateCase> {};

TEST_P(SetupTemplate, ParseFailuresLeaveTheirMessage)
{
    const TemplateCase &c = GetParam();
    Camera cam(c.items);
    ASSERT_EQ(cam.loadResult(), 0u);
    EXPECT_EQ(cam.setup(), c.result);
    EXPECT_EQ(cam.message(), c.message);
    EXPECT_EQ(cam.context().messageMarker, c.message[0] ? CAMDRV_MESSAGE_MARKER : 0u);
}

INSTANTIATE_TEST_SUITE_P(Templates, SetupTemplate,
                         testing::Values(TemplateCase{"Complete", cameraItems("80"), 0, ""},
                                         // the motion-detect, CI and "Special" keys may be missing; the others may not
                                         TemplateCase{"OptionalKeysMissing", withoutKey(cameraItems("80"), "Special"),
                                                      0, ""},
                                         TemplateCase{"PortMissing", withoutKey(cameraItems("80"), "Port"), 2,
                                                      "Camera template parse failed on Port, rc= 2 (0x2)"},
                                         TemplateCase{"FpsMissing", withoutKey(cameraItems("80"), "FPS"), 2,
                                                      "Camera template parse failed on FPS, rc= 2 (0x2)"},
                                         // a port of 16 characters does not fit its 16 bytes with the terminating zero
                                         TemplateCase{"PortTooLong", cameraItems(std::string(16, '8')), 87,
                                                      "Camera template parse failed on Port, rc= 87 (0x57)"},
                                         TemplateCase{"NoAddress", cameraItems("80", {{"Camera IP addr", ""}}), 53,
                                                      "Camera template IP addr or port is not set, rc= 53 (0x35)"},
                                         TemplateCase{"NoPort", cameraItems(""), 53,
                                                      "Camera template IP addr or port is not set, rc= 53 (0x35)"}),
                         [](const testing::TestParamInfo<TemplateCase> &info) { return std::string(info.param.name); });

TEST_F(JpgfeedContract, SetupPostsItsNoticeAndSendsTheSetupCommand)
{
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    Camera cam(cameraItems(peer.portText(), {{"setup command", "/cgi-bin/setup?res=640"}}));
    ASSERT_EQ(cam.loadResult(), 0u);
    EXPECT_EQ(cam.setup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitDone(5000));
    EXPECT_EQ(peer.received(), "GET /cgi-bin/setup?res=640 HTTP/1.1\r\nHost: 127.0.0.1:" + peer.portText() +
                                   "\r\nConnection: close\r\n\r\n");
    std::vector<camera::WindowPost> posts;
    EXPECT_TRUE(takeNotices(&posts).empty());
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].window, kWindow);
    EXPECT_EQ(posts[0].message, 0x91F8u);
    EXPECT_EQ(posts[0].wParam, 1u);
    EXPECT_EQ(posts[0].lParam, 0);
    // one request without credentials since Setup
    EXPECT_EQ(cam.currentScheme(), 0u);
    EXPECT_EQ(cam.lowestScheme(), 0u);
}

TEST_F(JpgfeedContract, SetupWithoutRequestsReportsNoSchemeYet)
{
    Camera cam(cameraItems("80"));
    ASSERT_EQ(cam.setup(), 0u);
    EXPECT_EQ(cam.currentScheme(), 255u);
    EXPECT_EQ(cam.lowestScheme(), 255u);
}

TEST_F(JpgfeedContract, StartupCommandGetsAGeneratedStreamNumber)
{
    LoopbackPeer peer(streamScript(streamHead("multipart/x-mixed-replace; boundary=frame")));
    Camera cam(cameraItems(peer.portText(), {{"startup command", "/getstream.cgi?1_0000000000&ch=2"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitReceived(10, 5000));
    const std::string request = peer.received();
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(request, match, std::regex("^GET /getstream\\.cgi\\?1_([0-9]{10})&ch=2 HTTP/1\\.1\r\n")))
        << request;
    EXPECT_NE(match[1].str(), "0000000000");
}

TEST_F(JpgfeedContract, StreamNumberStopsAtTheCommandsEnd)
{
    LoopbackPeer peer(streamScript(streamHead("multipart/x-mixed-replace; boundary=frame")));
    Camera cam(cameraItems(peer.portText(), {{"startup command", "/getstream.cgi?1_00000"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitReceived(10, 5000));
    EXPECT_TRUE(std::regex_search(peer.received(), std::regex("^GET /getstream\\.cgi\\?1_[0-9]{5} HTTP/1\\.1\r\n")))
        << peer.received();
}

TEST_F(JpgfeedContract, PanasonicIdentifierReachesTheCommandsAndTheKeepAlive)
{
    const std::string setupAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nUID=4321\r\n";
    const std::string stream =
        streamHead("multipart/x-mixed-replace; boundary=frame") + part("--frame", jpeg(200, 'a'));
    LoopbackPeer peer(
        {answerScript(setupAnswer), answerScript(stream + kPadding), answerScript("HTTP/1.1 200 OK\r\n\r\n")},
        LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"setup command", "/cgi-bin/setup"},
                                             {"startup command", "/nphMotionJpeg?UID=PANWV123&Resolution=640"},
                                             {"Special", "PANA=WV_ANY"}}));
    ASSERT_EQ(cam.setup(), 0u) << cam.message();
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    // the first picture is preceded by the keep-alive on a connection of its own
    const Frame f = cam.getFrame();
    EXPECT_EQ(f.result, 0u) << cam.message();
    EXPECT_EQ(f.payload, jpeg(200, 'a'));
    ASSERT_TRUE(peer.waitDone(5000));
    ASSERT_EQ(peer.connections(), 3u);
    EXPECT_EQ(peer.received(1).rfind("GET /nphMotionJpeg?UID=4321 HTTP/1.1\r\n", 0), 0u) << peer.received(1);
    EXPECT_EQ(peer.received(2).rfind("GET /cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=4321 HTTP/1.1\r\n", 0), 0u)
        << peer.received(2);
}

// ---- the stream ----------------------------------------------------------------------------

struct Expect {
    uint32_t result;
    std::string payload; // for result 0
    uint32_t needed = 0; // for 111: the size recorded (0: only checked to be there)
};

struct StreamCase {
    const char *name;
    const char *special;
    std::string response; // everything the camera sends after the request
    std::vector<Expect> frames;
    uint32_t frameBuffer = kDefaultFrameBuffer;
    uint32_t startupResult = 0;
    bool pad = true; // more stream follows
};

class StreamForms : public DriverFolder, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamForms, DeliverEachPictureInTurn)
{
    const StreamCase &c = GetParam();
    LoopbackPeer peer(streamScript(c.response + (c.pad ? kPadding + kPadding : std::string())));
    Camera cam(cameraItems(peer.portText(), {{"Special", c.special}}), c.frameBuffer);
    ASSERT_EQ(cam.setup(), 0u) << cam.message();
    ASSERT_EQ(cam.startup(), c.startupResult) << cam.message();
    if (c.startupResult != 0)
        return;
    uint32_t sequence = 1;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const Expect &e = c.frames[i];
        const Frame f = cam.getFrame();
        ASSERT_EQ(f.result, e.result) << "frame " << i << ": " << cam.message();
        if (e.result == 0) {
            EXPECT_EQ(f.payload.size(), e.payload.size()) << "frame " << i;
            EXPECT_TRUE(f.payload == e.payload) << "frame " << i;
            EXPECT_EQ(f.length, e.payload.size());
            EXPECT_EQ(f.sequence(), sequence);
            EXPECT_EQ(f.sequenceCopy(), sequence);
            sequence += 2;
        } else if (e.result == 111) {
            ASSERT_TRUE(cam.neededSize().has_value());
            if (e.needed) {
                EXPECT_EQ(*cam.neededSize(), e.needed);
            }
        } else {
            EXPECT_FALSE(cam.neededSize().has_value());
        }
    }
}

const std::string kA = jpeg(300, 'a');
const std::string kB = jpeg(2000, 'b');
const std::string kC = jpeg(50, 'c');
const std::string kMultipart = "multipart/x-mixed-replace; boundary=frame";

std::string emptyParts(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 0\r\n\r\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamForms,
    testing::Values(
        StreamCase{"ContentLength",
                   "",
                   streamHead(kMultipart) + part("--frame", kA) + part("--frame", kB) + part("--frame", kC),
                   {{0, kA}, {0, kB}, {0, kC}}},
        // a quoted boundary keeps its space and loses its quotes
        StreamCase{"QuotedBoundary",
                   "",
                   streamHead("multipart/x-mixed-replace;boundary=\"my frame\"") + part("--my frame", kA, false) +
                       part("--my frame", kB, false) + part("--my frame", kC, false),
                   {{0, kA + "\r\n--"}, {0, kB + "\r\n--"}}},
        StreamCase{"MisspeltBoundry",
                   "",
                   streamHead("multipart/x-mixed-replace; boundry=frame") + part("--frame", kA) + part("--frame", kB),
                   {{0, kA}, {0, kB}}},
        StreamCase{"SpaceBeforeEquals",
                   "",
                   streamHead("multipart/x-mixed-replace; boundary =frame") + part("--frame", kA),
                   {{0, kA}}},
        // without lengths a picture runs to the boundary text: a boundary declared without
        // "--" leaves the line break and "--" on the picture ...
        StreamCase{"NoLengthPlainBoundary",
                   "",
                   streamHead(kMultipart) + part("--frame", kA, false) + part("--frame", kB, false) +
                       part("--frame", kC, false),
                   {{0, kA + "\r\n--"}, {0, kB + "\r\n--"}}},
        // ... one declared with "--" ends the picture before the line break
        StreamCase{"NoLengthDashedBoundary",
                   "",
                   streamHead("multipart/x-mixed-replace; boundary=--frame") + part("--frame", kA, false) +
                       part("--frame", kB, false) + part("--frame", kC, false),
                   {{0, kA}, {0, kB}}},
        // a picture of known length whose head ends with bare line feeds
        StreamCase{"LineFeedHeads",
                   "",
                   "HTTP/1.0 200 OK\nContent-Type: " + kMultipart + "\n\n--frame\nContent-Length: 300\n\n" + kA +
                       "\n--frame\nContent-Length: 50\n\n" + kC + "\n",
                   {{0, kA}, {0, kC}}},
        // form 301: the first picture follows the head directly
        StreamCase{"Form301WithoutLeadingBoundary",
                   "TREND=301",
                   streamHead(kMultipart, "Content-Length: 300\r\n") + kA + "\r\n" + part("--frame", kB),
                   {{0, kA}, {0, kB}}},
        StreamCase{"Form301EmptyPartsSkipped",
                   "TREND=301",
                   streamHead(kMultipart) + emptyParts(3) + part("--frame", kA) + emptyParts(17) + part("--frame", kB),
                   {{0, kA}, {0, kB}}},
        StreamCase{"Form301TooManyEmptyParts",
                   "TREND=301",
                   streamHead(kMultipart) + emptyParts(18) + part("--frame", kA),
                   {{94, ""}}},
        // MPEG-4 in form 301: the configuration bytes go in front of the picture
        StreamCase{"Mpeg4ConfigurationBytes",
                   "TREND=301,VIDEO=MPEG4",
                   streamHead(kMultipart) +
                       part("--frame", std::string("\x00\x00\x01\xB6\x10", 5), true, "Userdata0: 000001B0F5zz\r\n") +
                       part("--frame", std::string("\x00\x00\x01\xB6\x51", 5)),
                   {{0, std::string("\x00\x00\x01\xB0\xF5\x00\x00\x01\xB6\x10", 10)},
                    {0, std::string("\x00\x00\x01\xB6\x51", 5)}}},
        StreamCase{"Mpeg4StartsWithoutConfiguration",
                   "TREND=301,VIDEO=MPEG4",
                   streamHead(kMultipart) + part("--frame", std::string("\x00\x00\x01\xB6", 4)),
                   {{16002, ""}}},
        // too large for the buffer: the needed size is recorded for the host
        StreamCase{"PartLargerThanBuffer",
                   "",
                   streamHead(kMultipart) + part("--frame", jpeg(5000, 'x')),
                   {{111, "", 5000}},
                   128 + 1000},
        StreamCase{"Mpeg4PartLargerThanBuffer",
                   "TREND=301,VIDEO=MPEG4",
                   streamHead(kMultipart) + part("--frame", std::string(2000, '\0'), true, "Userdata0: 0102030405\r\n"),
                   {{111, "", 2005}},
                   128 + 1000},
        StreamCase{"NoLengthLargerThanBuffer",
                   "",
                   streamHead(kMultipart) + part("--frame", std::string(10000, 'x'), false),
                   {{111, ""}},
                   128 + 4096},
        StreamCase{"NoBoundaryWithin655360",
                   "",
                   streamHead(kMultipart) + part("--frame", std::string(700000, 'x'), false),
                   {{91, ""}},
                   128 + 740000},
        StreamCase{"ZeroLengthEmptyPart",
                   "",
                   streamHead(kMultipart) + "--frame\r\nContent-Length: 0\r\n\r\n",
                   {{90, ""}},
                   kDefaultFrameBuffer,
                   0,
                   false},
        StreamCase{"PartHeadNeverEnds",
                   "",
                   streamHead(kMultipart) + "--frame\r\n" + std::string(2000, 'h'),
                   {{88, ""}},
                   kDefaultFrameBuffer,
                   0,
                   false},
        StreamCase{"NoBoundaryInContentType",
                   "",
                   streamHead("multipart/x-mixed-replace") + part("--frame", kA),
                   {},
                   kDefaultFrameBuffer,
                   87},
        StreamCase{"EmptyBoundary",
                   "",
                   streamHead("multipart/x-mixed-replace; boundary=") + part("--frame", kA),
                   {},
                   kDefaultFrameBuffer,
                   87}),
    [](const testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

TEST_F(JpgfeedContract, BoundarySplitBetweenReadsIsFound)
{
    // Startup takes 1024 bytes, the rest of the picture comes in reads of 1408: the picture
    // is sized so that the boundary text of its end straddles two reads.
    const std::string head = streamHead(kMultipart);
    const std::string partHead = "--frame\r\nContent-Type: image/jpeg\r\n\r\n";
    const size_t bodyInStartup = 1024 - head.size() - partHead.size();
    const size_t pictureSize = bodyInStartup + 1408 - 2 - 4; // "\r\n--" ends the read, "frame" starts the next
    const std::string picture = jpeg(pictureSize, 'p');
    LoopbackPeer peer(streamScript(head + part("--frame", picture, false) + part("--frame", kA, false) +
                                   part("--frame", kC, false) + kPadding));
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    Frame f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    EXPECT_TRUE(f.payload == picture + "\r\n--") << f.payload.size();
    f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    EXPECT_TRUE(f.payload == kA + "\r\n--");
}

TEST_F(JpgfeedContract, FrameHeaderFields)
{
    LoopbackPeer peer(streamScript(streamHead(kMultipart) + part("--frame", kA) + part("--frame", kB) +
                                   part("--frame", kC) + kPadding));
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    const Frame first = cam.getFrame();
    const Frame second = cam.getFrame();
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(second.result, 0u);
    EXPECT_EQ(first.headerLength(), kA.size());
    EXPECT_EQ(first.kind(), CAMDRV_KIND_JPEG);
    EXPECT_EQ(first.header[8], 0u);
    EXPECT_EQ(first.header[9], 0u);
    EXPECT_EQ(first.sequence(), 1u);
    EXPECT_EQ(second.sequence(), 3u);
    EXPECT_EQ(first.interval(), 0u); // nothing before the first picture
    EXPECT_LT(second.interval(), 5000u);
    EXPECT_NE(first.captureTime(), 0u);
    EXPECT_GE(second.captureTime(), first.captureTime());
    EXPECT_EQ(first.utcOffset(), systemUtcOffsetMinutes());
    EXPECT_EQ(first.viewWidth(), 0u);
    // the next part is already on the wire: the host should fetch it without pausing
    EXPECT_EQ(first.header[10], 1u);
    // the rest of the header is cleared
    for (size_t i : {size_t(40), size_t(60), size_t(100), size_t(120), size_t(127)})
        EXPECT_EQ(first.header[i], 0u) << i;

    // a statistics reset makes the next picture the first again
    cam.context().statsReset = 1;
    const Frame third = cam.getFrame();
    ASSERT_EQ(third.result, 0u);
    EXPECT_EQ(cam.context().statsReset, 0u);
    EXPECT_EQ(third.interval(), 0u);
    EXPECT_EQ(third.sequence(), 5u);
}

struct OptionCase {
    const char *name;
    const char *special;
    const char *fps;
    uint32_t pauseMs;
    uint32_t waitMs; // what Tell reports: the receive time-out
    uint16_t viewWidth;
    uint16_t viewHeight;
};

class SpecialOptions : public DriverFolder, public testing::WithParamInterface<OptionCase> {};

TEST_P(SpecialOptions, ReachTheFrameAndTell)
{
    const OptionCase &c = GetParam();
    LoopbackPeer peer(streamScript(streamHead(kMultipart) + part("--frame", kA) + kPadding));
    Camera cam(cameraItems(peer.portText(), {{"Special", c.special}, {"FPS", c.fps}}));
    ASSERT_EQ(cam.setup(), 0u);
    uint32_t pending = 7;
    uint32_t wait = 4;
    EXPECT_EQ(cam.tell(&pending, &wait), 0u); // no stream yet: nothing to wait for
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(wait, c.waitMs);
    ASSERT_EQ(cam.startup(), 0u);
    const Frame f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    EXPECT_EQ(f.pauseMs, c.pauseMs);
    EXPECT_EQ(f.viewWidth(), c.viewWidth);
    EXPECT_EQ(f.viewHeight(), c.viewHeight);
}

INSTANTIATE_TEST_SUITE_P(Options, SpecialOptions,
                         testing::Values(OptionCase{"Defaults", "", "10", 100, 10000, 0, 0},
                                         // FPS 0 is 30 a second; above 60 is 60; below one a minute is one a minute
                                         OptionCase{"FpsZero", "", "0", 33, 10000, 0, 0},
                                         OptionCase{"FpsHundred", "", "100", 16, 10000, 0, 0},
                                         OptionCase{"FpsTiny", "", "0.001", 60000, 10000, 0, 0},
                                         OptionCase{"FpsFraction", "", "2.5", 400, 10000, 0, 0},
                                         OptionCase{"FpsNotANumber", "", "fast", 33, 10000, 0, 0},
                                         // MAXTOGET= outside 1..60 leaves 10 seconds
                                         OptionCase{"MaxToGetZero", "MAXTOGET=0", "10", 100, 10000, 0, 0},
                                         OptionCase{"MaxToGet61", "MAXTOGET=61", "10", 100, 10000, 0, 0},
                                         OptionCase{"MaxToGet60", "maxtoget=60", "10", 100, 60000, 0, 0},
                                         OptionCase{"MaxToGetInField", "AUDIO=OFF, MAXTOGET=5", "10", 100, 5000, 0, 0},
                                         // VIEWSZ= rounds up to multiples of 8; small sizes report none
                                         OptionCase{"ViewSize", "VIEWSZ=641X481", "10", 100, 10000, 648, 488},
                                         OptionCase{"ViewSizeLowerCase", "viewsz=640x480", "10", 100, 10000, 640, 480},
                                         OptionCase{"ViewSizeTooSmall", "VIEWSZ=100X100", "10", 100, 10000, 0, 0},
                                         OptionCase{"ViewSizeZero", "VIEWSZ=0X480", "10", 100, 10000, 0, 0}),
                         [](const testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST_F(JpgfeedContract, TellReportsBytesWaitingOnTheStreamOrInTheCarryOver)
{
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(streamHead(kMultipart) + part("--frame", kA) + part("--frame", kC))
                          .waitForRelease()
                          .send(part("--frame", kB) + kPadding)
                          .drain());
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    uint32_t pending = 0;
    uint32_t wait = 4;
    // the small pictures arrived with the Startup answer: they wait in the carry-over
    EXPECT_EQ(cam.tell(&pending, &wait), 0u);
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(cam.getFrame().payload, kA);
    EXPECT_EQ(cam.getFrame().payload, kC);
    // now nothing is there: Tell waits its time and says so
    wait = 50;
    EXPECT_EQ(cam.tell(&pending, &wait), 10060u);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(wait, 10000u);
    peer.release();
    wait = 2000;
    EXPECT_EQ(cam.tell(&pending, &wait), 0u);
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(cam.getFrame().payload, kB);
}

TEST_F(JpgfeedContract, ClosedStreamEndsGetFrameWithThePeersClose)
{
    LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send(streamHead(kMultipart) + part("--frame", kA)).close());
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_EQ(cam.getFrame().payload, kA);
    EXPECT_EQ(cam.getFrame().result, 1100u);
}

TEST_F(JpgfeedContract, ShutdownSendsItsCommandOnAFreshConnection)
{
    LoopbackPeer peer({answerScript(streamHead(kMultipart) + part("--frame", kA) + kPadding),
                       answerScript("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
                      LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"shutdown command", "/stop.cgi"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_EQ(cam.getFrame().payload, kA);
    EXPECT_EQ(cam.shutdown(), 0u);
    ASSERT_EQ(peer.connections(), 2u);
    EXPECT_EQ(peer.received(1).substr(0, 23), "GET /stop.cgi HTTP/1.1\r");
    EXPECT_NE(peer.received(1).find("Connection: close\r\n"), std::string::npos);
    // the stream is closed: Tell has nothing to wait on
    uint32_t pending = 0;
    uint32_t wait = 10;
    EXPECT_EQ(cam.tell(&pending, &wait), 0u);
    EXPECT_EQ(pending, 0u);
}

// ---- single-picture mode -----------------------------------------------------------------

std::string pictureAnswer(const std::string &picture)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
           "\r\n\r\n" + picture;
}

TEST_F(JpgfeedContract, SinglePictureModeDeliversTheStartupPictureFirst)
{
    const std::string pictures[] = {jpeg(400, '1'), jpeg(3000, '2'), jpeg(100, '3')};
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(pictureAnswer(pictures[0]))
                          .receiveUntil("\r\n\r\n")
                          .send(pictureAnswer(pictures[1]))
                          .receiveUntil("\r\n\r\n")
                          .send(pictureAnswer(pictures[2]))
                          .receiveUntil("\r\n\r\n")
                          .waitForRelease());
    Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=201"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    for (int i = 0; i < 3; ++i) {
        // the next answer is always on its way: the Startup one, then the one asked for by
        // the previous GetFrame
        uint32_t pending = 0;
        uint32_t wait = 2000;
        EXPECT_EQ(cam.tell(&pending, &wait), 0u);
        EXPECT_EQ(pending, 1u) << i;
        const Frame f = cam.getFrame();
        ASSERT_EQ(f.result, 0u) << i << ": " << cam.message();
        EXPECT_TRUE(f.payload == pictures[i]) << i;
        EXPECT_EQ(f.sequence(), 1u + 2u * i);
    }
    // one kept-alive connection: the stream request, then one request per picture
    ASSERT_TRUE(peer.waitReceived(4 * 60, 5000));
    EXPECT_EQ(peer.connections(), 1u);
    const std::string host = "Host: 127.0.0.1:" + peer.portText() + "\r\n";
    const std::string wire = peer.received();
    EXPECT_EQ(wire.substr(0, wire.find("\r\n\r\n") + 4),
              "GET /video.cgi HTTP/1.1\r\n" + host + "Connection: Keep-Alive\r\n\r\n");
    const std::string pictureRequest = "GET /image.jpg HTTP/1.1\r\n" + host + "Connection: Keep-Alive\r\n\r\n";
    size_t count = 0;
    for (size_t at = wire.find(pictureRequest); at != std::string::npos; at = wire.find(pictureRequest, at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

TEST_F(JpgfeedContract, SinglePictureBusyAnswers)
{
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    const std::string first = jpeg(300, '1');
    const std::string second = jpeg(900, '2');
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(pictureAnswer(first))
                          // a short 503 alone: the camera is too busy
                          .receiveUntil("\r\n\r\n")
                          .send(busy)
                          // a 503 head with the real answer right behind it
                          .receiveUntil("\r\n\r\n")
                          .send(busy + pictureAnswer(second))
                          .receiveUntil("\r\n\r\n")
                          .send(pictureAnswer(first))
                          .drain());
    Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=201"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    const Frame f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    EXPECT_TRUE(f.payload == first); // the Startup answer
    EXPECT_EQ(cam.getFrame().result, 16503u);
    const Frame g = cam.getFrame();
    ASSERT_EQ(g.result, 0u) << cam.message();
    EXPECT_TRUE(g.payload == second);
}

// ---- authorization -----------------------------------------------------------------------

const std::string kStream = streamHead(kMultipart) + part("--frame", kA) + part("--frame", kB) + kPadding;

std::string unauthorized(const std::string &challenge)
{
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge + "\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(JpgfeedContract, BasicCredentialsGoOutWithTheFirstRequest)
{
    LoopbackPeer peer(streamScript(kStream));
    Camera cam(cameraItems(peer.portText(),
                           {{"Authentication", "basic"}, {"User name", "Aladdin"}, {"Password", "open sesame"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitReceived(20, 5000));
    EXPECT_EQ(requestLine(peer.received(), "Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(cam.getFrame().payload, kA);
    EXPECT_EQ(cam.currentScheme(), 1u);
    EXPECT_EQ(cam.lowestScheme(), 1u);
}

struct DigestCase {
    const char *name;
    std::string challenge;
    const char *expected; // the Authorization value the camera receives, byte for byte
};

// The driver's millisecond clock, fixed while a wire test runs: a challenge parsed now gives
// the cnonce 0x1233 + 1.
uint32_t fixedTick()
{
    return 0x1233;
}

class FixedDriverClock {
public:
    explicit FixedDriverClock(const Camera &cam)
        : m_set(cam.binding().library.function<SetTickSource>("jpgfeed_SetTickSource", "jpgfeed_SetTickSource"))
    {
        EXPECT_NE(m_set, nullptr) << "the driver exports no test clock";
        if (m_set)
            m_set(fixedTick);
    }
    ~FixedDriverClock()
    {
        if (m_set)
            m_set(nullptr);
    }

private:
    using SetTickSource = void (*)(uint32_t (*)());
    SetTickSource m_set;
};

class DigestAnswers : public DriverFolder, public testing::WithParamInterface<DigestCase> {};

// The values are worked out by hand from RFC 2617 (its own example gives 6629fae4... with the
// cnonce 0a4f113b), not by the code under test.
TEST_P(DigestAnswers, ChallengeAnsweredWithTheDriversLayout)
{
    const DigestCase &c = GetParam();
    LoopbackPeer peer({answerScript(unauthorized(c.challenge)), streamScript(kStream)}, LoopbackPeer::Options{});
    Camera cam(
        cameraItems(peer.portText(),
                    {{"User name", "Mufasa"}, {"Password", "Circle Of Life"}, {"startup command", "/dir/index.html"}}));
    FixedDriverClock clock(cam);
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitReceived(20, 5000, 1));
    EXPECT_EQ(requestLine(peer.received(0), "Authorization"), "");
    EXPECT_EQ(requestLine(peer.received(1), "Authorization"), std::string("Digest ") + c.expected);
    // the request ended with Digest
    EXPECT_EQ(cam.currentScheme(), 2u);
    EXPECT_EQ(cam.lowestScheme(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, DigestAnswers,
    testing::Values(
        DigestCase{"QopAuth",
                   "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                   "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                   "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", response=\"34801feeeb3b17b6fdd88294a15df365\", algorithm=\"MD5\", "
                   "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=\"auth\", nc=00000001, cnonce=\"00001234\""},
        DigestCase{"NoQop", "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
                   "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=\"MD5\""},
        DigestCase{"Md5Sess",
                   "Digest realm=\"testrealm@host.com\", algorithm=md5-sess, qop=\"auth\", "
                   "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
                   "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", response=\"4871aa2f33b5adb855b84b2f766255c6\", algorithm=\"MD5-sess\", "
                   "qop=\"auth\", nc=00000001, cnonce=\"00001234\""}),
    [](const testing::TestParamInfo<DigestCase> &info) { return std::string(info.param.name); });

TEST_F(JpgfeedContract, DigestChallengeCarriesOverToLaterRequests)
{
    // Single-picture mode: Startup is challenged once; the kept-alive picture requests then use
    // the same challenge with the nonce count moving on.
    const std::string challenge = "Digest realm=\"cam\", qop=\"auth\", nonce=\"abc123\"";
    LoopbackPeer peer({answerScript(unauthorized(challenge)), PeerScript()
                                                                  .receiveUntil("\r\n\r\n")
                                                                  .send(pictureAnswer(kA))
                                                                  .receiveUntil("\r\n\r\n")
                                                                  .send(pictureAnswer(kC))
                                                                  .receiveUntil("\r\n\r\n")
                                                                  .send(pictureAnswer(kA))
                                                                  .drain()},
                      LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=201"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    EXPECT_EQ(cam.getFrame().payload, kA);
    EXPECT_EQ(cam.getFrame().payload, kC);
    ASSERT_TRUE(peer.waitReceived(600, 5000, 1));
    const std::string wire = peer.received(1);
    std::vector<std::string> values;
    for (size_t at = wire.find("Authorization: Digest "); at != std::string::npos;
         at = wire.find("Authorization: Digest ", at + 1))
        values.push_back(wire.substr(at + 22, wire.find("\r\n", at) - at - 22));
    ASSERT_EQ(values.size(), 3u);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(digestItem(values[i], "nc"), "0000000" + std::to_string(i + 1)) << values[i];
        EXPECT_EQ(digestItem(values[i], "cnonce"), digestItem(values[0], "cnonce"));
        const std::string uri = i == 0 ? "/video.cgi" : "/image.jpg";
        EXPECT_EQ(digestItem(values[i], "uri"), uri);
        const uint32_t cnonce = static_cast<uint32_t>(std::stoul(digestItem(values[i], "cnonce"), nullptr, 16));
        EXPECT_EQ(digestItem(values[i], "response"),
                  expectedDigestResponse("WWW-Authenticate: " + challenge, static_cast<uint32_t>(i + 1), cnonce,
                                         "admin", "secret", uri));
    }
}

TEST_F(JpgfeedContract, StaleNonceGetsAFreshValue)
{
    // Without qop a held value is reused; a stale challenge makes the driver compute anew.
    const std::string first = "Digest realm=\"cam\", nonce=\"one\"";
    const std::string stale = "Digest realm=\"cam\", nonce=\"two\", stale=TRUE";
    LoopbackPeer peer({answerScript(unauthorized(first)), answerScript("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                       answerScript(unauthorized(stale)), streamScript(kStream)},
                      LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"setup command", "/setup.cgi"}}));
    ASSERT_EQ(cam.setup(), 0u) << cam.message();
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    ASSERT_TRUE(peer.waitReceived(20, 5000, 3));
    const std::string setupValue = requestLine(peer.received(1), "Authorization");
    const std::string reused = requestLine(peer.received(2), "Authorization");
    const std::string fresh = requestLine(peer.received(3), "Authorization");
    EXPECT_EQ(digestItem(setupValue, "nonce"), "one");
    // Startup's first request reuses the value that worked, uri and all
    EXPECT_EQ(reused, setupValue);
    EXPECT_EQ(digestItem(fresh, "nonce"), "two");
    EXPECT_EQ(digestItem(fresh, "uri"), "/video.cgi");
    EXPECT_EQ(digestItem(fresh, "response"),
              expectedDigestResponse("WWW-Authenticate: " + stale, 1, 1, "admin", "secret", "/video.cgi"));
}

TEST_F(JpgfeedContract, ThreeRefusedRequestsEndWith401AndTheMessage)
{
    const std::string challenge = unauthorized("Digest realm=\"cam\", qop=\"auth\", nonce=\"n\"");
    LoopbackPeer peer(
        {answerScript(challenge), answerScript(challenge), answerScript(challenge), answerScript(challenge)},
        LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"Authentication", "best"}}));
    ASSERT_EQ(cam.setup(), 0u);
    EXPECT_EQ(cam.startup(), 401u);
    EXPECT_EQ(cam.message(), "Camera driver authentication failed (resp = 401), callerID= 1");
    EXPECT_EQ(peer.connections(), 3u);
}

} // namespace
