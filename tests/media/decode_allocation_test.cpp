// Counts the C++ allocations of this program to show that decoding pictures of a size the
// surface already holds allocates nothing. (TurboJPEG's own work memory comes from its C
// allocator and is not counted here.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "media/jpeg_decoder.h"
#include "media/video_sink.h"
#include "tests/media/test_pictures.h"
#include "tests/support/counting_new.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void countAllocation()
{
    ++g_allocations;
}

TEST(DecodeAllocationTest, ThousandJpegDecodesIntoASinkAllocateNothingAfterWarmUp)
{
    const auto jpeg = media_test::makeJpeg(640, 480);
    media::JpegDecoder decoder;
    media::OffscreenSink sink(480, 360);
    auto decodeOne = [&] {
        int w = 0, h = 0;
        sink.wantedSize(&w, &h);
        const uint32_t r = decoder.decode(jpeg.data(), jpeg.size(), w, h, sink.drawSurface());
        sink.present();
        return r;
    };
    // Warm-up: both surfaces of the sink get their memory.
    ASSERT_EQ(decodeOne(), 0u);
    ASSERT_EQ(decodeOne(), 0u);
    const uint64_t before = g_allocations.load();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(decodeOne(), 0u);
    EXPECT_EQ(g_allocations.load() - before, 0u);
    EXPECT_EQ(sink.presentedCount(), 1002u);
    sink.readLatest([](const media::Surface &s) {
        EXPECT_EQ(s.width(), 640); // 1/2 is too small for 480x360: full size, shrunk when shown
        EXPECT_EQ(s.height(), 480);
    });
}
