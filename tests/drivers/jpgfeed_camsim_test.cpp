// jpgfeed against the camera simulator: real cameras' framings, authorization schemes and
// faults, end to end through the driver loader and the host services.
#include "jpgfeed_harness.h"

#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace jpgfeed_test;

namespace {

// Every case starts from these simulator settings: small 160x120 pictures at quality 50, so each
// JPEG stays small and the tests run quickly. The helper `with` and the busy test then change only
// the fields that matter.
camsim::Options simOptions()
{
    camsim::Options o;
    o.width = 160;
    o.height = 120;
    o.quality = 50;
    o.fps = 0; // as fast as the driver reads
    return o;
}

// A JPEG picture: FF D8 first, FF D9 at its end, followed by what trailer the framing leaves.
::testing::AssertionResult isJpeg(const std::string &payload, const std::string &trailer)
{
    // Both markers need four bytes plus the trailer. The check also keeps `end - 2` from wrapping
    // below zero. For example, the trailer "\r\n--" needs at least 8 bytes.
    if (payload.size() < 4 + trailer.size())
        return ::testing::AssertionFailure() << "only " << payload.size() << " bytes";
    if (payload.compare(0, 2, "\xFF\xD8") != 0)
        return ::testing::AssertionFailure() << "does not start with FF D8";
    // `end` is where the trailer begins, so the end-of-image marker must sit in the two bytes just
    // before it.
    const size_t end = payload.size() - trailer.size();
    if (payload.compare(end - 2, 2, "\xFF\xD9") != 0 || payload.compare(end, trailer.size(), trailer) != 0)
        return ::testing::AssertionFailure() << "does not end with FF D9 and the trailer";
    return ::testing::AssertionSuccess();
}

// One row of the parameterised delivery test. It pairs simulator options with the driver items
// that override the defaults, and the outcome each frame and the final authorization must match.
struct SimCase {
    const char *name;
    camsim::Options options;
    Items overrides;
    std::string trailer; // what the framing leaves behind each JPEG picture
    // Cases that leave this as JPEG are checked with `isJpeg`. Any other kind is only checked for
    // an MPEG start-code prefix.
    uint32_t kind = CAMDRV_KIND_JPEG;
    // In the rows below, Basic cases expect 1 and Digest cases expect 2. Cases without
    // authorization keep 0.
    uint8_t scheme = 0; // authorization in use afterwards
};

// Builds a fresh copy of the default options and applies one lambda to it. Each table row can then
// state only what differs from the defaults.
camsim::Options with(std::function<void(camsim::Options &)> change)
{
    camsim::Options o = simOptions();
    change(o);
    return o;
}

class Simulator : public DriverFolder, public testing::WithParamInterface<SimCase> {};

// Runs the full lifecycle: start the simulator, load the driver against its port, set up, start
// up, read six frames, then shut down. A failed step stops the case before the frames are read.
TEST_P(Simulator, DeliversPicturesInSequence)
{
    const SimCase &c = GetParam();
    // Each case gets its own simulator. Its `port()` is only read after `start()` succeeds with 0.
    camsim::CamSim cam(c.options);
    ASSERT_EQ(cam.start(), 0u);
    Camera driver(cameraItems(std::to_string(cam.port()), c.overrides));
    ASSERT_EQ(driver.loadResult(), 0u);
    ASSERT_EQ(driver.setup(), 0u) << driver.message();
    ASSERT_EQ(driver.startup(), 0u) << driver.message();
    // Six frames are enough for the limited cases below to reach their limits several times.
    // Examples are a connection that closes after two or three requests, or a nonce that runs out
    // after two uses.
    for (uint32_t i = 0; i < 6; ++i) {
        const Frame f = driver.getFrame();
        ASSERT_EQ(f.result, 0u) << "frame " << i << ": " << driver.message();
        // The expected sequence numbers are odd: frame i must report 1 + 2*i. For example, the
        // third frame (i = 2) expects 5.
        EXPECT_EQ(f.sequence(), 1 + 2 * i);
        EXPECT_EQ(f.kind(), c.kind);
        // The MPEG4 check compares only the first three bytes against 00 00 01. It builds them
        // with an explicit length so the NUL bytes are kept.
        if (c.kind == CAMDRV_KIND_JPEG)
            EXPECT_TRUE(isJpeg(f.payload, c.trailer)) << "frame " << i;
        else
            EXPECT_EQ(f.payload.compare(0, 3, std::string("\x00\x00\x01", 3)), 0) << "frame " << i;
    }
    // The scheme is read after all six frames. Any stale-nonce renewal or reconnect must therefore
    // leave the same scheme in use.
    EXPECT_EQ(driver.currentScheme(), c.scheme);
    EXPECT_EQ(driver.shutdown(), 0u);
    cam.stop();
}

// Each case is named after its `name` field, so a failure reports the camera behaviour, not an
// index.
INSTANTIATE_TEST_SUITE_P(
    Cameras, Simulator,
    testing::Values(
        SimCase{"Multipart", simOptions(), {}, ""},
        // without lengths the picture keeps the line break and "--" before the boundary ...
        SimCase{"MultipartWithoutLength", with([](auto &o) { o.contentLength = false; }), {}, "\r\n--"},
        // ... unless the declared boundary has its own "--"
        SimCase{"DeclaredDashesWithoutLength",
                with([](auto &o) {
                    // The boundary is declared with its own leading dashes and sent exactly as
                    // declared. Per the comment above, this case expects no trailer.
                    o.contentLength = false;
                    o.boundary = "--wh2frame";
                    o.boundaryLineAsDeclared = true;
                }),
                {},
                ""},
        SimCase{"QuotedBoundary",
                with([](auto &o) {
                    // A boundary containing a space, quoted in the header and sent without
                    // lengths. It leaves the same "\r\n--" trailer as the unquoted case without
                    // lengths.
                    o.boundary = "wh2 frame";
                    o.boundaryStyle = camsim::BoundaryStyle::Quoted;
                    o.contentLength = false;
                }),
                {},
                "\r\n--"},
        SimCase{"MisspeltBoundary", with([](auto &o) { o.boundaryStyle = camsim::BoundaryStyle::Misspelt; }), {}, ""},
        SimCase{"SinglePicture",
                with([](auto &o) { o.mode = camsim::Mode::SinglePicture; }),
                {{"Special", "TREND=201"}},
                ""},
        SimCase{"Form301",
                with([](auto &o) {
                    // The first picture travels in the response head, and three empty parts
                    // follow. The driver must still deliver a picture for every frame.
                    o.mode = camsim::Mode::Form301;
                    o.firstPictureInHead = true;
                    o.emptyParts = 3;
                }),
                {{"Special", "TREND=301,MDTH=10,20"}},
                ""},
        SimCase{"Form301Mpeg4",
                with([](auto &o) {
                    // Same framing as the case above, but with MPEG4 video. This is the only case
                    // whose frames are checked by start code instead of JPEG markers.
                    o.mode = camsim::Mode::Form301;
                    o.video = camsim::Video::Mpeg4;
                }),
                {{"Special", "TREND=301,VIDEO=MPEG4"}},
                "",
                CAMDRV_KIND_MPEG4},
        SimCase{"Basic",
                with([](auto &o) { o.auth = camsim::Auth::Basic; }),
                {{"Authentication", "basic"}, {"User name", "admin"}, {"Password", "secret"}},
                "",
                CAMDRV_KIND_JPEG,
                1},
        SimCase{"DigestQop", with([](auto &o) { o.auth = camsim::Auth::Digest; }), {}, "", CAMDRV_KIND_JPEG, 2},
        SimCase{"DigestWithoutQop",
                with([](auto &o) {
                    // Digest without a quality-of-protection offer. The driver must still end up
                    // on scheme 2.
                    o.auth = camsim::Auth::Digest;
                    o.qopAuth = false;
                }),
                {},
                "",
                CAMDRV_KIND_JPEG,
                2},
        SimCase{"DigestMd5SessOpaque",
                with([](auto &o) {
                    // Digest with the session variant and an opaque value that the driver has to
                    // echo back.
                    o.auth = camsim::Auth::Digest;
                    o.md5Sess = true;
                    o.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
                }),
                {},
                "",
                CAMDRV_KIND_JPEG,
                2},
        // every picture request authenticates; used-up nonces come back stale and are renewed
        SimCase{"SinglePictureDigestStale",
                with([](auto &o) {
                    // A nonce is good for two uses, so over six single-picture requests it goes
                    // stale more than once.
                    o.mode = camsim::Mode::SinglePicture;
                    o.auth = camsim::Auth::Digest;
                    o.nonceUses = 2;
                }),
                {{"Special", "TREND=201"}},
                "",
                CAMDRV_KIND_JPEG,
                2},
        SimCase{"SinglePictureDigestStaleWithoutQop",
                with([](auto &o) {
                    o.mode = camsim::Mode::SinglePicture;
                    o.auth = camsim::Auth::Digest;
                    o.qopAuth = false;
                    o.nonceUses = 2;
                }),
                {{"Special", "TREND=201"}},
                "",
                CAMDRV_KIND_JPEG,
                2},
        // a stock server answers so many requests per connection, then closes it: the next
        // request goes out on a new one, without a failed picture
        SimCase{"SinglePictureConnectionLimit",
                with([](auto &o) {
                    // The server closes the connection after two requests. Six frames therefore
                    // cross several reconnects, with no frame allowed to fail.
                    o.mode = camsim::Mode::SinglePicture;
                    o.keepAliveRequests = 2;
                }),
                {{"Special", "TREND=201"}},
                ""},
        SimCase{"SinglePictureConnectionLimitDigest",
                with([](auto &o) {
                    // Combines a three-request connection limit with Digest. Authorization must
                    // carry over, or be redone, on each new connection.
                    o.mode = camsim::Mode::SinglePicture;
                    o.keepAliveRequests = 3;
                    o.auth = camsim::Auth::Digest;
                }),
                {{"Special", "TREND=201"}},
                "",
                CAMDRV_KIND_JPEG,
                2},
        SimCase{"BestPrefersDigest",
                with([](auto &o) { o.auth = camsim::Auth::BasicAndDigest; }),
                {{"Authentication", "best"}},
                "",
                CAMDRV_KIND_JPEG,
                2}),
    [](const testing::TestParamInfo<SimCase> &info) { return std::string(info.param.name); });

// The bool parameter chooses whether each busy answer is followed by a real answer (true) or comes
// alone (false).
class SimulatorBusy : public DriverFolder, public testing::WithParamInterface<bool> {};

TEST_P(SimulatorBusy, ABusyCameraAnswers503BetweenPictures)
{
    camsim::Options o = simOptions();
    o.mode = camsim::Mode::SinglePicture;
    // The simulator turns busy periodically, in single-picture mode.
    o.busyEvery = 3;
    o.busyThenAnswer = GetParam();
    camsim::CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Camera driver(cameraItems(std::to_string(cam.port()), {{"Special", "TREND=201"}}));
    ASSERT_EQ(driver.setup(), 0u);
    ASSERT_EQ(driver.startup(), 0u) << driver.message();
    uint32_t pictures = 0;
    uint32_t busy = 0;
    // Twelve reads in total. Busy results are counted and skipped, and every other frame must be a
    // clean JPEG.
    for (int i = 0; i < 12; ++i) {
        const Frame f = driver.getFrame();
        // A frame ending with 16503 is counted as busy rather than failing the test.
        if (f.result == 16503) {
            ++busy;
            continue;
        }
        ASSERT_EQ(f.result, 0u) << driver.message();
        EXPECT_TRUE(isJpeg(f.payload, ""));
        ++pictures;
    }
    // a 503 that came alone is reported; one with the answer behind it may deliver that answer
    if (!GetParam()) {
        EXPECT_GT(busy, 0u);
    }
    // More than half of the twelve reads must still deliver pictures in either mode.
    EXPECT_GT(pictures, 6u);
    cam.stop();
}

INSTANTIATE_TEST_SUITE_P(Answers, SimulatorBusy, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ThenAnswer" : "Alone");
                         });

// One fault scenario: how many good frames come first, and the results allowed for the read that
// meets the fault.
struct FaultCase {
    const char *name;
    camsim::Options options;
    uint32_t goodFrames;
    std::set<uint32_t> results; // what the next GetFrame may end with
    // Passed to the driver as its frame buffer size. Every row shown keeps the default.
    uint32_t frameBuffer = kDefaultFrameBuffer;
};

class SimulatorFaults : public DriverFolder, public testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatorFaults, EndWithADocumentedResult)
{
    const FaultCase &c = GetParam();
    camsim::CamSim cam(c.options);
    ASSERT_EQ(cam.start(), 0u);
    // Every fault case uses the same override and leaves authorization and framing at their
    // defaults.
    Camera driver(cameraItems(std::to_string(cam.port()), {{"Special", "MAXTOGET=1"}}), c.frameBuffer);
    ASSERT_EQ(driver.setup(), 0u);
    ASSERT_EQ(driver.startup(), 0u) << driver.message();
    // Reads exactly `goodFrames` clean pictures before the fault is expected to show.
    for (uint32_t i = 0; i < c.goodFrames; ++i) {
        const Frame f = driver.getFrame();
        ASSERT_EQ(f.result, 0u) << "frame " << i << ": " << driver.message();
        EXPECT_TRUE(isJpeg(f.payload, ""));
    }
    const Frame bad = driver.getFrame();
    // Membership in a set lets a case accept several outcomes. For example, Stall may end with
    // 10060 or 1101.
    EXPECT_TRUE(c.results.count(bad.result)) << bad.result;
    // For result 111 the driver must also say how much space the picture needed. That must be at
    // least the oversized part's size from the options.
    if (bad.result == 111) {
        ASSERT_TRUE(driver.neededSize().has_value());
        EXPECT_GE(*driver.neededSize(), c.options.oversizeBytes);
    }
    // The shutdown result is not checked here, since the driver has just failed a read.
    driver.shutdown();
    cam.stop();
}

INSTANTIATE_TEST_SUITE_P(Faults, SimulatorFaults,
                         testing::Values(FaultCase{"DropMidPart",
                                                   with([](auto &o) {
                                                       // The connection drops in the middle of a part after
                                                       // two pictures, so two good frames are expected.
                                                       o.fault = camsim::Fault::DropMidPart;
                                                       o.faultAfter = 2;
                                                   }),
                                                   2,
                                                   {1100}},
                                         FaultCase{"Stall",
                                                   with([](auto &o) {
                                                       // After one picture the simulator stops sending, and
                                                       // the next read must end with one of the two listed
                                                       // results.
                                                       o.fault = camsim::Fault::Stall;
                                                       o.faultAfter = 1;
                                                   }),
                                                   1,
                                                   {10060, 1101}},
                                         FaultCase{"Garbage",
                                                   with([](auto &o) {
                                                       // After one picture, 200000 bytes of garbage follow,
                                                       // and the read must end with 88.
                                                       o.fault = camsim::Fault::Garbage;
                                                       o.faultAfter = 1;
                                                       o.garbageBytes = 200000;
                                                   }),
                                                   1,
                                                   {88}},
                                         FaultCase{"GarbageWithoutLengths",
                                                   with([](auto &o) {
                                                       // Same garbage but without lengths. No good frame is
                                                       // required first, and any of three results is
                                                       // accepted.
                                                       o.fault = camsim::Fault::Garbage;
                                                       o.faultAfter = 1;
                                                       o.garbageBytes = 200000;
                                                       o.contentLength = false;
                                                   }),
                                                   0,
                                                   {88, 111, 1100}},
                                         FaultCase{"OversizedPart",
                                                   with([](auto &o) {
                                                       // After one picture comes a part of 1u << 20 bytes
                                                       // (1048576). With the default buffer it must end
                                                       // with 111, and the size check above then applies.
                                                       o.fault = camsim::Fault::OversizedPart;
                                                       o.faultAfter = 1;
                                                       o.oversizeBytes = 1u << 20;
                                                   }),
                                                   1,
                                                   {111}},
                                         FaultCase{"EndlessPartHead",
                                                   with([](auto &o) {
                                                       // After one picture the part head never ends, and
                                                       // the read must end with 88.
                                                       o.fault = camsim::Fault::EndlessHead;
                                                       o.faultAfter = 1;
                                                   }),
                                                   1,
                                                   {88}}),
                         [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

} // namespace
