/*
 * Tests core counting and the work-area lookup. CountCores must give as logical processors exactly
 * those in the calling thread's affinity mask, with a physical count between one and that number.
 * countTopologyCores counts distinct cores among a list of processors in a folder laid out like
 * /sys/devices/system/cpu. A core is the package, die and core number taken together. A missing
 * folder, a missing core_id or an entry that is not a number turns the whole count into 0.
 * MonitorWorkArea asks an installed provider and falls back to 1024 by 600 when none is set or it
 * returns false.
 */
#include "platform/system_info.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sched.h>
#include <thread>

using namespace platform;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

TEST(CountCores, MatchesTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    CoreCount count;
    ASSERT_EQ(CountCores(count), 0u);
    // logical must equal the number of processors in the mask exactly.
    EXPECT_EQ(count.logical, static_cast<uint32_t>(CPU_COUNT(&set)));
    EXPECT_GE(count.physical, 1u);
    EXPECT_LE(count.physical, count.logical);
}

TEST(CountCores, AThreadPinnedToOneProcessorCountsOne)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    // Finds the lowest processor in the mask, which cannot be empty while the process is running.
    while (!CPU_ISSET(first, &set))
        ++first;
    CoreCount count;
    uint32_t rc = 1;
    // The mask belongs to the calling thread: pin a thread of our own, not the test runner.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // If pinning fails, rc stays 1 and the test fails instead of counting the wrong mask.
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            rc = CountCores(count);
    });
    pinned.join();
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(count.logical, 1u);
    EXPECT_EQ(count.physical, 1u);
}

// A fake /sys/devices/system/cpu: cpu<N>/topology/{physical_package_id,die_id,core_id}.
class FakeTopology : public testing::Test {
protected:
    // A null string leaves that file out, to model systems that do not provide it.
    void addCpu(uint32_t cpu, const char *package, const char *die, const char *core)
    {
        const std::string folder = m_dir.path() + "/cpu" + std::to_string(cpu) + "/topology";
        std::filesystem::create_directories(folder);
        if (package)
            writeFileOrDie(folder + "/physical_package_id", package);
        if (die)
            writeFileOrDie(folder + "/die_id", die);
        if (core)
            writeFileOrDie(folder + "/core_id", core);
    }
    uint32_t count(const std::vector<uint32_t> &cpus) { return countTopologyCores(m_dir.path(), cpus); }

    TempDir m_dir;
};

TEST_F(FakeTopology, HyperThreadsOfOneCoreCountOnce)
{
    addCpu(0, "0\n", "0\n", "0\n");
    addCpu(1, "0\n", "0\n", "1\n");
    addCpu(2, "0\n", "0\n", "0\n"); // sibling of cpu0
    addCpu(3, "0\n", "0\n", "1\n"); // sibling of cpu1
    // cpu2 and cpu3 share package, die and core with cpu0 and cpu1, so four processors make two
    // cores.
    EXPECT_EQ(count({0, 1, 2, 3}), 2u);
    EXPECT_EQ(count({0, 2}), 1u); // only the processors we may use count
    // cpu1 and cpu2 sit on different cores, so the count is 2.
    EXPECT_EQ(count({1, 2}), 2u);
}

TEST_F(FakeTopology, SameCoreIdOnOtherPackagesOrDiesIsAnotherCore)
{
    addCpu(0, "0\n", "0\n", "0\n");
    addCpu(1, "1\n", "0\n", "0\n");
    addCpu(2, "0\n", "1\n", "0\n");
    addCpu(3, "0\n", nullptr, "0\n"); // kernels before die_id: same as die 0
    // A missing die_id counts as die 0, so cpu3 joins cpu0. cpu1 differs by package and cpu2 by
    // die, which gives 3.
    EXPECT_EQ(count({0, 1, 2, 3}), 3u);
}

TEST_F(FakeTopology, UnreadableTopologyGivesZero)
{
    addCpu(0, "0\n", "0\n", "0\n");
    addCpu(1, "0\n", "0\n", nullptr);
    addCpu(2, "zero\n", "0\n", "1\n");
    addCpu(3, "-1\n", "0\n", "3\n"); // some firmware reports no package number
    EXPECT_EQ(count({0, 1}), 0u);
    EXPECT_EQ(count({0, 2}), 0u);
    EXPECT_EQ(count({0, 7}), 0u); // no folder at all
    // A package of -1 is taken as a value, not an error, so cpu0 and cpu3, on cores 0 and 3, make
    // two.
    EXPECT_EQ(count({0, 3}), 2u);
}

TEST(MonitorWorkArea, ProviderOrFallback)
{
    const Rect fallback{0, 0, 1024, 600};
    auto same = [](const Rect &a, const Rect &b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(MonitorWorkArea(), fallback));

    // seen starts as a non-null dummy, so the later check for nullptr proves the provider really
    // was called without a rectangle.
    const Rect *seen = reinterpret_cast<const Rect *>(1);
    setWorkAreaProvider([&](const Rect *nearRect, Rect &area) {
        seen = nearRect;
        if (nearRect && nearRect->left > 5000)
            return false; // no monitor there
        area = Rect{1920, 0, 3840, 1040};
        return true;
    });
    const Rect near{2000, 100, 2600, 500};
    // near lies on the provider's monitor, so its area comes back and the pointer is passed
    // through unchanged.
    EXPECT_TRUE(same(MonitorWorkArea(&near), Rect{1920, 0, 3840, 1040}));
    EXPECT_EQ(seen, &near);
    EXPECT_TRUE(same(MonitorWorkArea(), Rect{1920, 0, 3840, 1040}));
    EXPECT_EQ(seen, nullptr);
    const Rect far{6000, 0, 6100, 100};
    // The provider returns false for far, so MonitorWorkArea falls back.
    EXPECT_TRUE(same(MonitorWorkArea(&far), fallback));

    // With the provider cleared, even a rectangle it would have answered gets the fallback.
    setWorkAreaProvider(nullptr);
    EXPECT_TRUE(same(MonitorWorkArea(&near), fallback));
}

} // namespace
