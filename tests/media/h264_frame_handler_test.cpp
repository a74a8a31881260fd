// Kind 5 through the frame handler: H.264 and H.265 access units in ring buffers filled the way
// the camera thread fills them, decoded into an offscreen sink; the key-frame wait, the restart
// rules, and the switch between a camera's main stream and its sub-stream.
#include "camera/camera_control.h"
#include "camera/frame_handler.h"
#include "config/templates.h"
#include "tests/media/h264_test_stream.h"
#include "tests/media/test_pictures.h"
#include "tests/support/recording_queue.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <memory>
#include <vector>

namespace {

using media_test::VideoUnit;

// The camera window number used for the record, the handler and the sink; it is also the "cw#= 7"
// in the expected log lines.
constexpr uint32_t kCamWin = 7;
// Each ring buffer holds the frame header and then the whole access unit, so every test unit plus
// CAMDRV_FRAME_HEADER_SIZE must fit in this 1 MiB.
constexpr uint32_t kBufferSize = 1 << 20;

// Sets up one camera record as a streaming H.264 camera whose ring buffers all point into one
// block owned by the fixture, with the handler drawing into an offscreen sink; show plays the
// camera thread for one unit and then runs the handler on the same thread.
class VideoFrameHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_QUIET);
        // The record belongs to m_records; the group and camera names make the "<Street><Gate>"
        // prefix of the log lines the tests expect.
        m_record = m_records->record(kCamWin);
        m_record->groupName = "Street";
        m_record->cameraName = "Gate";
        m_record->templateRecord = &m_template;
        m_record->prepareRun();
        m_record->driver.streamKind = CAMDRV_KIND_H264;
        m_record->driver.pictureFormat = camera::kFormatH264;
        m_record->frameBufferSize = kBufferSize;
        m_record->status = camera::kStatusStream;
        m_record->firstFrame = 1;
        // One zeroed block of kRingSize buffers; each ring entry's frame only points into it at i
        // * kBufferSize.
        m_block.assign(static_cast<size_t>(kBufferSize) * camera::kRingSize, 0);
        for (uint32_t i = 0; i < camera::kRingSize; ++i) {
            m_record->ring[i].frame = m_block.data() + static_cast<size_t>(i) * kBufferSize;
            m_record->ring[i].fillLock.prepare();
            m_record->ring[i].dispatchLock.prepare();
        }
        // From here the handler presents decoded pictures for this window into m_sink.
        m_handler.attachSink(kCamWin, &m_sink);
    }

    void TearDown() override
    {
        // The sink is detached before the camera is released, so the handler keeps no pointer to
        // the fixture's sink afterwards.
        m_handler.attachSink(kCamWin, nullptr);
        m_handler.releaseCamera(kCamWin);
    }

    // The camera thread's side, then the display side. The driver marks key units with header
    // bytes 8 and 9 both 0, others with both 1, and names the stream in byte 28.
    uint32_t show(const VideoUnit &unit, uint8_t stream = 0)
    {
        // Buffers are used round-robin. pending is raised and the semaphore taken with a zero
        // wait, which must succeed: the handler must have given the buffer back the last time, as
        // the tests check at their end through semaphore.count() == 1.
        camera::RingBuffer &b = m_record->ring[m_next];
        m_next = (m_next + 1) % camera::kRingSize;
        b.pending.fetch_add(1);
        EXPECT_EQ(b.semaphore.wait(0), 0u);
        // Header and payload are written under the fill lock as the camera thread; state and
        // sequence are set last, just before the release. The first buffer gets sequence 1, since
        // fetch_add returns the old value.
        b.fillLock.acquire(platform::kOwnerCameraThread);
        CamdrvFrameHeader h{};
        h.payloadLength = static_cast<uint32_t>(unit.data.size());
        h.notDecodeStart = unit.key ? 0 : 1;
        h.predicted = unit.key ? 0 : 1;
        h.kind = CAMDRV_KIND_H264;
        std::memcpy(b.frame, &h, sizeof h);
        // Written after the header copy, so this byte overrides whatever the header struct put at
        // kFrameStreamByte.
        b.frame[camera::kFrameStreamByte] = stream;
        std::memcpy(b.frame + CAMDRV_FRAME_HEADER_SIZE, unit.data.data(), unit.data.size());
        b.state = camera::kBufferReady;
        b.sequence = m_record->frameSequence.fetch_add(1) + 1;
        b.fillLock.release();
        // The handler runs synchronously here, so its result is the result of show.
        return m_handler.handleFrame(kCamWin);
    }

    // Size of the most recently presented surface; stays {0, 0} if readLatest does not call back.
    std::pair<int, int> latestSize()
    {
        std::pair<int, int> size;
        m_sink.readLatest([&](const media::Surface &s) { size = {s.width(), s.height()}; });
        return size;
    }

    testing_support::RecordingQueue m_queue;
    // m_records must be declared before m_handler, which takes a reference to it in its
    // initializer.
    std::unique_ptr<camera::CameraRecords> m_records = std::make_unique<camera::CameraRecords>();
    camera::FrameHandler m_handler{*m_records};
    // The sink's size is the wanted size, so 320x240 pictures are expected at 160x120.
    media::OffscreenSink m_sink{160, 120};
    config::TemplateRecord m_template;
    camera::CameraRecord *m_record = nullptr;
    std::vector<uint8_t> m_block;
    uint32_t m_next = 0;
};

// One codec row: the encoder makes the stream, and pictureFormat is what the driver reports for
// it.
struct CodecRow {
    const char *name;
    const char *encoder;
    uint32_t pictureFormat;
};

class VideoCodecTest : public VideoFrameHandlerTest, public testing::WithParamInterface<CodecRow> {};

TEST_P(VideoCodecTest, WaitsForAKeyFrameThenShowsPicturesAtTheSinkSize)
{
    m_record->driver.pictureFormat = GetParam().pictureFormat;
    // Eight units with a key unit every four: units 0 and 4 are key, the rest predicted.
    const auto units = media_test::encodeVideo(GetParam().encoder, 320, 240, 8, 4);
    ASSERT_EQ(units.size(), 8u) << "no " << GetParam().encoder;

    // Joining a stream between key frames: predicted units are skipped, no error, nothing shown.
    EXPECT_EQ(show(units[1]), 0u);
    EXPECT_EQ(show(units[2]), 0u);
    EXPECT_TRUE(m_handler.state(kCamWin).waitingForStart);
    EXPECT_EQ(m_record->displayState.load(), camera::kDisplayStateUnknown);
    EXPECT_EQ(m_handler.state(kCamWin).decoderErrors, 0u);
    EXPECT_EQ(m_sink.presentedCount(), 0u);

    // Unit 3 is never sent and unit 4 is the second key unit, so decoding starts there and units 4
    // to 7 give the four presented pictures.
    for (size_t i = 4; i < units.size(); ++i)
        EXPECT_EQ(show(units[i]), 0u) << i;
    EXPECT_EQ(m_record->displayState.load(), camera::kDisplayStateShowing);
    EXPECT_EQ(m_record->decoded.load(), 1u);
    EXPECT_EQ(m_sink.presentedCount(), 4u);
    EXPECT_EQ(latestSize(), std::make_pair(160, 120));
    uint32_t left = 0, right = 0;
    m_sink.readLatest([&](const media::Surface &s) {
        left = s.pixel(10, 60) & 0xFFFFFF;
        right = s.pixel(150, 60) & 0xFFFFFF;
    });
    EXPECT_TRUE(media_test::near(left, 0xFF0000, 40)) << std::hex << left;
    EXPECT_TRUE(media_test::near(right, 0x0000FF, 40)) << std::hex << right;
    const camera::FrameHandlerState state = m_handler.state(kCamWin);
    EXPECT_EQ(state.firstWidth, 320);
    EXPECT_EQ(state.currentHeight, 240);
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    // Every buffer's semaphore is back at 1: the handler released each buffer it took, the skipped
    // ones included.
    for (const camera::RingBuffer &b : m_record->ring)
        EXPECT_EQ(b.semaphore.count(), 1u);
}

// The YV12 row still sends libx264 units, because displayFormatFor maps YV12 under kind 5 to the
// H.264 display, as KindFiveByPictureFormat checks.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest,
                         testing::Values(CodecRow{"H264", "libx264", camera::kFormatH264},
                                         CodecRow{"H264AsYV12", "libx264", CAMDRV_FORMAT_YV12},
                                         CodecRow{"H265", "libx265", camera::kFormatH265}),
                         [](const testing::TestParamInfo<CodecRow> &info) { return info.param.name; });

// The 160x96 units arrive first with stream byte 1, the sub-stream, and later with stream byte 0;
// only the second time is a size change within one stream.
TEST_F(VideoFrameHandlerTest, ASubStreamSwitchIsNoSizeChangeButTheSameChangeInOneStreamRestarts)
{
    // Four pictures with a key picture every four: only unit 0 of each stream is key, so each
    // switch happens at a key unit.
    const auto main = media_test::encodeVideo("libx264", 320, 240, 4, 4);
    const auto sub = media_test::encodeVideo("libx264", 160, 96, 4, 4);
    ASSERT_EQ(main.size(), 4u);
    ASSERT_EQ(sub.size(), 4u);
    m_record->autoRestart = 0; // a size change restarts even without auto-restart

    for (const VideoUnit &u : main)
        ASSERT_EQ(show(u, 0), 0u);
    // The driver switches to the sub-stream at one of its key frames.
    for (const VideoUnit &u : sub)
        ASSERT_EQ(show(u, 1), 0u);
    // firstWidth follows the stream being shown, so a switch is compared against that stream's own
    // size and asks for no restart.
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    EXPECT_EQ(m_sink.presentedCount(), 8u) << "no picture lost at the switch";
    camera::FrameHandlerState state = m_handler.state(kCamWin);
    EXPECT_EQ(state.stream, 1u);
    EXPECT_EQ(state.firstWidth, 160);
    EXPECT_EQ(latestSize(), std::make_pair(160, 96));
    // And back to the main stream.
    for (const VideoUnit &u : main)
        ASSERT_EQ(show(u, 0), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 0u);
    EXPECT_EQ(m_handler.state(kCamWin).firstWidth, 320);
    // takeLogLines drains the queue, so the later check sees only the mismatch line.
    EXPECT_TRUE(m_queue.takeLogLines().empty());

    // A camera that changes its resolution within one stream is restarted, as any other.
    for (const VideoUnit &u : sub)
        ASSERT_EQ(show(u, 0), 0u);
    EXPECT_EQ(m_record->restartRequest.load(), 1u);
    EXPECT_EQ(m_queue.takeLogLines(), (std::vector<std::string>{"<Street><Gate>: video frame size mismatch: was: "
                                                                "320x240  now: 160x96  cw#= 7 closing/restarting"}));
}

TEST_F(VideoFrameHandlerTest, ThirteenKeyFramesThatNeverDecodeRestartTheCamera)
{
    const auto units = media_test::encodeVideo("libx264", 320, 240, 1, 1);
    ASSERT_EQ(units.size(), 1u);
    // A key unit whose parameter sets are whole but whose slice is garbage after its first
    // bytes: the decoder fails it every time.
    VideoUnit broken = units[0];
    // Finds the last start code 00 00 01 whose NAL header has type 5 in its low five bits, an
    // H.264 IDR slice, and points just past that header byte.
    size_t slice = 0;
    for (size_t i = 0; i + 4 < broken.data.size(); ++i)
        if (broken.data[i] == 0 && broken.data[i + 1] == 0 && broken.data[i + 2] == 1 &&
            (broken.data[i + 3] & 0x1F) == 5)
            slice = i + 4;
    ASSERT_GT(slice, 0u);
    // Two bytes of the slice header survive and everything after is 0xFF, while the parameter sets
    // before the slice stay whole.
    std::fill(broken.data.begin() + static_cast<long>(slice) + 2, broken.data.end(), 0xFF);
    m_record->autoRestart = 1;
    uint32_t failed = 0;
    // At most 40 tries, stopping as soon as a restart is asked for; failed counts the shows that
    // returned non-zero.
    for (int i = 0; i < 40 && m_record->restartRequest.load() == 0; ++i)
        if (show(broken) != 0)
            ++failed;
    ASSERT_EQ(m_record->restartRequest.load(), 1u) << "failed decodes: " << failed;
    // The restart comes with the failure one past kMaxDecoderErrors, and the log line reports that
    // count as 13.
    EXPECT_EQ(failed, camera::kMaxDecoderErrors + 1);
    EXPECT_NE(m_record->lastResult.load(), 0u);
    const auto lines = m_queue.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<Street><Gate>: video decoder had 13 consecutive errors: cw#= 7 closing/restarting");
    // No picture was presented, since the key unit never decoded.
    EXPECT_EQ(m_sink.presentedCount(), 0u);
    for (const camera::RingBuffer &b : m_record->ring)
        EXPECT_EQ(b.semaphore.count(), 1u);
}

TEST(VideoDisplayFormatTest, KindFiveByPictureFormat)
{
    // Kind 5 with each picture format, against the display format it gets.
    struct Row {
        const char *why;
        uint32_t picture, display;
    } rows[] = {
        {"H.264 named", camera::kFormatH264, camera::kDisplayH264},
        {"a decoded picture format, as MPEG-4 names it", CAMDRV_FORMAT_YV12, camera::kDisplayH264},
        {"H.265 named", camera::kFormatH265, camera::kDisplayH265},
        {"the bit depths kept from before", 32, camera::kDisplayRgb32},
        {"", 24, camera::kDisplayRgb24},
        {"anything else is refused", CAMDRV_FORMAT_YUY2, camera::kDisplayNone},
    };
    for (const Row &r : rows)
        EXPECT_EQ(camera::displayFormatFor(CAMDRV_KIND_H264, r.picture), r.display) << r.why;
    // The same H.264 format under the raw kind gets no display.
    EXPECT_EQ(camera::displayFormatFor(CAMDRV_KIND_RAW, camera::kFormatH264), camera::kDisplayNone)
        << "uncompressed pictures have no codec";
}

TEST(WantedStreamTest, TheSubStreamUpToMediumTheMainStreamAbove)
{
    // Both sides must be within Medium, 480x360, for the sub-stream (1); one side past it, or a
    // size of 0x0, picks the main stream (0).
    struct Row {
        const char *why;
        int width, height;
        uint32_t stream;
    } rows[] = {
        {"Tiny", 160, 120, 1},
        {"Small", 320, 240, 1},
        {"Medium", 480, 360, 1},
        {"Large", 640, 480, 0},
        {"Huge", 944, 708, 0},
        {"maximised", 1920, 1032, 0},
        {"wider than Medium", 481, 200, 0},
        {"taller than Medium", 300, 361, 0},
        {"not known yet", 0, 0, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(camera::wantedStreamFor(r.width, r.height), r.stream) << r.why;
}

} // namespace
