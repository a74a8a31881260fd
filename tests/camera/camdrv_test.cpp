// The driver contract as a driver sees it: the size rules of both tables, exercised through a
// real driver library built against camdrv.h alone.
#include "camera/camdrv.h"
#include "camera/host_services.h"
#include "fixture_support.h"
#include "platform/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CopyCase {
    const char *name;
    uint32_t given;
    uint32_t own;
    uint32_t bytes;
};

class TableCopyBytes : public testing::TestWithParam<CopyCase> {};

TEST_P(TableCopyBytes, CopiesWholeSlotsUpToTheSmallerTable)
{
    const CopyCase &c = GetParam();
    EXPECT_EQ(camdrv_TableCopyBytes(c.given, c.own), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableCopyBytes,
                         testing::Values(
                             // the host and the driver know the same table
                             CopyCase{"Same", 208, 208, 200},
                             // an older host: the driver's extra slots stay zero
                             CopyCase{"HostWithoutPlatformSlots", CAMDRV_HOST_SERVICES_BASE_SIZE, 208, 184},
                             // a newer host: the driver copies no more than its own table holds
                             CopyCase{"LargerThanOwn", 256, 208, 200},
                             // a size word inside a slot must not copy half a pointer
                             CopyCase{"HalfSlot", 12, 208, 0}, CopyCase{"SlotAndAHalf", 20, 208, 8},
                             // the size word alone, or less, carries no slot
                             CopyCase{"SizeWordOnly", 8, 208, 0}, CopyCase{"Garbage", 3, 208, 0},
                             CopyCase{"Zero", 0, 64, 0}),
                         [](const testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

class DriverTables : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_driver.load(camera_test::fixturePath("scripted_driver")), 0u) << m_driver.errorText();
        m_getVectors = m_driver.function<CamdrvGetVectorsFn>("_camdrv_GetVectors@4", "camdrv_GetVectors");
        m_setVectors = m_driver.function<CamdrvSetVectorsFn>("_camdrv_SetVectors@4", "camdrv_SetVectors");
        m_services = reinterpret_cast<const CamdrvHostServices *(*)()>(m_driver.symbol("fixture_services"))();
        ASSERT_TRUE(m_getVectors && m_setVectors && m_services);
    }

    platform::Library m_driver;
    CamdrvGetVectorsFn m_getVectors = nullptr;
    CamdrvSetVectorsFn m_setVectors = nullptr;
    const CamdrvHostServices *m_services = nullptr;
};

TEST_F(DriverTables, GetVectorsFillsTheSixOperationsAndNothingBeyondTheTable)
{
    // A buffer larger than the table, with a canary behind it: a newer host's table.
    struct {
        CamdrvDriverOps ops;
        uint64_t canary[2];
    } big;
    std::memset(&big, 0xA5, sizeof big);
    big.ops.size = sizeof big;
    big.ops.reserved0 = nullptr;
    ASSERT_EQ(m_getVectors(&big.ops), 0u);
    EXPECT_EQ(big.ops.size, sizeof big) << "the size word is the host's";
    EXPECT_EQ(big.ops.reserved0, nullptr);
    EXPECT_TRUE(big.ops.QueryFormat && big.ops.Setup && big.ops.Startup && big.ops.GetFrame && big.ops.Shutdown &&
                big.ops.Tell);
    EXPECT_EQ(big.canary[0], 0xA5A5A5A5A5A5A5A5ULL);
    EXPECT_EQ(big.canary[1], 0xA5A5A5A5A5A5A5A5ULL);
}

TEST_F(DriverTables, GetVectorsGivenATooSmallTableSucceedsWithoutFillingIt)
{
    for (uint32_t size : {0u, 8u, 32u, CAMDRV_DRIVER_OPS_MIN_SIZE - 8}) {
        CamdrvDriverOps ops;
        std::memset(&ops, 0, sizeof ops);
        ops.size = size;
        EXPECT_EQ(m_getVectors(&ops), 0u) << size;
        EXPECT_EQ(ops.QueryFormat, nullptr) << size;
        EXPECT_EQ(ops.Tell, nullptr) << size;
    }
    EXPECT_EQ(m_getVectors(nullptr), 87u);
}

TEST_F(DriverTables, SetVectorsKeepsTheSlotsTheSizeWordCovers)
{
    CamdrvHostServices table;
    camera::buildHostServices(table, nullptr);
    ASSERT_EQ(m_setVectors(&table), 0u);
    EXPECT_TRUE(CAMDRV_HAS(m_services, PostToWindow));
    EXPECT_TRUE(CAMDRV_HAS(m_services, ShowMessage));

    // An older host: 23 slots, no platform slots.
    camera::buildHostServices(table, nullptr, CAMDRV_HOST_SERVICES_BASE_SIZE);
    ASSERT_EQ(m_setVectors(&table), 0u);
    EXPECT_TRUE(CAMDRV_HAS(m_services, HostQuery));
    EXPECT_TRUE(CAMDRV_HAS(m_services, NetWaitReadable));
    EXPECT_FALSE(CAMDRV_HAS(m_services, PostToWindow));
    EXPECT_FALSE(CAMDRV_HAS(m_services, ShowMessage));
}

TEST_F(DriverTables, SetVectorsFromANewerHostCopiesOnlyItsOwnSlots)
{
    struct {
        CamdrvHostServices table;
        void *extra[2];
    } newer;
    camera::buildHostServices(newer.table, nullptr);
    newer.table.size = sizeof newer;
    newer.extra[0] = newer.extra[1] = reinterpret_cast<void *>(0x1234);
    ASSERT_EQ(m_setVectors(&newer.table), 0u);
    EXPECT_EQ(m_services->size, sizeof(CamdrvHostServices));
    EXPECT_EQ(m_services->ShowMessage, newer.table.ShowMessage);
}

TEST_F(DriverTables, SetVectorsRefusesATableWithoutHostQuery)
{
    CamdrvHostServices table;
    camera::buildHostServices(table, nullptr);
    ASSERT_EQ(m_setVectors(&table), 0u);
    ASSERT_NE(m_services->FrameTime, nullptr);

    // Slots 0 and 1 only: no HostQuery, so the copy is emptied and the call fails.
    camera::buildHostServices(table, nullptr, static_cast<uint32_t>(CAMDRV_SLOT_OFF(2)));
    EXPECT_EQ(m_setVectors(&table), 87u);
    EXPECT_EQ(m_services->FrameTime, nullptr);
    EXPECT_EQ(m_setVectors(nullptr), 87u);
}

} // namespace
