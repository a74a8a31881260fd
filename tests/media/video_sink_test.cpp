/*
 * Exercises OffscreenSink from the outside: its wanted size is set and read back, a producer fills
 * the surface from drawSurface() and hands it over with present(), and readers see the last
 * presented picture through readLatest() callbacks. presentedCount() and waitForCount() track how
 * many pictures went out, and the second test checks that a reader on another thread only ever
 * sees a picture filled in one go.
 */
#include "media/video_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using media::OffscreenSink;
using media::Surface;

TEST(OffscreenSinkTest, KeepsTheLatestPictureAndCounts)
{
    OffscreenSink sink(480, 360);
    int w = 0, h = 0;
    sink.wantedSize(&w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 360);
    // A zero size is stored as given and read back as zero, not replaced by the size passed to the
    // constructor.
    sink.setWantedSize(0, 0);
    sink.wantedSize(&w, &h);
    EXPECT_EQ(w, 0);
    // Before anything is presented, the callback still runs and gets an empty surface.
    sink.readLatest([](const Surface &s) { EXPECT_TRUE(s.empty()); });

    for (uint8_t i = 1; i <= 3; ++i) {
        Surface &s = sink.drawSurface();
        ASSERT_TRUE(s.resize(4, 2));
        // Four bytes per pixel over 4x2 pixels, every byte set to the picture number, so after the
        // third present pixel(3, 1) reads 0x03030303.
        std::fill(s.pixels(), s.pixels() + 4 * 2 * 4, i);
        sink.present();
    }
    EXPECT_EQ(sink.presentedCount(), 3u);
    sink.readLatest([](const Surface &s) {
        ASSERT_EQ(s.width(), 4);
        EXPECT_EQ(s.pixel(3, 1), 0x03030303u);
    });
    // Two surfaces in turn, each allocated once.
    EXPECT_EQ(sink.drawSurface().allocationCount(), 1u);
}

// One producer presents pictures whose every byte is the picture number; a reader on another
// thread must never see a picture mixed from two.
TEST(OffscreenSinkTest, ReadersSeeWholePicturesOnly)
{
    OffscreenSink sink(64, 64);
    constexpr int kPictures = 300;
    std::atomic<bool> torn{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            sink.readLatest([&](const Surface &s) {
                if (s.empty())
                    return;
                const uint8_t first = s.pixels()[0];
                // Checks stride times height bytes, padding included, since the producer fills
                // that whole range with one value.
                for (size_t i = 0; i < static_cast<size_t>(s.stride()) * s.height(); ++i)
                    if (s.pixels()[i] != first)
                        torn = true;
            });
        }
    });
    for (int n = 0; n < kPictures; ++n) {
        Surface &s = sink.drawSurface();
        ASSERT_TRUE(s.resize(64, 64));
        std::fill(s.pixels(), s.pixels() + s.stride() * s.height(), static_cast<uint8_t>(n));
        sink.present();
    }
    EXPECT_TRUE(sink.waitForCount(kPictures, std::chrono::seconds(5)));
    // One more than was presented can never arrive, so this wait must run out and return false.
    EXPECT_FALSE(sink.waitForCount(kPictures + 1, std::chrono::milliseconds(1)));
    done = true;
    reader.join();
    EXPECT_FALSE(torn.load());
}
