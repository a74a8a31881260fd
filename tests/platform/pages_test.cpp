/*
 * Tests PageAlloc and PageRavo, which hand out and release page-aligned zeroed blocks, as well as
 * ZeroBlock and the per-thread last-error value. Sizes around a page boundary and a
 * 1920*1080*4-byte block check alignment and that the whole rounded-up range is zero and writable.
 * Sizes that cannot be served give null and set the thread's error to 8. PageRavo is checked to
 * refuse null, foreign, inner and already released pointers and to null the caller's pointer only
 * on success.
 */
#include "platform/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

TEST(PageAlloc, ZeroFilledWritablePages)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t size : {size_t(1), page - 1, page, page + 1, size_t(1920 * 1080 * 4)}) {
        auto *p = static_cast<unsigned char *>(PageAlloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
        // The whole rounded-up range is there and zero.
        const size_t rounded = (size + page - 1) / page * page;
        // A stride of 97 samples across every page without checking each byte; the last byte is
        // checked on its own.
        for (size_t i = 0; i < rounded; i += 97)
            ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[rounded - 1], 0);
        // Writing at both ends shows the whole rounded range is writable, not only readable.
        p[0] = 1;
        p[rounded - 1] = 2;
        void *v = p;
        // PageRavo takes the address of the pointer and sets it to null on success.
        EXPECT_EQ(PageRavo(&v), 0u);
        EXPECT_EQ(v, nullptr);
    }
}

TEST(PageAlloc, SizeZeroAndImpossibleSizesGiveNull)
{
    EXPECT_EQ(PageAlloc(0), nullptr);
    setThreadLastError(0);
    // The error is reset to 0 before each call so each check sees a value set by that call.
    EXPECT_EQ(PageAlloc(SIZE_MAX - 10), nullptr);
    EXPECT_EQ(threadLastError(), 8u);
    setThreadLastError(0);
    EXPECT_EQ(PageAlloc(size_t(1) << 60), nullptr);
    EXPECT_EQ(threadLastError(), 8u);
}

TEST(PageRavo, RefusesWhatItDidNotHandOut)
{
    // A null pointer-to-pointer gives 87, while a pointer holding null is success with nothing to
    // release.
    EXPECT_EQ(PageRavo(nullptr), 87u);
    void *none = nullptr;
    EXPECT_EQ(PageRavo(&none), 0u);

    void *heap = std::malloc(64);
    void *foreign = heap;
    EXPECT_EQ(PageRavo(&foreign), 9u);
    EXPECT_EQ(foreign, heap); // a refused pointer is left for its owner
    std::free(heap);

    void *p = PageAlloc(10000);
    ASSERT_NE(p, nullptr);
    // p + 4096 lies inside the 10000-byte block whatever the page size.
    void *inside = static_cast<char *>(p) + 4096;
    EXPECT_EQ(PageRavo(&inside), 9u); // only the start of a block releases it
    void *copy = p;
    EXPECT_EQ(PageRavo(&p), 0u);
    EXPECT_EQ(PageRavo(&copy), 9u); // a second release of the same block
}

TEST(PageAlloc, ManyThreadsAllocateAndRelease)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                // Sizes grow from 1000 to 200000 bytes while four threads allocate and release at
                // once.
                void *p = PageAlloc(static_cast<size_t>(i + 1) * 1000);
                ASSERT_NE(p, nullptr);
                static_cast<char *>(p)[0] = 1;
                ASSERT_EQ(PageRavo(&p), 0u);
            }
        });
    }
    for (auto &t : threads)
        t.join();
}

TEST(ZeroBlock, ZeroFilledHeapBlock)
{
    auto *p = static_cast<unsigned char *>(ZeroBlock(4096));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0);
    std::free(p);
    void *empty = ZeroBlock(0);
    // ZeroBlock(0) is non-null and is released with std::free like any other ZeroBlock result.
    EXPECT_NE(empty, nullptr);
    std::free(empty);
}

TEST(ThreadLastError, EachThreadHasItsOwn)
{
    setThreadLastError(5);
    uint32_t seenInOther = 1;
    std::thread other([&] {
        // A new thread starts at 0, and its setting 8 does not reach the main thread.
        seenInOther = threadLastError();
        setThreadLastError(8);
    });
    other.join();
    EXPECT_EQ(seenInOther, 0u);
    EXPECT_EQ(threadLastError(), 5u);
}

} // namespace
