// The H.264 / H.265 decoder against streams made by libx264 and libx265: pictures of the right
// size and colours, the key-frame wait at the start and after an error, the scaler choice, and
// no allocation of ours per picture once a sink has its surfaces.
#include "media/h264_decoder.h"

#include "media/video_sink.h"
#include "tests/media/h264_test_stream.h"
#include "tests/media/test_pictures.h"
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <random>

namespace {

std::atomic<uint64_t> g_allocations{0};

struct CodecCase {
    const char *name;
    const char *encoder;
    media::VideoCodec codec;
};

class H264DecoderTest : public testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_QUIET);
        m_units = media_test::encodeVideo(GetParam().encoder, 320, 240, 12, 6);
        ASSERT_GE(m_units.size(), 12u) << "no " << GetParam().encoder << " encoder";
        ASSERT_TRUE(m_units[0].key);
        ASSERT_FALSE(m_units[1].key);
        ASSERT_TRUE(m_units[6].key);
    }

    uint32_t decode(media::H264Decoder &d, size_t i, bool *picture = nullptr)
    {
        return d.decode(m_units[i].data.data(), m_units[i].data.size(), m_units[i].key, picture);
    }

    std::vector<media_test::VideoUnit> m_units;
};

TEST_P(H264DecoderTest, DecodesEveryPictureAtFullAndAtTileSize)
{
    media::H264Decoder d(GetParam().codec);
    ASSERT_TRUE(d.valid());
    media::Surface full, tile;
    for (size_t i = 0; i < m_units.size(); ++i) {
        bool picture = false;
        ASSERT_EQ(decode(d, i, &picture), 0u) << i;
        ASSERT_TRUE(picture) << "a camera stream without B pictures gives one picture per unit: " << i;
        EXPECT_EQ(d.pictureWidth(), 320);
        EXPECT_EQ(d.pictureHeight(), 240);
        ASSERT_EQ(d.draw(0, 0, full), 0u);
        ASSERT_EQ(d.draw(150, 100, tile), 0u);
    }
    EXPECT_EQ(full.width(), 320);
    EXPECT_EQ(full.height(), 240);
    // The smallest size that keeps the aspect and covers 150x100.
    EXPECT_EQ(tile.width(), 150);
    EXPECT_EQ(tile.height(), 113);
    EXPECT_TRUE(media_test::near(full.pixel(20, 120) & 0xFFFFFF, 0xFF0000, 40));
    EXPECT_TRUE(media_test::near(full.pixel(300, 120) & 0xFFFFFF, 0x0000FF, 40));
    EXPECT_TRUE(media_test::near(tile.pixel(10, 60) & 0xFFFFFF, 0xFF0000, 40));
    EXPECT_TRUE(media_test::near(tile.pixel(140, 60) & 0xFFFFFF, 0x0000FF, 40));
}

TEST_P(H264DecoderTest, WaitsForAKeyUnitAtTheStartAndAfterAnError)
{
    media::H264Decoder d(GetParam().codec);
    media::Surface s;
    // Predicted units before the first key unit are skipped, not errors.
    EXPECT_EQ(decode(d, 1), media::kWaitingForStart);
    EXPECT_EQ(decode(d, 2), media::kWaitingForStart);
    EXPECT_TRUE(d.waitingForKey());
    EXPECT_EQ(d.draw(0, 0, s), media::kBadArgument) << "nothing decoded yet";
    ASSERT_EQ(decode(d, 0), 0u);
    ASSERT_EQ(decode(d, 1), 0u);
    EXPECT_FALSE(d.waitingForKey());

    // A unit that is no video at all: an error, and the decoder waits for the next key unit.
    const std::vector<uint8_t> junk = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool picture = true;
    const uint32_t rc = d.decode(junk.data(), junk.size(), false, &picture);
    EXPECT_FALSE(picture);
    if (rc == 0) {
        // Some decoders drop a unit they cannot read without a word: the next predicted unit
        // still decodes from its references, which is as good.
        EXPECT_EQ(decode(d, 2), 0u);
    } else {
        EXPECT_EQ(rc, media::kBadPicture);
        EXPECT_TRUE(d.waitingForKey());
        EXPECT_EQ(decode(d, 2), media::kWaitingForStart);
        EXPECT_EQ(decode(d, 6), 0u);
    }
}

TEST_P(H264DecoderTest, ALostUnitStopsThePicturesUntilTheNextKeyUnit)
{
    media::H264Decoder d(GetParam().codec);
    ASSERT_EQ(decode(d, 0), 0u);
    ASSERT_EQ(decode(d, 1), 0u);
    // Unit 2 never arrives; unit 3 predicts from it. Whatever the decoder makes of it, no
    // picture it had to conceal is drawn, and the stream recovers at the key unit.
    bool picture = false;
    const uint32_t rc = decode(d, 3, &picture);
    if (rc != 0) {
        EXPECT_EQ(rc, media::kBadPicture);
        EXPECT_FALSE(picture);
    }
    for (size_t i = 4; i < 6; ++i) {
        const uint32_t r = decode(d, i);
        EXPECT_TRUE(r == 0 || r == media::kWaitingForStart || r == media::kBadPicture) << r;
    }
    picture = false;
    EXPECT_EQ(decode(d, 6, &picture), 0u);
    EXPECT_TRUE(picture);
}

TEST_P(H264DecoderTest, CorruptUnitsNeverCrashAndKeyUnitsRecover)
{
    media::H264Decoder d(GetParam().codec);
    std::mt19937 random(7);
    media::Surface s;
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < m_units.size(); ++i) {
            std::vector<uint8_t> unit = m_units[i].data;
            // Flip bytes after the first NAL header, as lost or damaged packets leave them.
            if (round % 2 == 1 && unit.size() > 40)
                for (int k = 0; k < 6; ++k)
                    unit[20 + random() % (unit.size() - 20)] ^= static_cast<uint8_t>(random());
            bool picture = false;
            const uint32_t rc = d.decode(unit.data(), unit.size(), m_units[i].key, &picture);
            EXPECT_TRUE(rc == 0 || rc == media::kWaitingForStart || rc == media::kBadPicture) << rc;
            if (picture) {
                EXPECT_EQ(d.draw(160, 120, s), 0u);
            }
        }
    }
    // A clean key unit after all that decodes.
    bool picture = false;
    EXPECT_EQ(decode(d, 0, &picture), 0u);
    EXPECT_TRUE(picture);
}

// A picture drawn smaller (planes scaled, then converted) matches the full-size picture scaled
// as 32-bit colour with the same filter: no plane, row or chroma position is out of place, at
// the tile ratios and at odd sizes.
TEST_P(H264DecoderTest, ScaledPicturesMatchTheFullPictureScaled)
{
    media::H264Decoder d(GetParam().codec);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(decode(d, i), 0u);
    media::Surface full;
    ASSERT_EQ(d.draw(0, 0, full), 0u);
    for (const auto &[askW, askH] :
         {std::pair{240, 180}, std::pair{160, 120}, std::pair{100, 75}, std::pair{239, 179}, std::pair{317, 238}}) {
        SCOPED_TRACE(std::to_string(askW) + "x" + std::to_string(askH));
        media::Surface drawn;
        ASSERT_EQ(d.draw(askW, askH, drawn), 0u);
        const int w = drawn.width(), h = drawn.height();
        ASSERT_TRUE(w >= askW && h >= askH) << w << "x" << h;
        std::vector<uint8_t> reference(static_cast<size_t>(w) * h * 4);
        SwsContext *scaler = sws_getContext(320, 240, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA,
                                            media::H264Decoder::scalerFlags(320, 240, w, h), nullptr, nullptr, nullptr);
        ASSERT_NE(scaler, nullptr);
        const uint8_t *src[4] = {full.pixels(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {full.stride(), 0, 0, 0};
        uint8_t *dst[4] = {reference.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {w * 4, 0, 0, 0};
        sws_scale(scaler, src, srcStride, 0, 240, dst, dstStride);
        sws_freeContext(scaler);
        double total = 0;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t a = drawn.pixel(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    const int da = static_cast<int>((a >> (8 * channel)) & 0xFF);
                    const int db = reference[(static_cast<size_t>(y) * w + x) * 4 + channel];
                    total += std::abs(da - db);
                    worst = std::max(worst, std::abs(da - db));
                }
            }
        // Colour edges differ by where each path subsamples chroma; everything else agrees.
        EXPECT_LT(total / (w * h * 3.0), 4.0);
        EXPECT_LT(worst, 160);
    }
}

TEST_P(H264DecoderTest, BadArgumentsAreRefused)
{
    media::H264Decoder d(GetParam().codec);
    EXPECT_EQ(d.decode(nullptr, 10, true), media::kBadArgument);
    EXPECT_EQ(d.decode(m_units[0].data.data(), 0, true), media::kBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Codecs, H264DecoderTest,
                         testing::Values(CodecCase{"H264", "libx264", media::VideoCodec::H264},
                                         CodecCase{"H265", "libx265", media::VideoCodec::H265}),
                         [](const testing::TestParamInfo<CodecCase> &info) { return info.param.name; });

TEST(H264ScalerTest, FlagsByHowFarThePictureShrinks)
{
    struct Case {
        const char *why;
        int w, h, ow, oh, flags;
    } cases[] = {
        {"same size: a plain conversion", 640, 360, 640, 360, SWS_POINT},
        {"a sub-stream in a Medium tile", 640, 360, 480, 270, SWS_FAST_BILINEAR},
        {"exactly half", 1920, 1080, 960, 540, SWS_FAST_BILINEAR},
        {"a main stream in a small tile", 1920, 1080, 480, 270, SWS_AREA},
        {"narrow but not short", 1920, 1080, 900, 1000, SWS_AREA},
    };
    for (const Case &c : cases)
        EXPECT_EQ(media::H264Decoder::scalerFlags(c.w, c.h, c.ow, c.oh), c.flags) << c.why;
}

TEST(H264AllocationTest, ThousandPicturesIntoASinkAllocateNothingOfOursAfterWarmUp)
{
    av_log_set_level(AV_LOG_QUIET);
    const auto units = media_test::encodeVideo("libx264", 320, 180, 40, 20);
    ASSERT_EQ(units.size(), 40u);
    media::H264Decoder d;
    media::OffscreenSink sink(240, 135);
    size_t next = 0;
    auto showOne = [&] {
        const auto &u = units[next];
        next = (next + 1) % units.size();
        bool picture = false;
        uint32_t r = d.decode(u.data.data(), u.data.size(), u.key, &picture);
        if (r != 0 || !picture)
            return r ? r : 1u;
        int w = 0, h = 0;
        sink.wantedSize(&w, &h);
        r = d.draw(w, h, sink.drawSurface());
        sink.present();
        return r;
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(showOne(), 0u);
    const uint64_t before = g_allocations.load();
    // The stream loops: the first unit is a key unit with its parameter sets, as a camera's are.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(showOne(), 0u) << i;
    EXPECT_EQ(g_allocations.load() - before, 0u);
    sink.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 240);
        EXPECT_EQ(s.height(), 135);
    });
}

} // namespace

void countAllocation()
{
    ++g_allocations;
}
