// The driver's fuzz target run over its seed corpus as an ordinary test: each seed is a camera
// conversation (Setup, Startup, eight Tell/GetFrame rounds, Shutdown) that must end with results
// inside the frame buffer and the private area.
#include "tests/support/temp_dir.h"

// The fuzz target itself, with the driver compiled into this program.
#include "fuzz/jpgfeed_stream_fuzz.cpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(JpgfeedFuzzSeeds, EverySeedReplays)
{
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/jpgfeed_stream";
    size_t seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        const std::string data = testing_support::readFileOrEmpty(entry.path().string());
        EXPECT_TRUE(run(reinterpret_cast<const uint8_t *>(data.data()), data.size())) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 6u);
}

} // namespace
