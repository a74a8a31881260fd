#include "media/mpeg4_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "tests/media/test_mpeg4.h"
#include "tests/media/test_pictures.h"

using media::Mpeg4Decoder;
using media::Surface;
using media_test::near;

namespace {

using media_test::EncodedFrame;

class Mpeg4DecoderTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_QUIET);
        s_frames = media_test::encodeMpeg4Frames(320, 240, 6);
    }
    static std::vector<EncodedFrame> s_frames;

    // Frame header bytes 8 and 9 for an encoded frame: 0, 0 for a key frame, 0, 1 otherwise.
    uint32_t feed(Mpeg4Decoder &d, const EncodedFrame &f, int tw, int th, Surface &s, Mpeg4Decoder::Result *r = nullptr)
    {
        return d.decode(f.data.data(), f.data.size(), 0, f.key ? 0 : 1, tw, th, s, r);
    }
};
std::vector<EncodedFrame> Mpeg4DecoderTest::s_frames;

} // namespace

TEST_F(Mpeg4DecoderTest, DecodesAStreamIntoTheSurface)
{
    ASSERT_EQ(s_frames.size(), 6u);
    ASSERT_TRUE(s_frames[0].key);
    ASSERT_FALSE(s_frames[1].key);
    int w = 0, h = 0;
    ASSERT_EQ(Mpeg4Decoder::parseSize(s_frames[0].data.data(), s_frames[0].data.size(), &w, &h), 0u);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    Mpeg4Decoder d;
    ASSERT_TRUE(d.valid());
    Surface s;
    for (const auto &f : s_frames) {
        Mpeg4Decoder::Result r;
        ASSERT_EQ(feed(d, f, 0, 0, s, &r), 0u);
        EXPECT_TRUE(r.drawn);
        EXPECT_LT(r.bytesLeft, Mpeg4Decoder::kMaxGoodRest);
        EXPECT_EQ(s.width(), 320);
        EXPECT_EQ(s.height(), 240);
        const uint32_t left = s.pixel(80, 120), right = s.pixel(240, 120);
        EXPECT_EQ(left >> 24, 0xFFu);
        EXPECT_TRUE(near(left & 0xFFFFFF, 0xFF0000, 40)) << std::hex << left;
        EXPECT_TRUE(near(right & 0xFFFFFF, 0x0000FF, 40)) << std::hex << right;
    }
    EXPECT_EQ(d.pictureWidth(), 320);
    EXPECT_EQ(d.pictureHeight(), 240);
    EXPECT_EQ(s.allocationCount(), 1u);
}

TEST_F(Mpeg4DecoderTest, ScalesDownToCoverTheShownSize)
{
    Mpeg4Decoder d;
    Surface s;
    ASSERT_EQ(feed(d, s_frames[0], 160, 100, s), 0u);
    // 160/320 = 0.5, 100/240 = 0.42: half size covers both.
    EXPECT_EQ(s.width(), 160);
    EXPECT_EQ(s.height(), 120);
    EXPECT_TRUE(near(s.pixel(40, 60) & 0xFFFFFF, 0xFF0000, 40));
    // A shown size larger than the picture gives the full picture.
    ASSERT_EQ(feed(d, s_frames[1], 640, 480, s), 0u);
    EXPECT_EQ(s.width(), 320);
    EXPECT_EQ(s.height(), 240);
}

TEST_F(Mpeg4DecoderTest, WaitsForAFrameThatCanStartDecoding)
{
    Mpeg4Decoder d;
    Surface s;
    const auto &key = s_frames[0];
    // A predicted frame (byte 9 = 1) and a frame marked not to start (byte 8 = 1) are skipped.
    EXPECT_EQ(d.decode(s_frames[1].data.data(), s_frames[1].data.size(), 0, 1, 0, 0, s), media::kWaitingForStart);
    EXPECT_EQ(d.decode(key.data.data(), key.data.size(), 1, 0, 0, 0, s), media::kWaitingForStart);
    EXPECT_FALSE(d.started());
    EXPECT_TRUE(s.empty());
    // Bytes 8 and 9 both 0 start it; predicted frames then decode.
    EXPECT_EQ(d.decode(key.data.data(), key.data.size(), 0, 0, 0, 0, s), 0u);
    EXPECT_TRUE(d.started());
    Mpeg4Decoder::Result r;
    EXPECT_EQ(feed(d, s_frames[1], 0, 0, s, &r), 0u);
    EXPECT_TRUE(r.drawn);
    d.reset();
    EXPECT_FALSE(d.started());
    EXPECT_EQ(feed(d, s_frames[2], 0, 0, s), media::kWaitingForStart);
}

TEST_F(Mpeg4DecoderTest, GarbageGivesErrorsAndNoCrash)
{
    std::mt19937 random(11);
    std::vector<uint8_t> garbage(3000);
    for (auto &b : garbage)
        b = static_cast<uint8_t>(random());
    int w = 0, h = 0;
    EXPECT_EQ(Mpeg4Decoder::parseSize(garbage.data(), garbage.size(), &w, &h), media::kBadPicture);
    EXPECT_EQ(Mpeg4Decoder::parseSize(s_frames[1].data.data(), s_frames[1].data.size(), &w, &h), media::kBadPicture);
    EXPECT_EQ(Mpeg4Decoder::parseSize(nullptr, 10, &w, &h), media::kBadArgument);
    // A VOL start code with nothing behind it.
    const uint8_t shortVol[] = {0, 0, 1, 0x20, 0x00};
    EXPECT_EQ(Mpeg4Decoder::parseSize(shortVol, sizeof shortVol, &w, &h), media::kBadPicture);

    Mpeg4Decoder d;
    Surface s;
    EXPECT_EQ(d.decode(nullptr, 0, 0, 0, 0, 0, s), media::kBadArgument);
    // Garbage as a first frame.
    Mpeg4Decoder::Result r;
    EXPECT_EQ(d.decode(garbage.data(), garbage.size(), 0, 0, 0, 0, s, &r), media::kBadPicture);
    EXPECT_FALSE(r.drawn);
    // A start frame that failed does not start the stream: predicted frames are still skipped.
    EXPECT_FALSE(d.started());
    EXPECT_EQ(feed(d, s_frames[1], 0, 0, s), media::kWaitingForStart);
    // Garbage in a running stream, then the stream goes on.
    ASSERT_EQ(feed(d, s_frames[0], 0, 0, s), 0u);
    int errors = 0;
    for (int i = 0; i < 5; ++i) {
        for (auto &b : garbage)
            b = static_cast<uint8_t>(random());
        if (d.decode(garbage.data(), garbage.size(), 0, 1, 0, 0, s, &r) != 0)
            ++errors;
    }
    EXPECT_GT(errors, 0);
    d.reset();
    EXPECT_EQ(feed(d, s_frames[0], 0, 0, s, &r), 0u);
    EXPECT_TRUE(r.drawn);
    EXPECT_TRUE(near(s.pixel(80, 120) & 0xFFFFFF, 0xFF0000, 40));
}

namespace {

class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_used % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
};

struct VolCase {
    const char *name;
    bool layerId;     // is_object_layer_identifier with verid 2
    bool extendedPar; // aspect_ratio_info 15 with its two bytes
    bool control;     // vol_control_parameters with VBV parameters
    uint32_t shape;   // 0 rectangular
    uint32_t resolution;
    bool fixedRate;
    bool expectSize;
};

// A VOS/VO prefix, then a VOL header for 704x576 built field by field.
std::vector<uint8_t> makeVol(const VolCase &c)
{
    BitWriter b;
    for (const uint32_t code : {0x000001B0u, 0x000001B5u, 0x00000100u}) {
        b.put(code, 32);
        b.put(0xF5, 8); // filler bytes after the start code
    }
    b.put(0x00000120, 32);
    b.put(0, 1);
    b.put(1, 8);
    b.put(c.layerId, 1);
    if (c.layerId) {
        b.put(2, 4);
        b.put(1, 3);
    }
    b.put(c.extendedPar ? 15 : 1, 4);
    if (c.extendedPar)
        b.put(0x0C0B, 16);
    b.put(c.control, 1);
    if (c.control) {
        b.put(1, 2);
        b.put(1, 1);
        b.put(1, 1);
        const int fields[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
        for (const int bits : fields)
            b.put(bits == 1 ? 1 : 0x1234 & ((1u << bits) - 1), bits);
    }
    b.put(c.shape, 2);
    b.put(1, 1);
    b.put(c.resolution, 16);
    b.put(1, 1);
    b.put(c.fixedRate, 1);
    if (c.fixedRate) {
        int bits = 1;
        while ((1u << bits) < c.resolution)
            ++bits;
        b.put(1, bits);
    }
    b.put(1, 1);
    b.put(704, 13);
    b.put(1, 1);
    b.put(576, 13);
    b.put(1, 1);
    b.put(0, 16); // the rest of the header, not read
    return b.m_bytes;
}

class VolHeaderTest : public testing::TestWithParam<VolCase> {};

TEST_P(VolHeaderTest, ReadsThePictureSize)
{
    const VolCase &c = GetParam();
    const auto vol = makeVol(c);
    int w = 0, h = 0;
    const uint32_t r = Mpeg4Decoder::parseSize(vol.data(), vol.size(), &w, &h);
    if (c.expectSize) {
        ASSERT_EQ(r, 0u);
        EXPECT_EQ(w, 704);
        EXPECT_EQ(h, 576);
    } else {
        EXPECT_EQ(r, media::kBadPicture);
    }
    // Cut anywhere before the height: no size, and no read past the end (asan).
    for (size_t n = 1; n + 3 < vol.size(); ++n) {
        std::vector<uint8_t> cut(vol.begin(), vol.begin() + n);
        EXPECT_NE(Mpeg4Decoder::parseSize(cut.data(), cut.size(), &w, &h), 0u) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VolHeaderTest,
                         testing::Values(
                             // the plainest header
                             VolCase{"Plain", false, false, false, 0, 30, false, true},
                             // layer identifier and extended pixel aspect shift every later field
                             VolCase{"LayerIdAndPar", true, true, false, 0, 30, false, true},
                             // VBV parameters: 79 more bits
                             VolCase{"ControlAndVbv", false, false, true, 0, 25, false, true},
                             // fixed rate: the increment takes as many bits as the resolution needs (15 for 30000)
                             VolCase{"FixedRate", false, false, false, 0, 30000, true, true},
                             VolCase{"FixedRateResolutionOne", true, false, true, 0, 1, true, true},
                             // binary shape carries no size
                             VolCase{"BinaryShape", false, false, false, 1, 30, false, false}),
                         [](const testing::TestParamInfo<VolCase> &i) { return std::string(i.param.name); });

} // namespace

TEST(Mpeg4SizeTest, ChoosesTheSmallestSizeThatCoversTheTarget)
{
    struct Row {
        int w, h, tw, th, ew, eh;
    } rows[] = {
        {640, 480, 0, 0, 640, 480},      // unknown: full size
        {640, 480, 480, 360, 480, 360},  // same aspect
        {1280, 720, 480, 360, 640, 360}, // wider picture: height decides
        {640, 480, 1280, 960, 640, 480}, // never scaled up
        {640, 480, 640, 100, 640, 480},  // one side already full
    };
    for (const Row &r : rows) {
        int w = 0, h = 0;
        Mpeg4Decoder::chooseSize(r.w, r.h, r.tw, r.th, &w, &h);
        EXPECT_EQ(w, r.ew) << r.w << "x" << r.h << " -> " << r.tw << "x" << r.th;
        EXPECT_EQ(h, r.eh) << r.w << "x" << r.h << " -> " << r.tw << "x" << r.th;
    }
}
