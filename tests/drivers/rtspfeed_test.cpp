// rtspfeed through the real driver loader and host services against the simulator's RTSP mode
// on loopback: the streams each transport and authorization give, the access units as the host
// receives them (decodable, parameter sets in front of key units), Tell's bound, the sub-stream
// switch, and what broken cameras give; then the whole runtime (camera threads, display pool,
// frame handler) showing H.264 pictures in offscreen sinks.
#include "camera/camera_control.h"
#include "camera/display_pool.h"
#include "camera/frame_handler.h"
#include "config/groups.h"
#include "config/templates.h"
#include "media/h264_decoder.h"
#include "media/video_sink.h"
#include "platform/process_state.h"
#include "tests/drivers/jpgfeed_harness.h"
#include "tests/support/scripted_prompt.h"
#include "tools/camsim/rtsp_server.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using jpgfeed_test::Camera;
using jpgfeed_test::Frame;
using jpgfeed_test::Items;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Picture format codes that QueryFormat reports in the binding; the test uses them to pick the
// expected display format.
constexpr uint32_t kFormatH264 = CAMDRV_FORMAT_H264;
constexpr uint32_t kFormatH265 = CAMDRV_FORMAT_H265;
// Offset of the frame-header byte that tells which stream a unit came from: 0 for the main stream,
// 1 for the sub-stream, as the switch tests check.
constexpr size_t kStreamByte = 28;
// The offset, in 100-nanosecond ticks, from the FILETIME epoch to the Unix epoch. fileTimeNow adds
// it to Unix time so the result can be compared with the capture times the host stamps.
constexpr uint64_t kUnixToFileTime = 116444736000000000ULL;

// A 320x180 stream at 30 fps with a key unit every 30 units, so one key unit a second. Tests start
// from this and change only the options they need.
camsim::RtspOptions smallStream()
{
    camsim::RtspOptions o;
    o.width = 320;
    o.height = 180;
    o.fps = 30;
    o.gop = 30;
    return o;
}

// The items of a camera on the simulator, with overrides as jpgfeed_test::cameraItems has them.
Items rtspItems(const camsim::RtspSim &sim, bool udp = false, const Items &overrides = {})
{
    // The driver name in the template matches the one the runtime tests write, so both kinds of
    // test load the same driver.
    camsim::TemplateSettings settings;
    settings.name = "Gate";
    settings.driver = "rtspfeed.dll";
    Items items = camsim::rtspfeedTemplate(sim, settings, udp);
    // Every item with the override's name gets the new value, and a name the template lacks is
    // appended. For example, {"Special", "MAXTOGET=7"} adds a Special item if the template has
    // none.
    for (const auto &[name, value] : overrides) {
        bool replaced = false;
        for (auto &item : items)
            if (item.first == name) {
                item.second = value;
                replaced = true;
            }
        if (!replaced)
            items.emplace_back(name, value);
    }
    return items;
}

std::vector<uint32_t> nalTypes(const std::string &unit, bool h265)
{
    std::vector<uint32_t> types;
    // The bound i + 3 < size keeps the header byte unit[i + 3] inside the string. A four-byte
    // start code 00 00 00 01 is still found, one position later, as 00 00 01.
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const auto b = static_cast<uint8_t>(unit[i + 3]);
            types.push_back(h265 ? (b >> 1) & 0x3F : b & 0x1F);
            // Together with the loop's ++i, this moves i onto the header byte, so a header byte
            // that happens to be 00 can't count as the start of a new start code.
            i += 2;
        }
    return types;
}

bool contains(const std::vector<uint32_t> &types, uint32_t type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

uint64_t fileTimeNow()
{
    // Microseconds times 10 gives 100-nanosecond ticks, the same unit as kUnixToFileTime and the
    // host's capture time.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixToFileTime +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
}

class RtspfeedTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Silences FFmpeg's logging, which the decoders would otherwise write during the tests.
        av_log_set_level(AV_LOG_QUIET);
        // Every test gets its own temporary data folder. The built driver is copied into its
        // cameras directory and replaces any copy left there.
        platform::setDataFolder(m_dir.path());
        std::filesystem::create_directories(m_dir.file("cameras"));
        std::filesystem::copy_file(WH2_RTSPFEED_PATH, m_dir.file("cameras/rtspfeed.so"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Clears the data folder so that later suites don't reach into a temporary directory that is
    // being removed.
    void TearDown() override { platform::setDataFolder(""); }

    camsim::RtspSim &sim(const camsim::RtspOptions &options)
    {
        // The simulators stay owned by the fixture until it ends, so the references returned here
        // stay valid while m_sims grows. A simulator that fails to start is reported, but the test
        // still goes on.
        m_sims.push_back(std::make_unique<camsim::RtspSim>(options));
        EXPECT_EQ(m_sims.back()->start(), 0u);
        return *m_sims.back();
    }

    // Tell until a unit is pending (bounded), then GetFrame.
    static Frame next(Camera &camera)
    {
        // The 15 s bound stops a stream that has stalled from hanging the test. GetFrame is called
        // even when no unit became pending, and its result then shows the failure.
        const auto until = steady_clock::now() + milliseconds(15000);
        uint32_t pending = 0;
        while (!pending && steady_clock::now() < until) {
            // Each round asks Tell for a 500 ms wait. The loop ends as soon as Tell reports a
            // pending unit.
            uint32_t wait = 500;
            camera.tell(&pending, &wait);
        }
        return camera.getFrame();
    }

    static uint32_t selectStream(Camera &camera, uint32_t stream, uint32_t *have)
    {
        // Asks for a stream through the wanted-stream Tell. The driver writes its answer through
        // have, and the call's result is Tell's own return code.
        uint32_t wait = 4;
        return camera.ops().Tell(CAMDRV_TELL_WANTED_STREAM, have, &stream, &wait, 0, 0, &camera.context());
    }

    testing_support::TempDir m_dir;
    camera_test::RecordingQueue m_queue;
    std::vector<std::unique_ptr<camsim::RtspSim>> m_sims;
};

TEST_F(RtspfeedTest, QueryFormatAnswersKindFiveWithTheCodecTheTemplateNames)
{
    camsim::RtspSim &s = sim(smallStream());
    // The template's Special item picks the codec. The rows check that the key is
    // case-insensitive, that hevc also names H.265, that other keys may come first with a space
    // after the comma, and that VIDEO=H2650 is not read as H.265.
    for (const auto &[special, format] : {std::pair<std::string, uint32_t>{"", kFormatH264},
                                          {"VIDEO=H265", kFormatH265},
                                          {"maxtoget=5, video=hevc", kFormatH265},
                                          {"VIDEO=H2650", kFormatH264}}) {
        Camera camera(rtspItems(s, false, {{"Special", special}}));
        ASSERT_EQ(camera.loadResult(), 0u) << special;
        // Both codecs report the same stream kind. Only pictureFormat tells them apart, and
        // displayFormatFor turns the pair into the display path the host uses.
        EXPECT_EQ(camera.binding().streamKind, CAMDRV_KIND_H264) << special;
        EXPECT_EQ(camera.binding().pictureFormat, format) << special;
        EXPECT_EQ(camera::displayFormatFor(camera.binding().streamKind, camera.binding().pictureFormat),
                  format == kFormatH265 ? camera::kDisplayH265 : camera::kDisplayH264);
    }
}

// One row of the stream matrix: transport, authorization scheme (and Digest's qop), codec, and
// whether the parameter sets travel only in the session description.
struct StreamRow {
    const char *name;
    bool udp;
    camsim::RtspAuth auth;
    bool qop;
    camsim::RtspCodec codec;
    bool setsInDescriptionOnly;
};

class RtspStreamTest : public RtspfeedTest, public testing::WithParamInterface<StreamRow> {};

TEST_P(RtspStreamTest, DeliversDecodableAccessUnitsWithParameterSetsBeforeEveryKeyUnit)
{
    const StreamRow &row = GetParam();
    camsim::RtspOptions o = smallStream();
    o.auth = row.auth;
    // The password holds characters that must be percent-encoded in a URL's user part, so a driver
    // that builds the URL without encoding would fail authorization.
    o.password = "s3cr@t: w%/\xC3\xA9"; // characters a URL's user part must carry encoded
    o.qopAuth = row.qop;
    o.codec = row.codec;
    // A key unit every 8 units, so the 20 units read below hold key units at 0, 8 and 16. That
    // gives room for the check that at least two were seen.
    o.gop = 8;
    o.parameterSetsInDescriptionOnly = row.setsInDescriptionOnly;
    camsim::RtspSim &s = sim(o);
    const bool h265 = row.codec == camsim::RtspCodec::H265;
    Camera camera(rtspItems(s, row.udp));
    ASSERT_EQ(camera.loadResult(), 0u);
    ASSERT_EQ(camera.setup(), 0u) << camera.message();
    ASSERT_EQ(camera.startup(), 0u) << camera.message();
    // The authorization kinds the tooltip shows: none for a camera without credentials; with
    // credentials the RTSP client does not say which scheme it answered, so they stay unknown.
    const uint8_t kinds = row.auth == camsim::RtspAuth::None ? 0 : 255;
    // The test expects 0 for both scheme values on an open camera and 255 when credentials were
    // used.
    EXPECT_EQ(camera.currentScheme(), kinds);
    EXPECT_EQ(camera.lowestScheme(), kinds);

    media::H264Decoder decoder(h265 ? media::VideoCodec::H265 : media::VideoCodec::H264);
    uint32_t keys = 0, pictures = 0, previousSequence = 0;
    for (int i = 0; i < 20; ++i) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u) << i << ": " << camera.message();
        ASSERT_GE(f.payload.size(), 5u);
        EXPECT_EQ(f.kind(), CAMDRV_KIND_H264);
        // The frame's length word has to equal the payload size the harness copied. A mismatch
        // means the length and the copied bytes disagree.
        EXPECT_EQ(f.length, f.payload.size()) << "the capacity word carries the unit's length";
        EXPECT_EQ(f.pauseMs, 0u) << "the camera paces the stream";
        // Without a sub-stream request, every unit comes from the main stream.
        EXPECT_EQ(f.header[kStreamByte], 0u) << "the main stream";
        EXPECT_EQ(f.payload.compare(0, 3, std::string("\0\0\x01", 3)) == 0 ||
                      f.payload.compare(0, 4, std::string("\0\0\0\x01", 4)) == 0,
                  true)
            << "Annex-B: the unit starts with a start code, as the host's first-frame check needs";
        EXPECT_GT(f.sequence(), previousSequence);
        previousSequence = f.sequence();
        // Stamped by the host's smooth clock as it arrived (which may run a few ms ahead).
        const int64_t age = static_cast<int64_t>(fileTimeNow() - f.captureTime());
        EXPECT_LT(std::llabs(age), 50000000) << age;
        // A key unit has zeros in header bytes 8 and 9. The test also expects the two bytes to
        // agree on every unit.
        const bool key = f.header[8] == 0 && f.header[9] == 0;
        EXPECT_EQ(f.header[8], f.header[9]);
        if (i == 0) {
            EXPECT_TRUE(key) << "a session starts at a key unit";
        }
        const auto types = nalTypes(f.payload, h265);
        if (key) {
            ++keys;
            // Parameter sets in front of every key unit, from the stream or the description.
            if (h265) {
                // H.265 types 32, 33 and 34 are VPS, SPS and PPS. In the H.264 branch, 7 and 8 are
                // SPS and PPS and 5 is the IDR slice itself.
                EXPECT_TRUE(contains(types, 32) && contains(types, 33) && contains(types, 34)) << i;
            } else {
                EXPECT_TRUE(contains(types, 7) && contains(types, 8) && contains(types, 5)) << i;
            }
        }
        bool picture = false;
        // The decoder gets each unit as the host receives it, flagged as key or not. Any decode
        // error stops the row, naming the unit's index.
        ASSERT_EQ(decoder.decode(reinterpret_cast<const uint8_t *>(f.payload.data()), f.payload.size(), key, &picture),
                  0u)
            << i;
        if (picture)
            ++pictures;
    }
    EXPECT_GE(keys, 2u);
    // Every one of the 20 units has to give a picture, so none can be dropped, and the decoded
    // size has to match the simulator's 320x180.
    EXPECT_EQ(pictures, 20u);
    EXPECT_EQ(decoder.pictureWidth(), 320);
    EXPECT_EQ(decoder.pictureHeight(), 180);
    EXPECT_EQ(camera.shutdown(), 0u);
    // UDP rows check that the simulator opened exactly one UDP session, so the driver did not
    // quietly fall back to TCP.
    if (row.udp) {
        EXPECT_EQ(s.counters().udpSessions, 1u);
    }
    if (row.auth != camsim::RtspAuth::None) {
        EXPECT_GE(s.counters().unauthorized, 1u) << "the camera challenged once";
        bool answered = false;
        // Scans the simulator's request log for a DESCRIBE that carries an Authorization header of
        // the row's scheme, which shows the driver answered the challenge counted above.
        for (const std::string &head : s.requestLog())
            if (head.rfind("DESCRIBE", 0) == 0 &&
                head.find(row.auth == camsim::RtspAuth::Digest ? "Authorization: Digest " : "Authorization: Basic ") !=
                    std::string::npos)
                answered = true;
        EXPECT_TRUE(answered);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RtspStreamTest,
    testing::Values(StreamRow{"TcpH264", false, camsim::RtspAuth::None, false, camsim::RtspCodec::H264, false},
                    StreamRow{"TcpDigest", false, camsim::RtspAuth::Digest, false, camsim::RtspCodec::H264, false},
                    StreamRow{"TcpDigestQop", false, camsim::RtspAuth::Digest, true, camsim::RtspCodec::H264, false},
                    StreamRow{"TcpBasic", false, camsim::RtspAuth::Basic, false, camsim::RtspCodec::H264, false},
                    StreamRow{"UdpLoopback", true, camsim::RtspAuth::None, false, camsim::RtspCodec::H264, false},
                    // Some cameras put the parameter sets only in the session description.
                    StreamRow{"SetsOnlyInDescription", false, camsim::RtspAuth::None, false, camsim::RtspCodec::H264,
                              true},
                    StreamRow{"TcpDigestH265", false, camsim::RtspAuth::Digest, false, camsim::RtspCodec::H265, false}),
    [](const testing::TestParamInfo<StreamRow> &info) { return info.param.name; });

TEST_F(RtspfeedTest, TellAnswersAtOnceAndGetFrameWaitsForTheNextUnit)
{
    camsim::RtspOptions o = smallStream();
    // At 2 fps a unit comes every 500 ms, so most GetFrame calls below have to wait for the
    // camera.
    o.fps = 2; // a unit every 500 ms: GetFrame has to wait for most of them
    camsim::RtspSim &s = sim(o);
    // MAXTOGET=7 sets the receive time-out that Tell reports back as 7000 ms below.
    Camera camera(rtspItems(s, false, {{"Special", "MAXTOGET=7"}}));
    ASSERT_EQ(camera.setup(), 0u);
    // Seeds pending with 7 so the check below shows Tell wrote a 0, rather than leaving the value
    // alone.
    uint32_t pending = 7, wait = 4;
    EXPECT_EQ(camera.tell(&pending, &wait), 0u);
    EXPECT_EQ(pending, 0u) << "nothing is open before Startup";
    ASSERT_EQ(camera.startup(), 0u) << camera.message();
    ASSERT_EQ(camera.getFrame().result, 0u);
    for (int i = 0; i < 3; ++i) {
        pending = 0;
        wait = 2000;
        auto before = steady_clock::now();
        // Tell is handed a 2000 ms wait but has to return within 50 ms. The wait it writes back is
        // the receive time-out, not the value passed in.
        EXPECT_EQ(camera.tell(&pending, &wait), 0u);
        EXPECT_LT(steady_clock::now() - before, milliseconds(50)) << "Tell never waits";
        EXPECT_EQ(pending, 1u) << "an open stream always has its next unit coming";
        EXPECT_EQ(wait, 7000u) << "the receive time-out";
        before = steady_clock::now();
        const Frame f = camera.getFrame();
        EXPECT_EQ(f.result, 0u);
        // GetFrame may take up to about one 500 ms interval. The 1500 ms bound leaves room for
        // scheduling.
        EXPECT_LT(steady_clock::now() - before, milliseconds(1500)) << "no longer than the camera's interval";
    }
    EXPECT_EQ(camera.shutdown(), 0u);
    // After Shutdown, Tell still succeeds but reports nothing pending.
    EXPECT_EQ(camera.tell(&pending, &wait), 0u);
    EXPECT_EQ(pending, 0u);
    uint32_t value = 1;
    // The test expects 87 from Tell for an operation number the driver rejects and for a null
    // answer pointer.
    EXPECT_EQ(camera.ops().Tell(3, &pending, &value, &wait, 0, 0, &camera.context()), 87u);
    EXPECT_EQ(camera.ops().Tell(1, nullptr, &value, &wait, 0, 0, &camera.context()), 87u);
}

TEST_F(RtspfeedTest, GetFrameLeavesSoonAfterTheCameraIsStopped)
{
    camsim::RtspOptions o = smallStream();
    // At 0.5 fps the next unit is 2 s away, so GetFrame is still waiting when the stop comes.
    o.fps = 0.5; // a unit every 2 s: GetFrame waits
    camsim::RtspSim &s = sim(o);
    Camera camera(rtspItems(s));
    ASSERT_EQ(camera.setup(), 0u);
    ASSERT_EQ(camera.startup(), 0u) << camera.message();
    ASSERT_EQ(camera.getFrame().result, 0u);
    // The host's stop: StatusFlags reports bit 2 for the calling camera thread.
    camera::CameraRecords records;
    camera::setCameraRegistry(&records);
    camera::CameraRecord &r = *records.record(jpgfeed_test::kCamWin);
    r.threadId = static_cast<uint64_t>(gettid());
    // The stop is raised 300 ms into GetFrame's wait. GetFrame has to notice it well before the
    // unit 2 s away arrives.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(300));
        r.stopFlag = camera::kStopRequested;
    });
    const auto before = steady_clock::now();
    const Frame f = camera.getFrame();
    const auto took = steady_clock::now() - before;
    stopper.join();
    // The test expects result 1 for a stopped camera, returned within 1500 ms.
    EXPECT_EQ(f.result, 1u) << "the camera is being stopped";
    EXPECT_LT(took, milliseconds(1500));
    // Clears the thread id and the registry before Shutdown, so the stop flag doesn't reach
    // Shutdown and no later test sees this registry.
    r.threadId = 0;
    camera::setCameraRegistry(nullptr);
    EXPECT_EQ(camera.shutdown(), 0u);
}

TEST_F(RtspfeedTest, SwitchesToTheSubStreamAtItsKeyUnitAndBackWithoutAGap)
{
    camsim::RtspOptions o = smallStream();
    o.subStream = true;
    o.subWidth = 160;
    o.subHeight = 96;
    // At 30 fps, a gop of 300 puts main-stream key units 10 s apart. Any key unit seen during the
    // switch must come from the sub-stream's own session.
    o.gop = 300; // no key unit of the period comes by itself during the test
    camsim::RtspSim &s = sim(o);
    Camera camera(rtspItems(s));
    ASSERT_EQ(camera.setup(), 0u);
    ASSERT_EQ(camera.startup(), 0u) << camera.message();
    ASSERT_EQ(next(camera).result, 0u);

    // The value 9 is a sentinel. The test expects Tell to write 1 on a camera with a sub-stream
    // and 0 on one without.
    uint32_t have = 9;
    ASSERT_EQ(selectStream(camera, 1, &have), 0u);
    EXPECT_EQ(have, 1u);
    media::H264Decoder decoder;
    bool switched = false;
    int mainAfterRequest = 0;
    for (int i = 0; i < 120 && !switched; ++i) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u) << camera.message();
        // Only byte 8 is read here. It is zero on a key unit.
        const bool key = f.header[8] == 0;
        if (f.header[kStreamByte] == 0) {
            // Main-stream units may keep coming after the request. The count below bounds how long
            // the driver kept them.
            ++mainAfterRequest; // the main stream goes on until the sub-stream's key unit is in
            continue;
        }
        switched = true;
        EXPECT_TRUE(key) << "the first unit of the new stream starts a decode";
        bool picture = false;
        // The first sub-stream unit is decoded on its own, as a new decode start, and must give a
        // 160-wide picture.
        ASSERT_EQ(decoder.decode(reinterpret_cast<const uint8_t *>(f.payload.data()), f.payload.size(), true, &picture),
                  0u);
        EXPECT_TRUE(picture);
        EXPECT_EQ(decoder.pictureWidth(), 160);
    }
    ASSERT_TRUE(switched);
    // Fewer than 60 main-stream units at 30 fps means the switch took under about 2 s.
    EXPECT_LT(mainAfterRequest, 60) << "the sub-stream joins with a key unit of its own";
    // Once switched, the following units all have to stay on the sub-stream.
    for (int i = 0; i < 5; ++i) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u);
        EXPECT_EQ(f.header[kStreamByte], 1u);
    }

    // Going back to the main stream still reports a sub-stream present. The first main-stream unit
    // seen has to be a key unit.
    ASSERT_EQ(selectStream(camera, 0, &have), 0u);
    EXPECT_EQ(have, 1u);
    bool back = false;
    for (int i = 0; i < 120 && !back; ++i) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u);
        if (f.header[kStreamByte] == 0) {
            back = true;
            EXPECT_EQ(f.header[8], 0u);
        }
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(camera.shutdown(), 0u);
    // Both sessions ended: the simulator holds no connection once the threads are joined.
    const auto until = steady_clock::now() + milliseconds(5000);
    while (s.counters().active != 0 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(s.counters().active, 0u);
}

// A camera that ends a session after its announced time-out without a request (as real ones
// do): a client that only reads is cut off, the driver's session is kept alive and streams on.
TEST_F(RtspfeedTest, KeepsASessionAliveThatTheCameraWouldEnd)
{
    camsim::RtspOptions o = smallStream();
    // The simulator drops a session that sends no request for 2 s and announces that time-out in
    // its SETUP answer.
    o.sessionTimeoutSeconds = 2;
    o.enforceSessionTimeout = true;
    camsim::RtspSim &s = sim(o);

    // The camera's side first: SETUP and PLAY, then nothing more from the client.
    {
        // A raw TCP client that does SETUP and PLAY, then only reads, showing that the simulator
        // really ends sessions without keep-alives.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(s.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // A 200 ms receive slice makes each recv return regularly, so both loops can check their
        // deadlines.
        timeval slice{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        const std::string url = s.url(false);
        const std::string requests =
            "SETUP " + url + " RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
        ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
        std::string in;
        char buffer[65536];
        const auto until = steady_clock::now() + milliseconds(3000);
        while (in.find("Session: ") == std::string::npos && steady_clock::now() < until) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                in.append(buffer, static_cast<size_t>(n));
        }
        const size_t at = in.find("Session: ");
        ASSERT_NE(at, std::string::npos) << in;
        EXPECT_NE(in.find(";timeout=2\r\n", at), std::string::npos) << in;
        // The session id runs from after "Session: " (9 characters) to the first ';'. For example,
        // "Session: 1234;timeout=2" gives "1234".
        const std::string session = in.substr(at + 9, in.find(';', at) - at - 9);
        const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
        ASSERT_EQ(::send(fd, play.data(), play.size(), MSG_NOSIGNAL), static_cast<ssize_t>(play.size()));
        const auto played = steady_clock::now();
        bool closed = false;
        while (!closed && steady_clock::now() < played + milliseconds(6000)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A return of 0 or a hard error means the simulator closed the connection. EAGAIN,
            // EWOULDBLOCK and EINTR only mean a 200 ms slice ran out.
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        ::close(fd);
        EXPECT_TRUE(closed) << "the camera ends a session nobody keeps alive";
        // The close must not come much before the 2 s time-out. The 1900 ms bound allows a little
        // timing slack.
        EXPECT_GE(steady_clock::now() - played, milliseconds(1900));
        EXPECT_EQ(s.counters().timedOut, 1u);
    }

    Camera camera(rtspItems(s));
    ASSERT_EQ(camera.setup(), 0u);
    ASSERT_EQ(camera.startup(), 0u) << camera.message();
    // The driver streams for 5.5 s, well past the 2 s time-out. At 30 fps that is about 165 units,
    // so more than 100 have to arrive.
    const auto until = steady_clock::now() + milliseconds(5500);
    int pictures = 0;
    while (steady_clock::now() < until) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u) << pictures << ": " << camera.message();
        ++pictures;
    }
    EXPECT_GT(pictures, 100);
    // The one time-out counted so far is the raw client's. Keep-alive requests counted by the
    // simulator show how the driver's session stayed open.
    EXPECT_EQ(s.counters().timedOut, 1u) << "the driver's session outlived the camera's time-out";
    EXPECT_GE(s.counters().keepAlives, 2u);
}

TEST_F(RtspfeedTest, ACameraWithoutSubStreamStaysOnItsMainStream)
{
    camsim::RtspSim &s = sim(smallStream());
    Camera camera(rtspItems(s));
    ASSERT_EQ(camera.setup(), 0u);
    ASSERT_EQ(camera.startup(), 0u);
    uint32_t have = 9;
    // On a camera without a sub-stream, asking for stream 1 succeeds but reports 0. Asking for
    // stream 2 gives 87.
    EXPECT_EQ(selectStream(camera, 1, &have), 0u);
    EXPECT_EQ(have, 0u);
    EXPECT_EQ(selectStream(camera, 2, &have), 87u);
    for (int i = 0; i < 5; ++i) {
        const Frame f = next(camera);
        ASSERT_EQ(f.result, 0u);
        EXPECT_EQ(f.header[kStreamByte], 0u);
    }
    // One connection in all shows the request did not open a second session.
    EXPECT_EQ(s.counters().connections, 1u);
}

TEST_F(RtspfeedTest, TemplateProblemsAreReportedAsTheHostExpects)
{
    camsim::RtspSim &s = sim(smallStream());
    struct Row {
        const char *why;
        Items items;
        uint32_t result;
        std::string message;
    } rows[] = {
        {"no address item", jpgfeed_test::withoutKey(rtspItems(s), "Camera IP addr"), 2,
         "Camera template parse failed on Camera IP addr, rc= 2 (0x2)"},
        {"an empty address", rtspItems(s, false, {{"Camera IP addr", ""}}), 53,
         "Camera template IP addr or port is not set, rc= 53 (0x35)"},
        {"no stream path", jpgfeed_test::withoutKey(rtspItems(s), "startup command"), 2,
         "Camera template parse failed on startup command, rc= 2 (0x2)"},
        {"an address too long for its room", rtspItems(s, false, {{"Camera IP addr", std::string(120, 'a')}}), 87,
         "Camera template parse failed on Camera IP addr, rc= 87 (0x57)"},
    };
    for (const Row &row : rows) {
        Camera camera(row.items);
        ASSERT_EQ(camera.loadResult(), 0u) << row.why;
        EXPECT_EQ(camera.setup(), row.result) << row.why;
        EXPECT_EQ(camera.message(), row.message) << row.why;
    }
}

TEST_F(RtspfeedTest, WrongCredentialsGive401WithTheDriverTextAfterTheWait)
{
    camsim::RtspOptions o = smallStream();
    o.auth = camsim::RtspAuth::Digest;
    camsim::RtspSim &s = sim(o);
    Camera camera(rtspItems(s, false, {{"Password", "wrong"}}));
    ASSERT_EQ(camera.setup(), 0u);
    const auto before = steady_clock::now();
    EXPECT_EQ(camera.startup(), 401u);
    // The test expects at least 4500 ms before the 401, under the 5 s of 50 waits of 100 ms, and
    // no PLAY at the simulator.
    EXPECT_GE(steady_clock::now() - before, milliseconds(4500)) << "50 x 100 ms before the answer";
    EXPECT_EQ(camera.message(), "Camera driver authentication failed (resp = 401), callerID= 1");
    EXPECT_EQ(s.counters().plays, 0u);
}

struct BrokenRow {
    const char *name;
    camsim::RtspFault fault;
    bool udp;
    // The field comments give each column's meaning. A stream value of 0 means the row expects 40
    // frames without a failure.
    uint32_t startup;    // Startup's result
    uint32_t stream;     // once streaming: the result GetFrame ends with (0: frames keep coming)
    const char *message; // a part of the driver's message
};

class RtspBrokenCameraTest : public RtspfeedTest, public testing::WithParamInterface<BrokenRow> {};

TEST_P(RtspBrokenCameraTest, GivesItsDocumentedCode)
{
    const BrokenRow &row = GetParam();
    camsim::RtspOptions o = smallStream();
    o.fault = row.fault;
    // Faults start after 3 units. Every eleventh packet is dropped in the DropPackets row, and
    // 600-byte payloads split each unit over several packets.
    o.faultAfter = 3;
    o.dropEvery = 11;
    o.maxPayload = 600; // several packets a unit, so that lost ones hurt
    camsim::RtspSim &s = sim(o);
    // A key unit that lost its slice's first packet cannot start a picture: the stream then
    // waits for the next one (a second away), which the time-out leaves room for.
    Camera camera(rtspItems(s, row.udp, {{"Special", std::string(row.udp ? "TRANSPORT=UDP," : "") + "MAXTOGET=4"}}));
    ASSERT_EQ(camera.setup(), 0u);
    const uint32_t started = camera.startup();
    // A camera that ends the stream right away may end it while Startup still waits for PLAY's
    // answer to settle: the same result, one operation earlier.
    if (row.stream != 0 && started == row.stream) {
        EXPECT_NE(camera.message().find(row.message), std::string::npos) << camera.message();
        return;
    }
    ASSERT_EQ(started, row.startup) << camera.message();
    // A row that fails at Startup only checks that the message contains the expected text, then
    // shuts down.
    if (started != 0) {
        EXPECT_NE(camera.message().find(row.message), std::string::npos) << camera.message();
        camera.shutdown();
        return;
    }
    media::H264Decoder decoder;
    uint32_t frames = 0, decodeErrors = 0, result = 0;
    for (int i = 0; i < 40 && result == 0; ++i) {
        const Frame f = next(camera);
        result = f.result;
        if (result != 0)
            break;
        ++frames;
        // Decodes with the key flag from header byte 8, counting the units the decoder rejects as
        // bad pictures. Other decode results are not counted.
        if (decoder.decode(reinterpret_cast<const uint8_t *>(f.payload.data()), f.payload.size(), f.header[8] == 0) ==
            media::kBadPicture)
            ++decodeErrors;
    }
    EXPECT_EQ(result, row.stream) << camera.message();
    if (row.stream != 0) {
        EXPECT_NE(camera.message().find(row.message), std::string::npos) << camera.message();
        // A row that ends with a stream failure must have delivered at least one frame first.
        EXPECT_GE(frames, 1u);
    } else {
        EXPECT_EQ(frames, 40u);
    }
    if (row.fault == camsim::RtspFault::ResolutionChange) {
        // The decoder's last picture is 160 wide, showing that units at the new size reached the
        // host.
        EXPECT_EQ(decoder.pictureWidth(), 160) << "the new size reaches the host, which restarts the camera";
    }
    if (row.fault == camsim::RtspFault::CorruptUnits) {
        EXPECT_GE(decodeErrors, 1u);
    }
    EXPECT_EQ(camera.shutdown(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RtspBrokenCameraTest,
    testing::Values(BrokenRow{"Garbage", camsim::RtspFault::Garbage, false, CAMDRV_BOGUS_STREAM, 0, "no RTSP"},
                    BrokenRow{"NeverAnswersDescribe", camsim::RtspFault::SilentDescribe, false, 10060, 0,
                              "did not answer within 4 s"},
                    BrokenRow{"OnlyAudio", camsim::RtspFault::AudioOnly, false, 120, 0, "no H.264 or H.265 video"},
                    BrokenRow{"ClosesAfterTheFirstKeyUnit", camsim::RtspFault::CloseAfterFirstKey, false, 0, 1100,
                              "the camera ended the stream"},
                    BrokenRow{"ChangesResolution", camsim::RtspFault::ResolutionChange, false, 0, 0, ""},
                    BrokenRow{"CorruptUnits", camsim::RtspFault::CorruptUnits, false, 0, 0, ""},
                    BrokenRow{"LosesPackets", camsim::RtspFault::DropPackets, true, 0, 0, ""}),
    [](const testing::TestParamInfo<BrokenRow> &info) { return info.param.name; });

TEST_F(RtspfeedTest, NobodyListeningIsConnectionRefused)
{
    camsim::RtspSim &s = sim(smallStream());
    const Items items = rtspItems(s);
    // The items are built while the simulator runs, so they hold its port. Stopping it afterwards
    // leaves that port with nothing listening.
    s.stop();
    Camera camera(items);
    ASSERT_EQ(camera.setup(), 0u);
    EXPECT_EQ(camera.startup(), 10061u);
    EXPECT_NE(camera.message().find("nothing answers"), std::string::npos) << camera.message();
}

TEST_F(RtspfeedTest, AUnitLargerThanTheFrameBufferReportsTheSizeItNeeds)
{
    camsim::RtspSim &s = sim(smallStream());
    // A 1024-byte frame buffer, smaller than a 320x180 key unit. GetFrame has to fail with 111 and
    // report a needed size larger than the buffer's payload room.
    Camera camera(rtspItems(s), 1024);
    ASSERT_EQ(camera.setup(), 0u);
    ASSERT_EQ(camera.startup(), 0u);
    const Frame f = next(camera);
    ASSERT_EQ(f.result, 111u);
    ASSERT_TRUE(camera.neededSize().has_value());
    EXPECT_GT(*camera.neededSize(), 1024u - CAMDRV_FRAME_HEADER_SIZE);
}

// ---- the whole runtime -------------------------------------------------------------------

class RtspRuntimeTest : public RtspfeedTest {
protected:
    void SetUp() override
    {
        RtspfeedTest::SetUp();
        // The runtime tests use the program's real camera records and frame handler. The display
        // pool is started and installed before any camera starts.
        camera::setCameraRegistry(&camera::cameraRecords());
        ASSERT_EQ(m_pool.start(2), 0u);
        m_pool.install();
    }
    void TearDown() override
    {
        // Closes the cameras first, without the terminate prompt, so no camera thread is still
        // drawing when the sinks are detached below.
        if (m_control) {
            m_control->settings().askTerminate = false;
            m_control->closeAll();
            m_control.reset();
        }
        // Detaches every CamWin's sink and releases its display state, so the shared frame handler
        // starts empty in the next test.
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w) {
            camera::frameHandler().attachSink(w, nullptr);
            camera::frameHandler().releaseCamera(w);
        }
        m_pool.uninstall();
        m_pool.stop();
        EXPECT_EQ(m_pool.waitStopped(10000), 0u);
        // Simulators are stopped only after the cameras and the pool, so no driver thread is
        // talking to a server that is going away.
        for (auto &sim : m_sims)
            sim->stop();
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        // Clears the process-wide slots, the exiting state and the registry this fixture set up.
        platform::clearExitingForTests();
        camera::setCameraRegistry(nullptr);
        RtspfeedTest::TearDown();
    }

    // Each camera gets its own simulator and a template file named by its position, Cam1.txt,
    // Cam2.txt and so on. Those names show up in log lines such as <Street><Cam3>. Returns the
    // installed group's slot number.
    uint32_t addGroup(const std::vector<camsim::RtspOptions> &cameras)
    {
        auto group = std::make_unique<config::GroupRecord>();
        group->name = "Street";
        for (const camsim::RtspOptions &options : cameras) {
            camsim::RtspSim &s = sim(options);
            config::TemplateRecord t;
            t.fileName = m_dir.file("Cam" + std::to_string(group->cameras.size() + 1) + ".txt");
            camsim::TemplateSettings settings;
            settings.name = "Cam" + std::to_string(group->cameras.size() + 1);
            settings.driver = "rtspfeed.dll";
            for (auto &[name, value] : camsim::rtspfeedTemplate(s, settings))
                t.items.push_back(config::TemplateItem{name, value});
            // Written as the program writes templates: the credentials scrambled.
            EXPECT_EQ(config::saveTemplate(t.fileName, t), 0u);
            config::GroupCamera camera;
            camera.templateFile = t.fileName;
            EXPECT_EQ(config::TemplateSlots::instance().load(t.fileName, 0, false, &camera.templateSlot), 0u);
            group->cameras.push_back(camera);
        }
        const auto slot = config::GroupSlots::instance().claim();
        EXPECT_TRUE(slot.has_value());
        EXPECT_EQ(config::GroupSlots::instance().install(*slot, std::move(group)), 0u);
        return *slot;
    }

    // camWinCount sets how many CamWins the control manages. Stop and close prompts are turned off
    // so no scripted answer is needed.
    camera::CameraControl &control(uint32_t camWins)
    {
        camera::CameraControl::Settings settings;
        settings.camWinCount = camWins;
        settings.askStopClose = false;
        m_control = std::make_unique<camera::CameraControl>(camera::cameraRecords(), m_prompt, settings,
                                                            config::GroupSlots::instance());
        // Releasing a CamWin's display also drops its frame-handler state.
        m_control->hooks().releaseDisplay = [](uint32_t w) { camera::frameHandler().releaseCamera(w); };
        return *m_control;
    }

    // A sink for a CamWin; it outlives TearDown, which stops the cameras drawing into it.
    media::OffscreenSink &sink(uint32_t camWin, int width = 0, int height = 0)
    {
        // A width and height of 0 let the sink take the picture's own size. A given size makes the
        // runtime scale into it.
        m_sinks.push_back(std::make_unique<media::OffscreenSink>(width, height));
        camera::frameHandler().attachSink(camWin, m_sinks.back().get());
        return *m_sinks.back();
    }

    std::vector<std::unique_ptr<media::OffscreenSink>> m_sinks;
    testing_support::ScriptedPrompt m_prompt;
    camera::DisplayPool m_pool{camera::cameraRecords(), camera::frameHandler()};
    std::unique_ptr<camera::CameraControl> m_control;
};

TEST_F(RtspRuntimeTest, H264AndH265CamerasShowPicturesOfTheRightSizeWhileABrokenOneRestarts)
{
    camsim::RtspOptions digest = smallStream();
    digest.auth = camsim::RtspAuth::Digest;
    camsim::RtspOptions hevc = smallStream();
    hevc.codec = camsim::RtspCodec::H265;
    camsim::RtspOptions broken = smallStream();
    broken.fault = camsim::RtspFault::CloseAfterFirstKey;
    const uint32_t group = addGroup({digest, hevc, broken});
    camera::CameraControl &c = control(4);
    // Sink 1 takes the full picture. Sink 2 is a 150x80 tile, and sink 3 watches the broken
    // camera.
    media::OffscreenSink &full = sink(1), &tile = sink(2, 150, 80), &third = sink(3, 160, 90);
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);
    ASSERT_EQ(c.CC_StartCamera(2, group, 1, false), 0u);
    ASSERT_EQ(c.CC_StartCamera(3, group, 2, false), 0u);
    ASSERT_TRUE(full.waitForCount(30, milliseconds(20000))) << testing::PrintToString(m_queue.takeLogLines());
    ASSERT_TRUE(tile.waitForCount(30, milliseconds(20000)));
    full.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 320);
        EXPECT_EQ(s.height(), 180);
    });
    tile.readLatest([](const media::Surface &s) {
        // For 320x180 scaled to width 150, the height is 150 x 180 / 320 = 84.375, rounded up to
        // 85, which covers the tile's 80.
        EXPECT_EQ(s.width(), 150); // the smallest picture of the same aspect that covers 150x80
        EXPECT_EQ(s.height(), 85);
    });
    // The broken camera showed its one key unit at most, and its run ended with the stream's
    // end (1100) and the driver's message in the log; the other two went on meanwhile.
    const auto until = steady_clock::now() + milliseconds(20000);
    bool logged = false;
    // Polls the log for up to 20 s for the broken camera's end-of-stream message, tagged with its
    // group and template names.
    while (!logged && steady_clock::now() < until) {
        for (const std::string &line : m_queue.takeLogLines())
            if (line.find("<Street><Cam3>") != std::string::npos &&
                line.find("the camera ended the stream") != std::string::npos)
                logged = true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(logged);
    // At most two pictures from the broken camera, yet the full-size camera keeps presenting and
    // has no restart request.
    EXPECT_LE(third.presentedCount(), 2u);
    const uint64_t before = full.presentedCount();
    EXPECT_TRUE(full.waitForCount(before + 10, milliseconds(10000)));
    EXPECT_EQ(camera::cameraRecords().record(1)->restartRequest.load(), 0u);
}

TEST_F(RtspRuntimeTest, TheCamWinsWishMovesTheCameraToItsSubStreamAndBackWithoutARestart)
{
    camsim::RtspOptions o = smallStream();
    o.subStream = true;
    o.subWidth = 160;
    o.subHeight = 96;
    const uint32_t group = addGroup({o});
    camera::CameraControl &c = control(2);
    media::OffscreenSink &shown = sink(1);
    ASSERT_EQ(c.CC_StartCamera(1, group, 0, false), 0u);
    ASSERT_TRUE(shown.waitForCount(5, milliseconds(20000))) << testing::PrintToString(m_queue.takeLogLines());
    camera::CameraRecord &r = *camera::cameraRecords().record(1);

    // Each step waits, bounded, for the first picture of the stream asked for.
    auto waitForStream = [&](uint8_t stream, int width) {
        const auto until = steady_clock::now() + milliseconds(20000);
        for (;;) {
            int shownWidth = 0;
            shown.readLatest([&](const media::Surface &s) { shownWidth = s.width(); });
            if (camera::frameHandler().state(1).stream == stream && shownWidth == width)
                return true;
            if (steady_clock::now() > until)
                return false;
            shown.waitForCount(shown.presentedCount() + 1, milliseconds(1000));
        }
    };
    // Setting the record's wantedStream is how a CamWin's wish reaches the camera thread.
    r.wantedStream = 1; // the CamWin became Medium or smaller
    ASSERT_TRUE(waitForStream(1, 160));
    const uint64_t before = shown.presentedCount();
    EXPECT_TRUE(shown.waitForCount(before + 10, milliseconds(10000)));
    r.wantedStream = 0; // shown larger again
    ASSERT_TRUE(waitForStream(0, 320));
    // No restart request, the status still at streaming, and no size-mismatch log line show the
    // stream changed in place and was not restarted.
    EXPECT_EQ(r.restartRequest.load(), 0u) << "a switch is no size change";
    EXPECT_EQ(r.status.load(), camera::kStatusStream);
    for (const std::string &line : m_queue.takeLogLines())
        EXPECT_EQ(line.find("size mismatch"), std::string::npos) << line;
}

} // namespace
