/*
 * Tests for the platform thread wrapper. Thread::start runs a callable on a new thread, and the
 * callable's uint32_t result, a fault, an uncaught exception or pthread_exit is turned into an
 * exit code that exitCode() reports once the thread has ended. wait takes a time-out in
 * milliseconds; it returns 0 when the thread has ended and 258 when the time runs out first.
 * waitForAll applies that rule to a list under one deadline, and WorkerRegistry holds threads so
 * that waitForRegisteredWorkers can wait for all of them. Each test holds its bodies on an Event,
 * so the thread's state is known at every check.
 */
#include "platform/thread.h"
#include "platform/sync.h"
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

namespace {

// Time-out in milliseconds for waits that are expected to succeed, so a thread that never ends
// fails the test instead of hanging it.
constexpr uint32_t kBound = 5000;

uint64_t currentTid()
{
    // The kernel's id for the calling thread, which the tests compare with Thread::id().
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

// Sets an event when destroyed: tells when a thread has let go of its body.
struct SetOnDestroy {
    explicit SetOnDestroy(Event &event) : m_event(event) {}
    ~SetOnDestroy() { m_event.set(); }
    // Held by reference, so the Event has to outlive every copy of the guard; the tests declare
    // the event before the guard.
    Event &m_event;
};

// A real fault, which no sanitizer check may report first.
__attribute__((noinline, no_sanitize("address", "undefined"))) uint32_t writeThroughNull()
{
    int *nowhere = nullptr;
    asm volatile("" : "+r"(nowhere)); // keep the store: the optimiser drops a known null one
    *nowhere = 1;
    return 0;
}

} // namespace

TEST(Thread, BodyResultBecomesTheExitCode)
{
    // Keeps the body blocked, so the checks before go.set() see a thread that is still running.
    Event go;
    auto thread = Thread::start([&] {
        go.wait();
        return 42u;
    });
    ASSERT_TRUE(thread);
    // Until the body returns, exitCode reports kStillActive rather than any value the body could
    // give.
    EXPECT_EQ(thread->exitCode(), kStillActive);
    EXPECT_FALSE(thread->finished());
    // A 20 ms wait on the blocked body runs out: 258 is the time-out result, as opposed to 0 for
    // an ended thread.
    EXPECT_EQ(thread->wait(20), 258u);
    go.set();
    EXPECT_EQ(thread->wait(kBound), 0u);
    EXPECT_TRUE(thread->finished());
    EXPECT_EQ(thread->exitCode(), 42u);
    EXPECT_EQ(thread->wait(0), 0u) << "waiting for an ended thread returns at once";
}

TEST(Thread, FaultsAndExceptionsInTheBodyBecomeTheExitCode)
{
    // The fault is caught on the thread and becomes its exit code, so the process survives and
    // wait sees an ordinary end.
    auto faulting = Thread::start(writeThroughNull);
    auto throwing = Thread::start([]() -> uint32_t { throw std::runtime_error("lost"); });
    ASSERT_TRUE(faulting && throwing);
    EXPECT_EQ(faulting->wait(kBound), 0u);
    // The fault and the escaped exception each give their own fixed code, so a caller can tell the
    // two apart.
    EXPECT_EQ(faulting->exitCode(), 0xC0000005u);
    EXPECT_EQ(throwing->wait(kBound), 0u);
    EXPECT_EQ(throwing->exitCode(), 0xE06D7363u);
}

TEST(Thread, BodyLeavingByPthreadExitStillEndsTheThread)
{
    // pthread_exit leaves the body without a return value, yet wait still sees the end and the
    // exit code is 0.
    auto thread = Thread::start([]() -> uint32_t { pthread_exit(nullptr); });
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->wait(kBound), 0u);
    EXPECT_EQ(thread->exitCode(), 0u);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    auto thread = Thread::start(
        [&] {
            ran = true;
            return 5u;
        },
        ThreadOptions{0, true, nullptr});
    ASSERT_TRUE(thread);
    EXPECT_NE(thread->id(), 0u) << "the id is known while suspended";
    // The body never started, so a 50 ms wait times out and ran stays false.
    EXPECT_EQ(thread->wait(50), 258u);
    EXPECT_FALSE(ran);
    EXPECT_EQ(thread->exitCode(), kStillActive);
    thread->resume();
    EXPECT_EQ(thread->wait(kBound), 0u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread->exitCode(), 5u);
    thread->resume(); // no effect on an ended thread
}

TEST(Thread, ThreadDroppedWhileSuspendedEndsWithoutRunningItsBody)
{
    Event bodyReleased;
    std::atomic<bool> ran{false};
    // The guard is copied into the lambda, so its destructor sets bodyReleased only when the
    // thread frees the body.
    auto guard = std::make_shared<SetOnDestroy>(bodyReleased);
    auto thread = Thread::start(
        [&ran, guard] {
            ran = true;
            return 0u;
        },
        ThreadOptions{0, true, nullptr});
    ASSERT_TRUE(thread);
    // After this, the lambda holds the only reference to the guard.
    guard.reset();
    // Dropping the last reference to a suspended thread has to end it without running the body and
    // still release the body; otherwise bodyReleased never fires.
    thread.reset();
    EXPECT_EQ(bodyReleased.wait(kBound), 0u) << "the thread kept its body";
    EXPECT_FALSE(ran);
}

TEST(Thread, IdIsTheKernelThreadIdAndNameIsCutTo15Characters)
{
    std::atomic<uint64_t> seenTid{0};
    std::atomic<bool> current{false};
    // Declared before start so that the body can read it; the body waits on started until the
    // assignment below has finished.
    std::shared_ptr<Thread> thread;
    char name[32] = {};
    Event started;
    thread = Thread::start(
        [&] {
            started.wait();
            seenTid = currentTid();
            current = thread->isCurrent();
            // The buffer is larger than the 16 bytes, terminator included, that a Linux thread
            // name can hold.
            pthread_getname_np(pthread_self(), name, sizeof name);
            return 0u;
        },
        ThreadOptions{0, false, "display-pool-thread-12"});
    ASSERT_TRUE(thread);
    started.set();
    ASSERT_EQ(thread->wait(kBound), 0u);
    EXPECT_EQ(thread->id(), seenTid.load());
    EXPECT_NE(thread->id(), currentTid());
    EXPECT_TRUE(current);
    EXPECT_FALSE(thread->isCurrent());
    // "display-pool-thread-12" keeps its first 15 bytes, the most a Linux thread name holds before
    // the terminator.
    EXPECT_STREQ(name, "display-pool-th");

    // A name is never cut inside a UTF-8 character: 14 bytes, then a two-byte "é".
    thread = Thread::start(
        [&] {
            pthread_getname_np(pthread_self(), name, sizeof name);
            return 0u;
        },
        ThreadOptions{0, false, "camera-thread-\xC3\xA9-7"});
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->wait(kBound), 0u);
    // The 15th byte would be the first half of the two-byte character, so the name stops after 14
    // bytes.
    EXPECT_STREQ(name, "camera-thread-");
}

TEST(Thread, StackSizeIsTheRequestRoundedUpToAUsableSize)
{
    struct Case {
        size_t requested;
        size_t atLeast;
    };
    // The page size, used for the middle case: a request just above 512 KiB has to be rounded up
    // by at least one page.
    const long page = sysconf(_SC_PAGESIZE);
    // 1 byte is raised to PTHREAD_STACK_MIN, 512 KiB + 1 is rounded up past a page boundary, and 8
    // MiB is already a usable size.
    for (Case c : {Case{1, static_cast<size_t>(PTHREAD_STACK_MIN)},
                   Case{512 * 1024 + 1, 512 * 1024 + static_cast<size_t>(page)}, Case{8 << 20, 8 << 20}}) {
        size_t actual = 0;
        auto thread = Thread::start(
            [&] {
                pthread_attr_t attr;
                // If the attributes cannot be read, actual stays 0 and the lower-bound check
                // fails.
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &actual);
                    pthread_attr_destroy(&attr);
                }
                return 0u;
            },
            ThreadOptions{c.requested, false, nullptr});
        ASSERT_TRUE(thread) << c.requested;
        ASSERT_EQ(thread->wait(kBound), 0u);
        EXPECT_GE(actual, c.atLeast) << "requested " << c.requested;
        // The rounding may add guard or alignment space but stays within 1 MiB above the floor.
        EXPECT_LT(actual, c.atLeast + (1 << 20)) << "requested " << c.requested;
    }
}

TEST(Thread, ThreadThatCannotBeCreatedGivesNullAndTheSystemError)
{
    uint32_t rc = 0;
    // A 2^46-byte (64 TiB) stack cannot be allocated, so start returns null and stores the
    // system's error in rc.
    auto thread = Thread::start([] { return 0u; }, ThreadOptions{size_t(1) << 46, false, nullptr}, &rc);
    EXPECT_FALSE(thread);
    EXPECT_EQ(rc, 8u);
}

TEST(Thread, WaitForAllUsesOneDeadlineAndSkipsNullEntries)
{
    Event go;
    // All three bodies block on the same Event.
    std::shared_ptr<Thread> blocked[3];
    for (auto &t : blocked) {
        t = Thread::start([&] {
            go.wait();
            go.set(); // pass the wake-up on to the next one
            return 0u;
        });
        ASSERT_TRUE(t);
    }
    // The null entry shows that waitForAll passes over null pointers instead of failing on them.
    Thread *all[] = {blocked[0].get(), nullptr, blocked[1].get(), blocked[2].get()};

    const auto start = std::chrono::steady_clock::now();
    // All three threads are still blocked, so the shared 200 ms deadline runs out.
    EXPECT_EQ(waitForAll(all, 200), 258u);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    // If each of the three threads were given its own 200 ms, the wait would last about 600 ms.
    EXPECT_LT(waited, std::chrono::milliseconds(550)) << "each thread got its own time-out";

    go.set();
    EXPECT_EQ(waitForAll(all, kBound), 0u);
    // Threads that have ended satisfy even a zero time-out, and an empty list returns 0 at once.
    EXPECT_EQ(waitForAll(all, 0), 0u);
    EXPECT_EQ(waitForAll({}, 0), 0u);
}

TEST(WorkerRegistry, WaitCoversRegisteredThreadsAndSnapshotDropsEndedOnes)
{
    auto &registry = WorkerRegistry::instance();
    // The registry is a single instance for the whole process, so entries left by other tests are
    // cleared first.
    registry.clear();

    Event go;
    auto ended = Thread::start([] { return 0u; });
    // The exit code is go.wait()'s result, which is 0 once go is set.
    auto running = Thread::start([&] { return go.wait(); });
    ASSERT_TRUE(ended && running);
    ASSERT_EQ(ended->wait(kBound), 0u);
    registry.add(WorkerKind::Display, ended);
    registry.add(WorkerKind::Camera, running);
    // A null entry is accepted and then ignored by both snapshot and the wait.
    registry.add(WorkerKind::Discovery, nullptr);

    auto snapshot = registry.snapshot();
    // The snapshot leaves out the ended thread and the null entry, so only the running thread
    // remains.
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0], running);

    // The running thread is still blocked, so the 30 ms wait runs out.
    EXPECT_EQ(waitForRegisteredWorkers(30), 258u);
    go.set();
    EXPECT_EQ(waitForRegisteredWorkers(kBound), 0u);
    // After the thread ends, the snapshot is empty.
    EXPECT_TRUE(registry.snapshot().empty());
    EXPECT_EQ(waitForRegisteredWorkers(0), 0u);

    auto dropped = Thread::start([&] { return go.wait(); });
    ASSERT_TRUE(dropped);
    registry.add(WorkerKind::Camera, dropped);
    // clear only forgets the entry: the thread it held keeps running, blocked on go.
    registry.clear();
    EXPECT_EQ(waitForRegisteredWorkers(0), 0u) << "a cleared registry waits for nothing";
    go.set();
    // The thread outlived clear and ends normally once it is released.
    EXPECT_EQ(dropped->wait(kBound), 0u);
}
