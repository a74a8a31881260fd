/*
 * Tests Lock, which is created on first use, records an owner and counts acquires and contended
 * acquires, and HandoverLock, a counted lock whose holds any thread may release. Holder puts a
 * lock in another thread's hands and keeps it there until letGo, so tests can try, wait and
 * release from outside. eventually polls a condition for up to kBound ms. Results are compared
 * with fixed codes: 170 for a try on a taken lock, 258 for an Event wait that timed out, and 0 for
 * success.
 */
#include "platform/lock.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kBound = 5000; // ms; generous bound for anything we wait on

// Polls until cond() holds or kBound ms have passed.
template <class Cond>
bool eventually(Cond cond)
{
    // steady_clock keeps the deadline unaffected by changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Yielding rather than sleeping lets the poll end soon after the condition holds.
        std::this_thread::yield();
    }
    return true;
}

// A thread that holds a lock until told to let go.
class Holder {
public:
    // The constructor waits until the thread holds the lock, so code after construction can rely
    // on the lock being taken.
    template <class Take, class Give>
    Holder(Take take, Give give)
        : m_thread([this, take, give] {
              take();
              m_holding.set();
              m_letGo.wait();
              give();
          })
    {
        EXPECT_EQ(m_holding.wait(kBound), 0u);
    }
    // Letting go here means a failed expectation never leaves the thread holding the lock or the
    // std::thread unjoined.
    ~Holder() { letGo(); }
    void letGo()
    {
        // joinable makes a second letGo, such as the destructor's after an explicit call, do
        // nothing.
        if (m_thread.joinable()) {
            m_letGo.set();
            m_thread.join();
        }
    }

private:
    Event m_holding;
    Event m_letGo;
    // Declared after both events so they are constructed before the thread that uses them starts.
    std::thread m_thread;
};

} // namespace

TEST(Lock, ValueInitialisedLockWorksAndCountsEveryAcquire)
{
    // Value-initialised, the lock is not yet created; the first acquire creates it.
    Lock lock{};
    EXPECT_FALSE(lock.initialised());
    // An owner passed to acquire or tryAcquire is recorded, and release puts owner back to 0.
    EXPECT_EQ(lock.acquire(kOwnerDisplay), 0u);
    EXPECT_TRUE(lock.initialised());
    EXPECT_EQ(lock.owner(), kOwnerDisplay);
    EXPECT_EQ(lock.release(), 0u);
    EXPECT_EQ(lock.owner(), 0u);

    EXPECT_EQ(lock.tryAcquire(kOwnerTimeStamps), 0u);
    EXPECT_EQ(lock.owner(), kOwnerTimeStamps);
    EXPECT_EQ(lock.tryAcquire(), 170u) << "the lock is not re-entrant";
    EXPECT_EQ(lock.release(), 0u);

    EXPECT_EQ(lock.acquireCount(), 2u) << "a failed try is not counted";
    EXPECT_EQ(lock.contendedCount(), 0u);
}

TEST(Lock, AnyOtherCodeCreatesTheLockAndDoesNothingElse)
{
    Lock lock{};
    // Code 99 creates the lock and nothing more; the owner passed with it is not recorded.
    EXPECT_EQ(lock.op(99, kOwnerCameraThread), 0u);
    EXPECT_TRUE(lock.initialised());
    EXPECT_EQ(lock.owner(), 0u);
    EXPECT_EQ(lock.acquireCount(), 0u);
    EXPECT_EQ(lock.tryAcquire(), 0u) << "code 99 must not have taken the lock";
    lock.release();
}

TEST(Lock, DestroyedLockIsCreatedAnewWithCountersKeptAndOwnerCleared)
{
    Lock lock{};
    lock.acquire(kOwnerCameraThread);
    lock.release();
    lock.acquire(kOwnerDisplayDispatch);
    // Owner is cleared and the count of 2 from the two acquires is kept; the next tryAcquire
    // creates the lock again and counts 3.
    EXPECT_EQ(lock.destroy(), 0u) << "a destroy by the holder also lets go";
    EXPECT_FALSE(lock.initialised());
    EXPECT_EQ(lock.owner(), 0u);
    EXPECT_EQ(lock.acquireCount(), 2u);

    EXPECT_EQ(lock.tryAcquire(kOwnerDisplay), 0u);
    EXPECT_TRUE(lock.initialised());
    EXPECT_EQ(lock.acquireCount(), 3u);
    EXPECT_EQ(lock.owner(), kOwnerDisplay);
    lock.release();
}

TEST(Lock, TryOnALockHeldByAnotherThreadReturns170AtOnce)
{
    Lock lock{};
    // prepare is called before the Holder thread first touches the lock.
    lock.prepare();
    Holder holder([&] { lock.acquire(kOwnerCameraThread); }, [&] { lock.release(); });

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.tryAcquire(), 170u);
    // Under a second shows the try did not wait for the holder.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(lock.owner(), kOwnerCameraThread);

    // Neither a release nor a destroy from a thread that does not hold it frees the lock.
    EXPECT_EQ(lock.release(), 0u);
    EXPECT_EQ(lock.destroy(), 0u);
    EXPECT_EQ(lock.tryAcquire(), 170u);

    holder.letGo();
    EXPECT_EQ(lock.tryAcquire(), 0u);
    lock.release();
    // 2 counts the holder's acquire and this successful try; the three failed tries add nothing.
    EXPECT_EQ(lock.acquireCount(), 2u);
}

TEST(Lock, AcquireThatHasToWaitCountsTheContention)
{
    Lock lock{};
    lock.prepare();
    Holder holder([&] { lock.acquire(); }, [&] { lock.release(); });

    Event acquired;
    std::thread waiter([&] {
        lock.acquire(kOwnerDisplay);
        acquired.set();
        lock.release();
    });
    // The count reaches 1 while the holder still has the lock, so a contended acquire is counted
    // before it gets in.
    EXPECT_TRUE(eventually([&] { return lock.contendedCount() == 1; }));
    // wait(0) returns 258 at once when the event is not set.
    EXPECT_EQ(acquired.wait(0), 258u) << "the waiter got in while the lock was held";
    holder.letGo();
    EXPECT_EQ(acquired.wait(kBound), 0u);
    waiter.join();
    EXPECT_EQ(lock.acquireCount(), 2u);
    // Two acquires in all, one of them contended.
    EXPECT_EQ(lock.contendedCount(), 1u);
}

TEST(Lock, KeepsThreadsOutOfEachOther)
{
    Lock lock{};
    lock.prepare();
    long shared = 0; // deliberately not atomic
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // LockHolder takes the lock for one loop body and releases it at scope end;
                // without mutual exclusion the plain increment would lose updates and the sum
                // would fall short of 80000.
                LockHolder hold(lock, kOwnerCameraThread);
                ++shared;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(shared, kThreads * kRounds);
    EXPECT_EQ(lock.acquireCount(), static_cast<uint32_t>(kThreads * kRounds));
    // Owner is back to 0 after the last release.
    EXPECT_EQ(lock.owner(), 0u);
}

TEST(HandoverLock, HolderTakesAgainAndAnyThreadReleasesEachHold)
{
    HandoverLock lock;
    EXPECT_EQ(lock.acquire(), 0u);
    // The holding thread takes a second hold without blocking, so holds counts 2.
    EXPECT_EQ(lock.tryAcquire(), 0u);
    EXPECT_EQ(lock.holds(), 2u);

    std::thread other([&] {
        // Another thread cannot take it while holds are nonzero, yet its release drops one hold.
        EXPECT_EQ(lock.tryAcquire(), 170u);
        EXPECT_EQ(lock.release(), 0u); // the writer hands one hold back
    });
    other.join();
    EXPECT_EQ(lock.holds(), 1u);

    std::thread second([&] {
        EXPECT_EQ(lock.tryAcquire(), 170u) << "one hold is still pending";
        EXPECT_EQ(lock.release(), 0u);
        EXPECT_EQ(lock.tryAcquire(), 0u) << "free once the count is back to zero";
        EXPECT_EQ(lock.release(), 0u);
    });
    second.join();
    EXPECT_EQ(lock.holds(), 0u);
    // The count does not go below 0.
    EXPECT_EQ(lock.release(), 0u) << "a release with nothing held does nothing";
    EXPECT_EQ(lock.holds(), 0u);
}

TEST(HandoverLock, WaiterGetsInOnlyWhenEveryHoldIsReleased)
{
    HandoverLock lock;
    lock.acquire();
    lock.acquire();

    Event acquired;
    std::thread waiter([&] {
        lock.acquire();
        acquired.set();
    });
    lock.release();
    // 50 ms wait: with one of the two holds left the waiter stays out.
    EXPECT_EQ(acquired.wait(50), 258u) << "one hold is still pending";
    // A release from a third thread ends the last hold and lets the waiter in; the waiter thread
    // ends still holding it, so holds is 1.
    std::thread writer([&] { lock.release(); });
    writer.join();
    EXPECT_EQ(acquired.wait(kBound), 0u);
    waiter.join();
    EXPECT_EQ(lock.holds(), 1u);
    // The main thread is not the holder now, so its try fails.
    EXPECT_EQ(lock.tryAcquire(), 170u) << "now the waiter holds it";
    lock.release();
    EXPECT_EQ(lock.tryAcquire(), 0u);
    lock.release();
}

TEST(HandoverLock, ResetDropsEveryHoldAndWakesWaiters)
{
    HandoverLock lock;
    lock.acquire();
    lock.acquire();
    lock.acquire();

    Event acquired;
    std::thread waiter([&] {
        lock.acquire();
        acquired.set();
    });
    EXPECT_EQ(acquired.wait(50), 258u);
    // reset drops all three holds at once and wakes the waiter, which takes one.
    lock.reset();
    EXPECT_EQ(acquired.wait(kBound), 0u);
    waiter.join();
    EXPECT_EQ(lock.holds(), 1u);
    // A second reset clears the waiter's hold even though that thread has ended.
    lock.reset();
    EXPECT_EQ(lock.holds(), 0u);
}
