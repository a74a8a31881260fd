/*
 * Tests Semaphore and Event. Waits return 0 when satisfied and 258 on timeout. A release that
 * would take the count past its maximum returns 298 and changes nothing. An Event lets one waiter
 * through per set and then resets itself. Waits that should succeed are bounded by kBound, so a
 * lost wake-up fails the test instead of hanging it.
 */
#include "platform/sync.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;

namespace {

// Five seconds, in the milliseconds that wait takes.
constexpr uint32_t kBound = 5000;

using Clock = std::chrono::steady_clock;

using testing_support::msSince;

} // namespace

TEST(Semaphore, ReleasePastTheMaximumFailsWith298AndKeepsTheCount)
{
    Semaphore sem(1, 3);
    uint32_t previous = 77;
    // previous receives the count from before the release, both when it succeeds and when it is
    // refused.
    EXPECT_EQ(sem.release(2, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(sem.count(), 3u);

    EXPECT_EQ(sem.release(1, &previous), 298u);
    EXPECT_EQ(previous, 3u);
    EXPECT_EQ(sem.count(), 3u);

    EXPECT_EQ(sem.wait(0), 0u);
    EXPECT_EQ(sem.release(2), 298u) << "2 would pass the maximum even though 1 fits";
    EXPECT_EQ(sem.count(), 2u);
    // 2 plus 0xFFFFFFFF would wrap to 1 in 32 bits, so this release is refused as well.
    EXPECT_EQ(sem.release(0xFFFFFFFFu), 298u) << "no wrap-around of the count";
    EXPECT_EQ(sem.count(), 2u);
    // Releasing zero is refused with 87 rather than treated as a harmless no-op.
    EXPECT_EQ(sem.release(0), 87u);
}

TEST(Semaphore, BinarySemaphoreAsTheFrameRingUsesIt)
{
    Semaphore ring(1, 1);
    EXPECT_EQ(ring.wait(0), 0u);
    EXPECT_EQ(ring.wait(0), 258u);
    EXPECT_EQ(ring.release(), 0u);
    EXPECT_EQ(ring.release(), 298u);
    EXPECT_EQ(ring.count(), 1u);
}

TEST(Semaphore, InitialCountAboveTheMaximumIsClamped)
{
    // An initial count of 5 is cut to the maximum of 2, so the semaphore starts full.
    Semaphore sem(5, 2);
    EXPECT_EQ(sem.count(), 2u);
    EXPECT_EQ(sem.maximum(), 2u);
    EXPECT_EQ(sem.release(), 298u);
}

TEST(Semaphore, WaitTimesOutAfterItsTimeOut)
{
    Semaphore sem(0, 1);
    const auto start = Clock::now();
    EXPECT_EQ(sem.wait(60), 258u);
    EXPECT_GE(msSince(start), 60);
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesAnInfiniteWait)
{
    Semaphore sem(0, 10);
    std::atomic<int> taken{0};
    // Thread a waits with no timeout and b with kBound; release(2) lets both through and leaves
    // the count at 0.
    std::thread a([&] {
        if (sem.wait() == 0)
            ++taken;
    });
    std::thread b([&] {
        if (sem.wait(kBound) == 0)
            ++taken;
    });
    EXPECT_EQ(sem.release(2), 0u);
    a.join();
    b.join();
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(sem.count(), 0u);
}

TEST(Event, AutoResetsAfterReleasingOneWaiter)
{
    Event event;
    EXPECT_EQ(event.wait(0), 258u);
    event.set();
    event.set(); // setting a set event does not queue a second signal
    EXPECT_EQ(event.wait(0), 0u);
    EXPECT_EQ(event.wait(0), 258u);

    Event initiallySet(true);
    // reset clears the initial set state, so a zero-timeout wait then fails.
    initiallySet.reset();
    EXPECT_EQ(initiallySet.wait(0), 258u);
}

TEST(Event, OneSetWakesOneOfTwoWaiters)
{
    Event event;
    Semaphore done(0, 2);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (event.wait(kBound) == 0)
            ++woken;
        // done is released whether or not the wait succeeded, so the main thread learns that this
        // waiter finished.
        done.release();
    };
    std::thread a(waiter);
    std::thread b(waiter);
    event.set();
    EXPECT_EQ(done.wait(kBound), 0u);
    // One set woke exactly one waiter; the other waits on until the second set.
    EXPECT_EQ(woken.load(), 1);
    event.set();
    EXPECT_EQ(done.wait(kBound), 0u);
    EXPECT_EQ(woken.load(), 2);
    a.join();
    b.join();
}

TEST(Event, WaitTimesOutAfterItsTimeOut)
{
    Event event;
    const auto start = Clock::now();
    EXPECT_EQ(event.wait(60), 258u);
    EXPECT_GE(msSince(start), 60);

    const auto slept = Clock::now();
    // sleepMs is checked against the same steady clock.
    sleepMs(20);
    EXPECT_GE(msSince(slept), 20);
}
