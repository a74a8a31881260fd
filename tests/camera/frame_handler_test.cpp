// The frame handler against ring buffers filled the way the camera thread fills them: real
// JPEG and MPEG-4 frames, an offscreen sink, a recording main queue for the log lines.
#include "camera/frame_handler.h"

#include "../media/test_mpeg4.h"
#include "../media/test_pictures.h"
#include "config/templates.h"
#include "fixture_support.h"
#include "media/jpeg_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using camera::CameraRecord;
using camera::CameraRecords;
using camera::FrameHandler;
using camera_test::RecordingQueue;

// The camera window used for every record, sink and handler call here; only CallsThatShowNothing
// asks about other windows.
constexpr uint32_t kCamWin = 5;
// Each ring buffer's slice of m_block, and the frameBufferSize the record reports; 1 << 20 is
// 1,048,576 bytes.
constexpr uint32_t kBufferSize = 1 << 20;
// 2026-12-12 18:30:15 UTC in 100-ns units since 1601.
constexpr uint64_t kFrameTime = (1797100215ULL + 11644473600ULL) * 10000000ULL;

// Fields put() copies into the driver's frame header. All are zero by default except the capture
// time, so a default frame is not predicted and has no suggested view, offset or skip.
struct FrameShape {
    uint8_t notDecodeStart = 0;
    uint8_t predicted = 0;
    uint16_t viewWidth = 0, viewHeight = 0;
    // Defaults to kFrameTime, so tests that compare the time text or a snapshot's time get that
    // stamp unless they change it.
    uint64_t captureTime = kFrameTime;
    // Minutes added to the UTC capture time for the time text: 60 moves it an hour later, -300
    // five hours earlier.
    int16_t utcOffset = 0;
    uint8_t skip = 0; // payload skip with a valid marker
};

// A camera record in the middle of a run, with a ring the test fills as the camera thread does.
class FrameHandlerTest : public testing::Test {
protected:
    // Builds the record as a running camera has it: names for the log lines, the template that the
    // view rectangle and Special items come from, then prepareRun(), then the kind, buffer size
    // and streaming status. ANewRunStartsOverWithFreshSizes also sets the status again after its
    // own prepareRun().
    void SetUp() override
    {
        m_record = m_records->record(kCamWin);
        m_record->groupName = "Yard";
        m_record->cameraName = "Gate";
        // Points at the fixture's m_template, so items that setSpecial() adds after SetUp are read
        // on the next frame.
        m_record->templateRecord = &m_template;
        m_record->prepareRun();
        m_record->driver.streamKind = CAMDRV_KIND_JPEG;
        m_record->frameBufferSize = kBufferSize;
        m_record->status = camera::kStatusStream;
        m_record->firstFrame = 1;
        // One zeroed block holds all kRingSize buffers back to back. Buffer i starts at i *
        // kBufferSize, and its two locks are prepared before any put() or handleFrame() touches
        // it.
        m_block.assign(static_cast<size_t>(kBufferSize) * camera::kRingSize, 0);
        for (uint32_t i = 0; i < camera::kRingSize; ++i) {
            m_record->ring[i].frame = m_block.data() + static_cast<size_t>(i) * kBufferSize;
            m_record->ring[i].fillLock.prepare();
            m_record->ring[i].dispatchLock.prepare();
        }
        m_handler.attachSink(kCamWin, &m_sink);
    }

    // m_sink is declared after m_handler, so it is destroyed first; detaching here keeps the
    // handler from holding its address.
    void TearDown() override { m_handler.attachSink(kCamWin, nullptr); }

    // The camera thread's side: take the next buffer's semaphore, write the frame, mark it ready.
    uint32_t put(const std::vector<uint8_t> &payload, const FrameShape &shape = {})
    {
        // Buffers are filled in ring order and wrap after kRingSize, as the handler's displayIndex
        // does. Tests that simulate a new run rewind m_next by hand.
        const uint32_t index = m_next;
        m_next = (m_next + 1) % camera::kRingSize;
        camera::RingBuffer &b = m_record->ring[index];
        // pending is raised before the semaphore is taken; the JPEG test checks that the handler
        // brings it back to 0 after showing.
        b.pending.fetch_add(1);
        // A zero from wait(0) means the semaphore was free at once. A nonzero result means the
        // handler never gave back this buffer after the frame that last used it, and the loops of
        // four frames rely on this to catch that.
        EXPECT_EQ(b.semaphore.wait(0), 0u) << "buffer " << index << " was not given back";
        // The buffer is written only while the camera-thread owner holds fillLock, and the lock is
        // released only after state and sequence are set.
        b.fillLock.acquire(platform::kOwnerCameraThread);
        CamdrvFrameHeader h{};
        // The length counts the skipped bytes too: a 7-byte skip before a 100-byte JPEG gives 107.
        h.payloadLength = static_cast<uint32_t>(payload.size() + shape.skip);
        h.notDecodeStart = shape.notDecodeStart;
        h.predicted = shape.predicted;
        h.captureTime = shape.captureTime;
        h.viewWidth = shape.viewWidth;
        h.viewHeight = shape.viewHeight;
        h.utcOffsetMinutes = shape.utcOffset;
        // The markers and payloadSkip are set only when there is a skip, so frames without one
        // keep zeros there.
        if (shape.skip) {
            h.skipMarkerBase = 0x11;
            h.skipMarker = 0x91;
            h.payloadSkip = shape.skip;
        }
        std::memcpy(b.frame, &h, sizeof h);
        // Filler fills the skipped span; the snapshot test shows that none of it reaches the
        // taker's JPEG.
        std::memset(b.frame + CAMDRV_FRAME_HEADER_SIZE, 0xAB, shape.skip);
        std::memcpy(b.frame + CAMDRV_FRAME_HEADER_SIZE + shape.skip, payload.data(), payload.size());
        b.state = camera::kBufferReady;
        // Sequences start at 1. The first put() after SetUp gives 1 and the fourth gives 4, which
        // is the lastShownSequence the JPEG test expects.
        b.sequence = m_record->frameSequence.fetch_add(1) + 1;
        b.fillLock.release();
        return index;
    }

    // Fills one buffer and has the handler take it at once; returns the handler's result, 0 when
    // the frame was handled.
    uint32_t show(const std::vector<uint8_t> &payload, const FrameShape &shape = {})
    {
        put(payload, shape);
        return m_handler.handleFrame(kCamWin);
    }

    void setSpecial(const std::string &value) { m_template.items.push_back(config::TemplateItem{"Special", value}); }

    std::vector<std::string> logLines() { return m_queue.takeLogLines(); }

    RecordingQueue m_queue;
    std::unique_ptr<CameraRecords> m_records = std::make_unique<CameraRecords>();
    FrameHandler m_handler{*m_records};
    media::OffscreenSink m_sink;
    config::TemplateRecord m_template;
    CameraRecord *m_record = nullptr;
    std::vector<uint8_t> m_block;
    uint32_t m_next = 0;
};

// If readLatest never runs the callback, the pair stays {0, 0}.
std::pair<int, int> latestSize(const media::OffscreenSink &sink)
{
    std::pair<int, int> size;
    sink.readLatest([&](const media::Surface &s) { size = {s.width(), s.height()}; });
    return size;
}

uint32_t latestPixel(const media::OffscreenSink &sink, int x, int y)
{
    uint32_t pixel = 0;
    // The top byte is masked off, so comparisons see only the three colour bytes.
    sink.readLatest([&](const media::Surface &s) { pixel = s.pixel(x, y) & 0xFFFFFF; });
    return pixel;
}

// ---- JPEG --------------------------------------------------------------------------------

struct ScaleCase {
    int wantWidth, wantHeight;
    // Expected size: the 320 x 240 picture scaled by 1, 1/2, 1/4 or 1/8, at the smallest step that
    // still covers the wanted size, kept between 1/8 and full size.
    int width, height; // what the sink gets for a 320 x 240 picture
};

class JpegScaleTest : public FrameHandlerTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(JpegScaleTest, DecodesAtTheLargestScaleThatCoversTheSink)
{
    const ScaleCase &c = GetParam();
    m_sink.setWantedSize(c.wantWidth, c.wantHeight);
    const auto jpeg = media_test::makeJpeg(320, 240);
    // Four puts pass the ring's start at least once, so each buffer must have been given back for
    // put()'s semaphore check to pass.
    for (int frame = 0; frame < 4; ++frame) { // more frames than ring buffers
        const uint32_t index = put(jpeg);
        ASSERT_EQ(m_handler.handleFrame(kCamWin), 0u) << "frame " << frame;
        const camera::RingBuffer &b = m_record->ring[index];
        // After a frame is handled its buffer is marked shown, its semaphore count is back to 1,
        // pending is back to 0, and displayIndex points at the next buffer.
        EXPECT_EQ(b.state.load(), camera::kBufferShown);
        EXPECT_EQ(b.semaphore.count(), 1u);
        EXPECT_EQ(b.pending.load(), 0);
        EXPECT_EQ(m_record->displayIndex.load(), (index + 1) % camera::kRingSize);
    }
    EXPECT_EQ(m_sink.presentedCount(), 4u);
    EXPECT_EQ(latestSize(m_sink), std::make_pair(c.width, c.height));
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 1, 1), 0xFF0000));
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, c.width - 2, c.height - 2), 0xFFFFFF));
    // Both are still 1 after four frames, so they mark that a picture was decoded rather than
    // count frames.
    EXPECT_EQ(m_record->displayState.load(), 1);
    EXPECT_EQ(m_record->decoded.load(), 1u);
    const auto state = m_handler.state(kCamWin);
    // firstWidth and currentHeight keep the picture's own size, whatever scale the sink asked for.
    EXPECT_EQ(state.firstWidth, 320);
    EXPECT_EQ(state.currentHeight, 240);
    EXPECT_EQ(state.decoderErrors, 0u);
    EXPECT_EQ(state.lastShownSequence, 4u);
}

// For 100 x 70, the 1/4 step gives 80 x 60, which is too small, so the 1/2 step gives 160 x 120.
// For 30 x 20, even 1/8 gives 40 x 30, which is as small as it goes.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegScaleTest,
                         testing::Values(ScaleCase{0, 0, 320, 240},       // unknown: full size
                                         ScaleCase{80, 60, 80, 60},       // exactly 1/4
                                         ScaleCase{100, 70, 160, 120},    // 1/2 covers, 1/4 does not
                                         ScaleCase{30, 20, 40, 30},       // never below 1/8
                                         ScaleCase{640, 480, 320, 240})); // never above the picture

TEST_F(FrameHandlerTest, PayloadSkipIsHonouredAndTheTimeTextFollowsTheSecond)
{
    // Records each time-text change the handler reports, as the window number, a space and the
    // text.
    struct Hooks final : camera::FrameHandlerHooks {
        void timeTextChanged(uint32_t camWin, const std::string &text) override
        {
            texts.push_back(std::to_string(camWin) + " " + text);
        }
        std::vector<std::string> texts;
    } hooks;
    m_handler.setHooks(&hooks);
    const auto jpeg = media_test::makeJpeg(64, 48);
    FrameShape shape;
    shape.skip = 7;
    shape.utcOffset = 60;
    EXPECT_EQ(show(jpeg, shape), 0u);
    // 5,000,000 units of 100 ns is half a second. The hook is called only when the text changes,
    // so three frames give two texts.
    shape.captureTime += 5000000; // the same second
    EXPECT_EQ(show(jpeg, shape), 0u);
    shape.captureTime += 5000000; // the next one
    EXPECT_EQ(show(jpeg, shape), 0u);
    m_handler.setHooks(nullptr);
    EXPECT_EQ(m_sink.presentedCount(), 3u);
    // The 60-minute offset puts the hour one later than captureTimeText gives for kFrameTime with
    // offset 0.
    EXPECT_EQ(hooks.texts, (std::vector<std::string>{"5 20261212 19:30:15", "5 20261212 19:30:16"}));
    EXPECT_EQ(m_handler.state(kCamWin).timeText, "20261212 19:30:16");
}

TEST(CaptureTimeTextTest, ConvertsWithTheCameraOffsetOrFallsBack)
{
    // A negative offset subtracts: -300 minutes moves the text five hours back.
    EXPECT_EQ(camera::captureTimeText(kFrameTime, 0), "20261212 18:30:15");
    EXPECT_EQ(camera::captureTimeText(kFrameTime, -300), "20261212 13:30:15");
    // Both 0 and all ones fall back to the same fixed text instead of a converted time.
    EXPECT_EQ(camera::captureTimeText(0, 0), "19991231 23:59:59");
    EXPECT_EQ(camera::captureTimeText(~0ULL, 0), "19991231 23:59:59");
}

TEST(TimeStripTest, TopRightNeverLeftOf24)
{
    // With the flag false the strip is 90 wide against the right edge: 640 - 90 = 550. With the
    // flag true, x is 460, which is 180 from the edge. For a width of 100, 100 - 90 = 10 is under
    // 24, so x is held at 24.
    auto r = camera::timeStripRect(640, false);
    EXPECT_EQ(r.x, 550);
    EXPECT_EQ(r.width, 90);
    EXPECT_EQ(r.height, 24);
    EXPECT_EQ(camera::timeStripRect(640, true).x, 460);
    EXPECT_EQ(camera::timeStripRect(100, false).x, 24);
}

// ---- view rectangle ----------------------------------------------------------------------

struct ViewCase {
    // why names the case in the failure message, special is the template text, and the suggested
    // size plays the header's view. expected is compared with what viewRectFor gives for a 1280 x
    // 960 picture.
    const char *why;
    const char *special;
    int suggestedWidth, suggestedHeight;
    camera::ViewRect expected;
};

class ViewRectTest : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewRectTest, FollowsTheTemplate)
{
    const ViewCase &c = GetParam();
    // A default ViewRect stands for the whole picture.
    EXPECT_EQ(camera::viewRectFor(c.special, c.suggestedWidth, c.suggestedHeight, 1280, 960), c.expected) << c.why;
}

// VIEWSZ and VIEWAT are read in any letter case, with spaces allowed around the x and the comma. A
// view that is too small falls back to the header's view or to none. A view that leaves the
// picture (700 + 640 = 1340 > 1280), or a header view taller than it (961 > 960), gives the whole
// picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewRectTest,
    testing::Values(ViewCase{"nothing asked: whole picture", "", 0, 0, {}},
                    ViewCase{"top-left quarter", "TREND=1 VIEWSZ=640x480 VIEWAT=0,0", 0, 0, {0, 0, 640, 480}},
                    ViewCase{"spaces and a capital X", "viewsz=640 X 480 viewat=10 , 20", 0, 0, {10, 20, 640, 480}},
                    ViewCase{"too small: ignored", "VIEWSZ=100x100", 0, 0, {}},
                    ViewCase{"too small keeps the header's view", "VIEWSZ=100x100", 320, 240, {0, 0, 320, 240}},
                    ViewCase{"leaves the picture", "VIEWSZ=640x480 VIEWAT=700,0", 0, 0, {}},
                    ViewCase{"header's view alone", "", 1280, 960, {0, 0, 1280, 960}},
                    ViewCase{"header's view too tall", "", 640, 961, {}}));

TEST_F(FrameHandlerTest, ViewRectangleCropsThePicture)
{
    setSpecial("VIEWSZ=640x480 VIEWAT=0,0");
    const auto jpeg = media_test::makeJpeg(1280, 960);
    ASSERT_EQ(show(jpeg), 0u);
    // The view from the Special item is the one kept in the handler state, and a sink that asks
    // for no size gets it at its full 640 x 480.
    EXPECT_EQ(m_handler.state(kCamWin).view, (camera::ViewRect{0, 0, 640, 480}));
    EXPECT_EQ(latestSize(m_sink), std::make_pair(640, 480));
    // The top-left quarter of the pattern is all red.
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 2, 2), 0xFF0000));
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 630, 470), 0xFF0000));

    // A small sink: the picture is decoded scaled, and the view still covers the sink.
    m_sink.setWantedSize(160, 120);
    // The sink still gets exactly 160 x 120, and a point near its far corner still lies in the red
    // quarter, so the crop follows the scaled picture.
    ASSERT_EQ(show(jpeg), 0u);
    EXPECT_EQ(latestSize(m_sink), std::make_pair(160, 120));
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 150, 110), 0xFF0000));
}

// ---- errors and the restart watch --------------------------------------------------------

TEST_F(FrameHandlerTest, ThirteenDecoderErrorsRestartWithAutoRestartOnly)
{
    const auto good = media_test::makeJpeg(320, 240);
    auto broken = good;
    // A third of the bytes keeps the header but cuts the data, so every such frame fails to
    // decode.
    broken.resize(broken.size() / 3); // ends in the middle of the scan
    // Each pass starts with a good frame, so the error count begins at 0, and it clears any
    // restartRequest left by the previous pass.
    for (bool autoRestart : {true, false}) {
        SCOPED_TRACE(autoRestart);
        m_record->autoRestart = autoRestart ? 1 : 0;
        m_record->restartRequest = 0;
        ASSERT_EQ(show(good), 0u);
        // Twelve failures in a row request nothing and log nothing; the thirteenth is the first to
        // act.
        for (int i = 1; i <= 12; ++i)
            EXPECT_NE(show(broken), 0u);
        EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 12u);
        EXPECT_EQ(m_record->restartRequest.load(), 0u);
        EXPECT_TRUE(logLines().empty());
        EXPECT_NE(show(broken), 0u);
        EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 13u);
        // lastResult holds the nonzero result of the failed decode.
        EXPECT_NE(m_record->lastResult.load(), 0u);
        const auto lines = logLines();
        if (autoRestart) {
            EXPECT_EQ(m_record->restartRequest.load(), 1u);
            EXPECT_EQ(lines, (std::vector<std::string>{
                                 "<Yard><Gate>: video decoder had 13 consecutive errors: cw#= 5 closing/restarting"}));
        } else {
            EXPECT_EQ(m_record->restartRequest.load(), 0u);
            EXPECT_TRUE(lines.empty());
        }
        // Every broken frame was given back; a good one clears the count.
        EXPECT_EQ(show(good), 0u);
        EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
        // Drains the queue so the next pass starts with no lines.
        logLines();
    }
}

TEST_F(FrameHandlerTest, SizeChangeMidStreamAsksForARestartOnce)
{
    m_record->autoRestart = 0; // a size change restarts even without auto-restart
    ASSERT_EQ(show(media_test::makeJpeg(320, 240)), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    // Both frames of the new size are still shown with result 0. They give a single request and a
    // single log line, so the mismatch is reported once.
    EXPECT_EQ(show(media_test::makeJpeg(640, 480)), 0u);
    EXPECT_EQ(show(media_test::makeJpeg(640, 480)), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 1u);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"<Yard><Gate>: video frame size mismatch: was: 320x240  now: "
                                                    "640x480  cw#= 5 closing/restarting"}));
}

TEST_F(FrameHandlerTest, NoWatchWhileTheConfigurationViewIsShown)
{
    // While the configuration view is on, a size change is neither logged nor turned into a
    // request. The view is switched off again at the end.
    m_handler.setConfigView(kCamWin, true);
    ASSERT_EQ(show(media_test::makeJpeg(320, 240)), 0u);
    EXPECT_EQ(show(media_test::makeJpeg(640, 480)), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    m_handler.setConfigView(kCamWin, false);
}

TEST_F(FrameHandlerTest, AKindNotDecodedIsRefusedAndTheBufferStillGoesBack)
{
    m_record->driver.streamKind = 3; // the loader never lets it through; the handler still copes
    const std::vector<uint8_t> unit{0, 0, 0, 1, 0x67, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(show(unit), 120u);
    EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
    EXPECT_EQ(m_sink.presentedCount(), 0u);
    for (const camera::RingBuffer &b : m_record->ring)
        EXPECT_EQ(b.semaphore.count(), 1u);
}

TEST_F(FrameHandlerTest, CallsThatShowNothing)
{
    // Window 0 and one past kCameraCount are outside the windows the handler serves.
    EXPECT_EQ(m_handler.handleFrame(0), camera::kNoCameraWindow);
    EXPECT_EQ(m_handler.handleFrame(camera::kCameraCount + 1), camera::kNoCameraWindow);
    // Nothing ready: the last shown sequence starts over.
    ASSERT_EQ(show(media_test::makeJpeg(64, 48)), 0u);
    EXPECT_EQ(m_handler.state(kCamWin).lastShownSequence, 1u);
    // The buffer just shown is no longer ready, so the call finds nothing and resets
    // lastShownSequence to 0.
    EXPECT_EQ(m_handler.handleFrame(kCamWin), camera::kNothingToShow);
    EXPECT_EQ(m_handler.state(kCamWin).lastShownSequence, 0u);
    // Not streaming: the ready buffer stays as it is.
    const uint32_t index = put(media_test::makeJpeg(64, 48));
    // The handler answers 87 for a status other than streaming and does not touch the buffer: it
    // stays ready and its semaphore stays taken (count 0).
    m_record->status = camera::kStatusStopping;
    EXPECT_EQ(m_handler.handleFrame(kCamWin), 87u);
    EXPECT_EQ(m_record->ring[index].state.load(), camera::kBufferReady);
    EXPECT_EQ(m_record->ring[index].semaphore.count(), 0u);
}

TEST_F(FrameHandlerTest, AStaleSequenceIsNotShownTwice)
{
    const uint32_t index = put(media_test::makeJpeg(64, 48));
    ASSERT_EQ(m_handler.handleFrame(kCamWin), 0u);
    // A second caller that read the same display index before the first advanced it.
    m_record->displayIndex = index;
    m_record->ring[index].state = camera::kBufferReady;
    EXPECT_EQ(m_handler.handleFrame(kCamWin), camera::kNothingToShow);
    EXPECT_EQ(m_record->ring[index].semaphore.count(), 1u);
    EXPECT_EQ(m_sink.presentedCount(), 1u);
}

// A sink that faults while the picture is drawn.
class ThrowingSink final : public media::VideoSink {
public:
    // Asks for no size, so the handler decodes at full size before drawSurface is reached.
    void wantedSize(int *w, int *h) const override { *w = *h = 0; }
    // Every draw throws, so each frame ends in the handler's fault path with result 0xE06D7363.
    media::Surface &drawSurface() override { throw std::runtime_error("no surface"); }
    void present() override {}
};

TEST_F(FrameHandlerTest, FaultsAreLoggedFiveTimesPerCameraAndTheRingGoesOn)
{
    ThrowingSink sink;
    m_handler.attachSink(kCamWin, &sink);
    const auto jpeg = media_test::makeJpeg(64, 48);
    // Seven frames against five reports: logging stops after the fifth, while faultReports counts
    // all seven and every buffer still goes back.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(show(jpeg), 0xE06D7363u);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    // The result appears both as a signed decimal and in hex, followed by the report number and
    // the limit.
    EXPECT_EQ(lines[0], "<Yard><Gate>: decode/display thread exception (rc= -529697949 (0xE06D7363)) cw#= 5 "
                        "(report 1 of 5 max)");
    EXPECT_NE(lines[4].find("(report 5 of 5 max)"), std::string::npos);
    EXPECT_EQ(m_handler.state(kCamWin).faultReports, 7u);
    for (const camera::RingBuffer &b : m_record->ring)
        EXPECT_EQ(b.semaphore.count(), 1u);
    // The camera decodes again once the sink behaves.
    m_handler.attachSink(kCamWin, &m_sink);
    // Only this frame reaches m_sink, so its presented count is 1.
    EXPECT_EQ(show(jpeg), 0u);
    EXPECT_EQ(m_sink.presentedCount(), 1u);
}

TEST_F(FrameHandlerTest, ANewRunStartsOverWithFreshSizes)
{
    ASSERT_EQ(show(media_test::makeJpeg(320, 240)), 0u);
    // The camera restarts (the start side resets the run; the camera thread counts a reset).
    m_record->prepareRun();
    m_record->status = camera::kStatusStream;
    m_record->decoderResets.fetch_add(1);
    // Buffers left shown by the last run are set idle and m_next is rewound, because a new run
    // fills from buffer 0.
    for (camera::RingBuffer &b : m_record->ring)
        b.state = camera::kBufferIdle;
    m_next = 0;
    ASSERT_EQ(show(media_test::makeJpeg(640, 480)), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    // The new run takes 640 as its first width, so the larger picture counts as no size change and
    // requests no restart.
    EXPECT_EQ(m_handler.state(kCamWin).firstWidth, 640);
    EXPECT_EQ(m_sink.presentedCount(), 2u);
}

// ---- MPEG-4 ------------------------------------------------------------------------------

TEST_F(FrameHandlerTest, Mpeg4WaitsForAStartFrameThenDecodes)
{
    // Silences libavcodec's own log output.
    av_log_set_level(AV_LOG_QUIET);
    const auto units = media_test::encodeMpeg4Frames(320, 240, 4);
    ASSERT_GE(units.size(), 4u);
    ASSERT_TRUE(units[0].key);
    m_record->driver.streamKind = CAMDRV_KIND_MPEG4;

    // A predicted frame first: skipped, the decoder is not set up.
    FrameShape predicted;
    predicted.predicted = 1;
    // A predicted frame before any start frame gets result 0 but is not decoded: nothing is
    // presented, no error is counted, and the handler keeps waiting.
    EXPECT_EQ(show(units[1].data, predicted), 0u);
    EXPECT_EQ(m_record->displayState.load(), 0);
    EXPECT_EQ(m_sink.presentedCount(), 0u);
    EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
    EXPECT_TRUE(m_handler.state(kCamWin).waitingForStart);

    // units[0] is the key frame. Sent without the predicted flag, it ends the wait and sets
    // displayState.
    EXPECT_EQ(show(units[0].data), 0u);
    EXPECT_EQ(m_record->displayState.load(), 1);
    EXPECT_FALSE(m_handler.state(kCamWin).waitingForStart);
    // presentedCount ends equal to units.size(): the first predicted frame was skipped, and
    // units[1] is shown later in its place.
    for (size_t i = 1; i < units.size(); ++i)
        EXPECT_EQ(show(units[i].data, predicted), 0u) << i;
    EXPECT_EQ(m_record->decoded.load(), 1u);
    EXPECT_EQ(m_sink.presentedCount(), units.size());
    EXPECT_EQ(latestSize(m_sink), std::make_pair(320, 240));
    // The encoded frames are red on the left and blue on the right; the tolerance of 40 allows for
    // the lossy codec.
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 10, 120), 0xFF0000, 40));
    EXPECT_TRUE(media_test::near(latestPixel(m_sink, 300, 120), 0x0000FF, 40));
    EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
    m_handler.releaseCamera(kCamWin);
}

// ---- snapshots -------------------------------------------------------------------------

// Takes what the frame handler hands over while one snapshot is pending.
struct SnapshotRecorder final : camera::SnapshotTaker {
    // wanted is the request flag the test raises. Each take clears it, so one request yields one
    // snapshot.
    bool wanted = false;
    std::vector<uint8_t> jpeg;
    int width = 0, height = 0, jpegWidth = 0, jpegHeight = 0;
    uint32_t bitmapPixel = 0;
    uint64_t frameTime = 0;
    int32_t offset = 0;
    int taken = 0;
    // A snapshot is pending only for kCamWin, and only while wanted is set.
    bool pending(uint32_t camWin) override { return wanted && camWin == kCamWin; }
    // JPEG cameras hand over the bytes with the picture's size, capture time and offset.
    void takeJpeg(uint32_t, uint64_t time, int32_t utcOffset, const uint8_t *data, size_t length, int w, int h) override
    {
        jpeg.assign(data, data + length);
        jpegWidth = w, jpegHeight = h, frameTime = time, offset = utcOffset;
        wanted = false;
        ++taken;
    }
    // Decoded cameras hand over the picture, which is sampled at (10, 120) in its red left part.
    void takeBitmap(uint32_t, uint64_t time, int32_t utcOffset, const media::Surface &picture) override
    {
        width = picture.width(), height = picture.height(), frameTime = time, offset = utcOffset;
        bitmapPixel = picture.pixel(10, 120);
        wanted = false;
        ++taken;
    }
};

TEST_F(FrameHandlerTest, PendingSnapshotGetsTheJpegAsItCameWholeEvenWhenCropped)
{
    SnapshotRecorder taker;
    m_handler.setSnapshotTaker(&taker);
    m_sink.setWantedSize(160, 120);
    // The view crops the picture and the 160 x 120 sink shrinks it, yet the taker must get the 640
    // x 480 frame whole.
    setSpecial("VIEWSZ=320x240 VIEWAT=16,16");
    const std::vector<uint8_t> jpeg = media_test::makeJpeg(640, 480);
    EXPECT_EQ(show(jpeg), 0u);
    EXPECT_EQ(taker.taken, 0) << "nothing was pending";
    taker.wanted = true;
    FrameShape shape;
    shape.utcOffset = -300;
    shape.skip = 7;
    EXPECT_EQ(show(jpeg, shape), 0u);
    ASSERT_EQ(taker.taken, 1);
    EXPECT_EQ(taker.jpeg, jpeg) << "the payload after the driver's skip, byte for byte";
    EXPECT_EQ(std::make_pair(taker.jpegWidth, taker.jpegHeight), std::make_pair(640, 480));
    // frameTime is the header's captureTime, which is kFrameTime by default in FrameShape.
    EXPECT_EQ(taker.frameTime, kFrameTime);
    EXPECT_EQ(taker.offset, -300);
    EXPECT_EQ(show(jpeg), 0u);
    EXPECT_EQ(taker.taken, 1) << "one snapshot per request";
    m_handler.setSnapshotTaker(nullptr);
}

TEST_F(FrameHandlerTest, PendingSnapshotOfAVideoCameraIsTheDecodedPictureAtFullSize)
{
    av_log_set_level(AV_LOG_QUIET);
    const auto units = media_test::encodeMpeg4Frames(320, 240, 3);
    ASSERT_GE(units.size(), 3u);
    m_record->driver.streamKind = CAMDRV_KIND_MPEG4;
    m_sink.setWantedSize(80, 60); // a Tiny CamWin
    SnapshotRecorder taker;
    m_handler.setSnapshotTaker(&taker);
    FrameShape predicted;
    predicted.predicted = 1;
    // Shown at the 80 x 60 the sink asks for.
    EXPECT_EQ(show(units[0].data), 0u);
    EXPECT_EQ(latestSize(m_sink), std::make_pair(80, 60));
    taker.wanted = true;
    // The snapshot of a predicted frame is taken from the decoded 320 x 240 picture, not from the
    // 80 x 60 shown.
    EXPECT_EQ(show(units[1].data, predicted), 0u);
    ASSERT_EQ(taker.taken, 1);
    EXPECT_EQ(std::make_pair(taker.width, taker.height), std::make_pair(320, 240));
    EXPECT_TRUE(media_test::near(taker.bitmapPixel & 0xFFFFFF, 0xFF0000, 40));
    EXPECT_EQ(show(units[2].data, predicted), 0u);
    EXPECT_EQ(latestSize(m_sink), std::make_pair(80, 60)) << "the next picture is back at the CamWin's size";
    EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
    m_handler.setSnapshotTaker(nullptr);
    m_handler.releaseCamera(kCamWin);
}

} // namespace
