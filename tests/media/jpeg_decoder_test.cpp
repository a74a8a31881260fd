/*
 * Checks JpegDecoder and Surface against pictures from makeJpeg, whose four quadrants have
 * distinct colours that expectPattern compares with patternColour. decode takes the data, a target
 * size and a surface. A target of 0x0, or one with a side of 0, means full size; otherwise
 * chooseScale picks 1, 1/2, 1/4 or 1/8, never scaling up. The surface gets new memory only when a
 * picture needs more than it holds. Error codes tell bad arguments, bad or truncated pictures and
 * unsupported colour apart, and one decoder keeps working after any of them.
 */
#include "media/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/media/test_pictures.h"

using media::JpegDecoder;
using media::PictureInfo;
using media::ScaleFactor;
using media::Surface;
using media_test::makeJpeg;
using media_test::near;
using media_test::patternColour;

namespace {

// The centre of each quadrant of the decoded picture shows the quadrant's colour, and every
// pixel's fourth byte is 0xFF (opaque for the painter).
void expectPattern(const Surface &s)
{
    // ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_FALSE(s.empty());
    const int w = s.width(), h = s.height();
    // Quadrant centres; for 640x480 these are (160,120), (480,120), (160,360) and (480,360).
    for (const auto &[x, y] :
         {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
        const uint32_t got = s.pixel(x, y);
        // The top byte is the alpha byte.
        EXPECT_EQ(got >> 24, 0xFFu) << x << "," << y;
        EXPECT_TRUE(near(got & 0xFFFFFF, patternColour(x, y, w, h)))
            << "at " << x << "," << y << " got " << std::hex << got;
    }
}

} // namespace

TEST(JpegDecoderTest, DecodesAtFullSizeWhileTheShownSizeIsUnknown)
{
    // Each subsampling gets its own picture and decoder, and parseHeader must report the
    // subsampling the picture was made with.
    for (const int subsampling : {TJSAMP_444, TJSAMP_422, TJSAMP_420}) {
        SCOPED_TRACE(subsampling);
        const auto jpeg = makeJpeg(640, 480, subsampling);
        ASSERT_FALSE(jpeg.empty());
        JpegDecoder decoder;
        ASSERT_TRUE(decoder.valid());
        PictureInfo info;
        ASSERT_EQ(decoder.parseHeader(jpeg.data(), jpeg.size(), &info), 0u);
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 480);
        EXPECT_EQ(info.subsampling, subsampling);
        Surface s;
        // A 0x0 target is the unknown shown size, so no scaling.
        ASSERT_EQ(decoder.decode(jpeg.data(), jpeg.size(), 0, 0, s), 0u) << decoder.lastErrorText();
        EXPECT_EQ(s.width(), 640);
        EXPECT_EQ(s.height(), 480);
        // Rows are packed: four bytes a pixel, no padding.
        EXPECT_EQ(s.stride(), 640 * 4);
        expectPattern(s);
    }
}

struct ScaleCase {
    const char *name;
    int targetWidth, targetHeight;
    ScaleFactor expected;
};

class JpegScaleTest : public testing::TestWithParam<ScaleCase> {};

// A 1280x720 picture; the scaled size must cover the target in both directions.
TEST_P(JpegScaleTest, ChoosesTheSmallestScaleThatCoversTheTarget)
{
    const ScaleCase &c = GetParam();
    const ScaleFactor f = JpegDecoder::chooseScale(1280, 720, c.targetWidth, c.targetHeight);
    // Factors are compared cross-multiplied, so an equal factor such as 2/4 for 1/2 also passes.
    EXPECT_EQ(f.num * c.expected.denom, c.expected.num * f.denom)
        << f.num << "/" << f.denom << " instead of " << c.expected.num << "/" << c.expected.denom;

    // static: the 1280x720 picture is encoded once for all rows.
    static const auto jpeg = makeJpeg(1280, 720);
    JpegDecoder decoder;
    Surface s;
    ASSERT_EQ(decoder.decode(jpeg.data(), jpeg.size(), c.targetWidth, c.targetHeight, s), 0u);
    // scaled gives one side at the factor: 1280 at 1/2 is 640, 720 at 1/8 is 90.
    EXPECT_EQ(s.width(), JpegDecoder::scaled(1280, c.expected));
    EXPECT_EQ(s.height(), JpegDecoder::scaled(720, c.expected));
    // Covering is checked only for a known width that fits the picture; the unknown and
    // larger-than-picture rows stay at full size.
    if (c.targetWidth > 0 && c.targetWidth <= 1280) {
        EXPECT_GE(s.width(), c.targetWidth);
        EXPECT_GE(s.height(), c.targetHeight);
    }
    expectPattern(s);
}

// OnePastEighth: 1280/8 = 160 is under 161, so the next step, 1/4, gives 320x180. Tiny: 1x1 is
// covered by 160x90 at 1/8, the smallest step.
INSTANTIATE_TEST_SUITE_P(Targets, JpegScaleTest,
                         testing::Values(
                             // unknown size: full picture
                             ScaleCase{"Unknown", 0, 0, {1, 1}},
                             // a Medium tile: 1/4 gives 320x180, too small; 1/2 gives 640x360
                             ScaleCase{"MediumTile", 480, 360, {1, 2}},
                             // exactly the 1/8 picture
                             ScaleCase{"ExactEighth", 160, 90, {1, 8}},
                             // one pixel wider than 1/8 needs the next step, 1/4
                             ScaleCase{"OnePastEighth", 161, 90, {1, 4}},
                             // 7/8 (1120x630) would cover, but only 1, 1/2, 1/4 and 1/8 are used
                             ScaleCase{"NoSevenEighths", 1100, 600, {1, 1}},
                             ScaleCase{"NoThreeEighths", 480, 270, {1, 2}},
                             // wider than the picture: never scaled up
                             ScaleCase{"LargerThanPicture", 1920, 1080, {1, 1}},
                             // only one side known counts as unknown
                             ScaleCase{"HalfKnown", 480, 0, {1, 1}}, ScaleCase{"Tiny", 1, 1, {1, 8}}),
                         [](const testing::TestParamInfo<ScaleCase> &i) { return std::string(i.param.name); });

TEST(JpegDecoderTest, RejectsWhatIsNoWholePicture)
{
    const auto jpeg = makeJpeg(320, 240);
    std::mt19937 random(7);
    std::vector<uint8_t> garbage(4000);
    for (auto &b : garbage)
        b = static_cast<uint8_t>(random());
    // Garbage behind a JPEG start: the header parse fails.
    std::vector<uint8_t> fakeStart = garbage;
    // The first four bytes are the JPEG start-of-image marker and then a quantisation-table
    // marker, so the data looks like a picture until its header is read.
    fakeStart[0] = 0xFF;
    fakeStart[1] = 0xD8;
    fakeStart[2] = 0xFF;
    fakeStart[3] = 0xDB;
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);

    JpegDecoder decoder;
    Surface s;
    // The surface already holds an 8x8 picture when the failing decodes run.
    ASSERT_TRUE(s.resize(8, 8));
    EXPECT_EQ(decoder.decode(garbage.data(), garbage.size(), 0, 0, s), media::kBadPicture);
    EXPECT_EQ(decoder.decode(fakeStart.data(), fakeStart.size(), 0, 0, s), media::kBadPicture);
    // Zero length and null data are argument errors; three bytes are too short for a header and
    // count as a bad picture, while half a whole file parses but ends early, giving
    // kTruncatedPicture.
    EXPECT_EQ(decoder.decode(jpeg.data(), 0, 0, 0, s), media::kBadArgument);
    EXPECT_EQ(decoder.decode(nullptr, 100, 0, 0, s), media::kBadArgument);
    EXPECT_EQ(decoder.decode(jpeg.data(), 3, 0, 0, s), media::kBadPicture);
    EXPECT_EQ(decoder.decode(truncated.data(), truncated.size(), 0, 0, s), media::kTruncatedPicture);
    // The decoder is usable again after errors.
    ASSERT_EQ(decoder.decode(jpeg.data(), jpeg.size(), 0, 0, s), 0u);
    expectPattern(s);
}

TEST(JpegDecoderTest, PaddingBeforeAMarkerIsNoError)
{
    auto jpeg = makeJpeg(320, 240);
    ASSERT_GE(jpeg.size(), 2u);
    // The picture ends with the end-of-image marker, FF D9.
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    // Cameras pad between the scan and the end marker.
    jpeg.insert(jpeg.end() - 2, {0x00, 0x11, 0x22, 0x33});
    JpegDecoder decoder;
    Surface s;
    EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), 0, 0, s), 0u) << decoder.lastErrorText();
    expectPattern(s);
}

TEST(JpegDecoderTest, SurfaceMemoryIsReallocatedOnlyWhenAPictureGrows)
{
    const auto vga = makeJpeg(640, 480), qvga = makeJpeg(320, 240), hd = makeJpeg(1280, 720);
    JpegDecoder decoder;
    Surface s;
    ASSERT_EQ(decoder.decode(vga.data(), vga.size(), 0, 0, s), 0u);
    // allocationCount counts the surface's allocations: the first 640x480 decode makes one.
    EXPECT_EQ(s.allocationCount(), 1u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(decoder.decode(vga.data(), vga.size(), 0, 0, s), 0u);
    // A smaller picture reuses the memory, while width, height and stride follow the new picture.
    ASSERT_EQ(decoder.decode(qvga.data(), qvga.size(), 0, 0, s), 0u);
    EXPECT_EQ(s.width(), 320);
    EXPECT_EQ(s.height(), 240);
    EXPECT_EQ(s.stride(), 320 * 4);
    EXPECT_EQ(s.allocationCount(), 1u);
    expectPattern(s);
    // 1280x720 needs more than the 640x480 memory, so a second allocation; going back to 640x480
    // fits in it.
    ASSERT_EQ(decoder.decode(hd.data(), hd.size(), 0, 0, s), 0u);
    EXPECT_EQ(s.width(), 1280);
    EXPECT_EQ(s.allocationCount(), 2u);
    expectPattern(s);
    ASSERT_EQ(decoder.decode(vga.data(), vga.size(), 0, 0, s), 0u);
    EXPECT_EQ(s.allocationCount(), 2u);
    expectPattern(s);
}

TEST(JpegDecoderTest, CmykPicturesAreNotSupported)
{
    std::vector<uint8_t> cmyk(64 * 48 * 4, 0x40);
    tjhandle h = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Pitch 0 lets TurboJPEG take width times four bytes a row; 64x48 CMYK at quality 90 without
    // subsampling.
    ASSERT_EQ(tjCompress2(h, cmyk.data(), 64, 0, 48, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0), 0);
    const std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    JpegDecoder decoder;
    Surface s;
    PictureInfo info;
    // The header of a CMYK picture parses; only decode refuses it, and the next decode with the
    // same decoder succeeds.
    EXPECT_EQ(decoder.parseHeader(jpeg.data(), jpeg.size(), &info), 0u);
    EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), 0, 0, s), media::kNotSupported) << decoder.lastErrorText();
    const auto good = makeJpeg(64, 48);
    EXPECT_EQ(decoder.decode(good.data(), good.size(), 0, 0, s), 0u);
}

TEST(SurfaceTest, RefusesSizesOutOfRange)
{
    Surface s;
    // Negative and past-kMaxSide sizes are refused and leave the surface empty; 0x0 is accepted
    // and is still empty, and pixel outside the picture returns 0.
    EXPECT_FALSE(s.resize(-1, 10));
    EXPECT_FALSE(s.resize(Surface::kMaxSide + 1, 1));
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.resize(0, 0));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.pixel(0, 0), 0u);
    ASSERT_TRUE(s.resize(2, 2));
    EXPECT_EQ(s.pixel(2, 0), 0u);
    // A refused size keeps the picture that was there.
    EXPECT_FALSE(s.resize(1, Surface::kMaxSide + 1));
    EXPECT_EQ(s.width(), 2);
    EXPECT_EQ(s.height(), 2);
}
