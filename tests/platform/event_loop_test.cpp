/*
 * Exercises the message loop: posts from another thread, the idle hook, repeating timers, messages
 * that own memory blocks, and one-shot pumping. run delivers messages to the handler on the loop's
 * own thread until quit is called, then returns the quit code. pump handles only what is already
 * queued.
 */
#include "platform/event_loop.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::EventLoop;
using platform::Message;

TEST(EventLoop, DeliversPostsFromOtherThreadsInOrderAndEndsWithTheQuitCode)
{
    EventLoop loop;
    std::vector<uintptr_t> seen;
    loop.setHandler([&](Message &m) {
        EXPECT_TRUE(loop.isMainThread());
        seen.push_back(m.wParam);
        if (m.wParam == 999)
            loop.quit(42);
    });
    // A single producer posts 0 to 99 and then 999; the handler must see them in that order, and
    // 999 ends the loop.
    std::thread producer([&] {
        for (uintptr_t i = 0; i < 100; ++i)
            loop.post(0x9140, i);
        loop.post(0x9140, 999);
    });
    EXPECT_EQ(loop.run(), 42);
    producer.join();
    ASSERT_EQ(seen.size(), 101u);
    for (uintptr_t i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    // After run has ended, post reports failure.
    EXPECT_FALSE(loop.post(0x9140, 1)) << "a loop that ended takes no more messages";
}

TEST(EventLoop, IdleHookRunsWhenTheQueueIsEmptyAndMayPost)
{
    EventLoop loop;
    int idles = 0;
    bool posted = false;
    // The first idle call posts the continuation, and the handler posts 0x1234 only for the first
    // continuation it receives, so a count of 1 shows it was delivered exactly once.
    loop.setIdleHook([&] {
        ++idles;
        if (!posted) {
            posted = true;
            loop.post(platform::msg::kStartupContinuation);
        }
    });
    int continuations = 0;
    loop.setHandler([&](Message &m) {
        if (m.id == platform::msg::kStartupContinuation && ++continuations == 1)
            loop.post(0x1234);
        if (m.id == 0x1234)
            loop.quit(0);
    });
    loop.run();
    EXPECT_EQ(continuations, 1);
    EXPECT_GE(idles, 1);
}

TEST(EventLoop, TimersFireRepeatedlyUntilStopped)
{
    EventLoop loop;
    int fired = 0;
    const uint64_t start = platform::monotonicMs();
    loop.setHandler([&](Message &m) {
        ASSERT_EQ(m.id, platform::msg::kTimer);
        ASSERT_EQ(m.wParam, 8000u);
        if (++fired == 3) {
            loop.stopTimer(8000);
            loop.quit(0);
        }
    });
    // The timer is started from inside the running loop on the first idle call; the mutable
    // capture keeps started between calls.
    loop.setIdleHook([&, started = false]() mutable {
        if (!started) {
            started = true;
            loop.startTimer(8000, 10);
        }
    });
    loop.run();
    EXPECT_EQ(fired, 3);
    // Three 10 ms periods must take at least 25 ms.
    EXPECT_GE(platform::monotonicMs() - start, 25u) << "three periods of 10 ms";
}

TEST(EventLoop, MessagesOwnTheirBlocksAndDropThemWhenNotDelivered)
{
    EventLoop loop;
    Message m;
    m.id = platform::msg::kErrorLog;
    m.block.reset(new char[16]());
    loop.post(std::move(m));
    // Quit is requested before run, so run returns 0 at once and the queued message is never
    // handled.
    loop.quit(0);
    EXPECT_EQ(loop.run(), 0); // the queued block is freed with the queue (checked by asan)
}

TEST(EventLoop, PumpHandlesWhatIsQueuedNow)
{
    EventLoop loop;
    int handled = 0;
    loop.setHandler([&](Message &) {
        // Posted during the first pump, 7 is left for the second one.
        if (++handled == 1)
            loop.post(7); // not handled by this pump
    });
    loop.post(1);
    loop.post(2);
    loop.pump();
    EXPECT_EQ(handled, 2);
    loop.pump();
    EXPECT_EQ(handled, 3);
}

} // namespace
