/*
 * Tests the processor-level table and the timer-resolution measurement. The clock and the sleeper
 * are injected lambdas, so the results do not depend on the host, except in one test that requires
 * the running machine to reach level 2.
 */
#include "app/process_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProcessorCheck, LevelsAndCodePaths)
{
    struct Row {
        app::ProcessorFeatures f;
        uint32_t level;
        uint32_t path;
    };
    // Each row pairs four feature flags with the expected level and code path. With no flag set
    // the level is 0, and level 0 maps to path 0.
    const std::vector<Row> rows = {
        {{false, false, false, false}, 0, 0}, {{true, false, false, false}, 2, 20},
        {{false, true, false, false}, 2, 20}, // SSE3 alone is enough for level 2
        {{true, true, false, false}, 2, 20},  // level 3 needs SSSE3 as well
        {{true, true, true, false}, 3, 31},   {{true, true, true, true}, 4, 41},
        {{false, false, false, true}, 4, 41}, // SSE4.1 decides alone
    };
    for (const Row &r : rows) {
        const uint32_t level = app::processorLevel(r.f);
        EXPECT_EQ(level, r.level);
        EXPECT_EQ(app::codePathForLevel(level), r.path);
    }
}

TEST(ProcessorCheck, ThisMachinePasses)
{
    EXPECT_GE(app::processorLevel(app::detectProcessorFeatures()), 2u);
}

TEST(TimerResolution, TheSmallerOfTwoStepsCounts)
{
    // A clock that steps 15 ms and then 16 ms, as a coarse system timer does.
    const std::vector<uint32_t> readings = {100, 100, 100, 115, 115, 115, 131};
    size_t at = 0;
    std::vector<uint32_t> slept;
    // The reader clamps its index, so reads past the end keep returning 131. The steps seen are 15
    // and 16, the smaller one wins, and the sleeper is called twice with 1 ms.
    const uint32_t resolution = app::measureTimerResolution(
        [&] { return readings[std::min(at++, readings.size() - 1)]; }, [&](uint32_t ms) { slept.push_back(ms); });
    EXPECT_EQ(resolution, 15u);
    EXPECT_EQ(slept, (std::vector<uint32_t>{1, 1}));
}

TEST(TimerResolution, StepAcrossTheTickWrapIsSmall)
{
    const std::vector<uint32_t> readings = {0xFFFFFFFE, 0xFFFFFFFE, 0x00000001, 0x00000001, 0x00000003};
    size_t at = 0;
    // Unsigned subtraction makes the step from 0xFFFFFFFE to 1 equal 3 rather than a huge value,
    // so the later step of 2 is the minimum.
    const uint32_t resolution =
        app::measureTimerResolution([&] { return readings[std::min(at++, readings.size() - 1)]; }, [](uint32_t) {});
    EXPECT_EQ(resolution, 2u);
}

} // namespace
