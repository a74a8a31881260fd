/*
 * Tests the fault guard. runGuarded and guarded run a function and turn a processor fault or a C++
 * exception inside it into a numeric code instead of ending the process, recording details that
 * lastFault returns. Cases cover repeated catches on the same thread and on another, nested
 * guards, the signal mask and stack after the jump out, stack overflow on a small thread stack,
 * and faults outside any guard, which must still kill the process. The fault functions are kept
 * out of inlining and sanitizer checks so that each fault is a real signal.
 */
#include "platform/fault_guard.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

#if defined(__SANITIZE_ADDRESS__)
// Set when built with AddressSanitizer (GCC macro or Clang feature test); the death tests then
// expect the sanitizer's report instead of a plain signal.
#define WH2_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WH2_UNDER_ASAN 1
#endif
#endif

// The faults are real: no sanitizer check may report them first.
#define WH2_RAW_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

namespace {

// The kernel thread id from the raw syscall, which is what lastFault is compared against as
// threadId.
uint64_t currentTid()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

WH2_RAW_FAULT uint32_t writeThroughNull(void *)
{
    int *nowhere = nullptr;
    asm volatile("" : "+r"(nowhere)); // hide the null from the optimiser, which drops the store
    *nowhere = 1;
    return 0;
}

WH2_RAW_FAULT uint32_t divideByZero(void *)
{
    // volatile stops the compiler from folding the division, so the divide really runs.
    volatile int divisor = 0;
    volatile int dividend = 7;
    return static_cast<uint32_t>(dividend / divisor);
}

WH2_RAW_FAULT uint32_t illegalInstruction(void *)
{
    // Emits a trap instruction, expected here to raise SIGILL.
    __builtin_trap();
}

uint32_t throwException(void *)
{
    throw std::runtime_error("thrown inside a guard");
}

// A fault function, the code the guard must return and record, and the signal behind it (0 for an
// exception).
struct FaultCase {
    const char *name;
    GuardedFn fn;
    uint32_t code;
    int signal;
};

class FaultGuardCases : public testing::TestWithParam<FaultCase> {};

void expectCaught(const FaultCase &c)
{
    // Two rounds show the guard still works after it has caught a fault.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(runGuarded(c.fn, nullptr), c.code) << c.name << " round " << round;
        const FaultRecord fault = lastFault();
        EXPECT_EQ(fault.code, c.code);
        EXPECT_EQ(fault.flags, 0u);
        EXPECT_EQ(fault.signal, c.signal);
        EXPECT_EQ(fault.threadId, currentTid());
        // The recorded address is the faulting data address, which is 0 for a write through null.
        if (c.signal == SIGSEGV) {
            EXPECT_EQ(fault.address, 0u) << "the null write's data address";
        }
        // Only signal faults have a program counter checked; an exception is recorded with signal
        // 0.
        if (c.signal != 0) {
            EXPECT_NE(fault.pc, 0u);
        }
    }
}

} // namespace

TEST_P(FaultGuardCases, IsCaughtTwiceInARowAndOnAnotherThread)
{
    expectCaught(GetParam());
    // GetParam is static in GoogleTest, so the lambda can call it on the new thread without
    // capturing anything.
    std::thread other([] { expectCaught(GetParam()); });
    other.join();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultGuardCases,
                         testing::Values(
                             // The common driver bug: a write through a null pointer.
                             FaultCase{"NullWrite", writeThroughNull, 0xC0000005u, SIGSEGV},
                             // Integer division traps on this processor; the code tells it from memory faults.
                             FaultCase{"IntegerDivideByZero", divideByZero, 0xC0000094u, SIGFPE},
                             FaultCase{"IllegalInstruction", illegalInstruction, 0xC000001Du, SIGILL},
                             // A C++ exception never leaves a guard; it is recorded without a signal.
                             FaultCase{"CppException", throwException, 0xE06D7363u, 0}),
                         [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(FaultGuard, ResultPassesThroughWhenNothingGoesWrong)
{
    int calls = 0;
    // With no fault, guarded returns the lambda's result (1 + 40), and 0 for a void lambda.
    EXPECT_EQ(guarded([&] { return ++calls + 40; }), 41u);
    EXPECT_EQ(guarded([&] { ++calls; }), 0u);
    EXPECT_EQ(calls, 2);
}

TEST(FaultGuard, InnerGuardCatchesAndOuterGuardStillWorksAfterwards)
{
    int steps = 0;
    const uint32_t outer = guarded([&] {
        // The inner guard catches the null write and execution continues in the outer lambda; the
        // outer guard then catches the divide.
        EXPECT_EQ(guarded([&] { return writeThroughNull(nullptr); }), 0xC0000005u);
        ++steps;
        EXPECT_EQ(guarded([&] { return 3u; }), 3u);
        ++steps;
        return divideByZero(nullptr); // now the outer guard must catch
    });
    EXPECT_EQ(outer, 0xC0000094u);
    EXPECT_EQ(steps, 2);
    // A guard used after the nested ones still returns normally.
    EXPECT_EQ(guarded([] { return 9u; }), 9u);
}

TEST(FaultGuard, SignalMaskAfterACaughtFaultEqualsTheMaskBefore)
{
    sigset_t before, after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    // Signals blocked inside the guard before the fault must not stay blocked once the guard
    // returns.
    const uint32_t result = guarded([] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        return writeThroughNull(nullptr);
    });
    EXPECT_EQ(result, 0xC0000005u);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
}

namespace {

// A frame with a local array, so a sanitizer guards it with poisoned bytes around it.
__attribute__((noinline)) uint32_t faultWithLocals(void *)
{
    // volatile keeps the array from being optimised away, so the sanitizer instruments this frame.
    volatile char locals[256];
    for (size_t i = 0; i < sizeof locals; ++i)
        locals[i] = static_cast<char>(i);
    return writeThroughNull(nullptr) + locals[17];
}

__attribute__((noinline)) int useStack()
{
    volatile char block[16384];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = static_cast<char>(i);
    int sum = 0;
    for (size_t i = 0; i < sizeof block; i += 512)
        sum += block[i];
    return sum;
}

} // namespace

TEST(FaultGuard, StackBelowTheGuardIsUsableAfterAFault)
{
    // Under AddressSanitizer the jump skips the frames' clean-up; stale poison would be
    // reported here as a bad stack access.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runGuarded(faultWithLocals, nullptr), 0xC0000005u);
        // Writing 16 KiB of stack where the faulted frames were shows that no stale poison is
        // left.
        EXPECT_NE(useStack(), -1);
    }
}

namespace {

__attribute__((noinline)) uint32_t recurse(uint32_t depth)
{
    // Each call takes at least 512 bytes, so a 256 KiB stack runs out long before depth could
    // wrap.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == 0xFFFFFFFFu)
        return 0;
    return recurse(depth + 1) + frame[0];
}

} // namespace

TEST(FaultGuard, StackOverflowOnASmallStackIsCaughtAndTheThreadGoesOn)
{
    auto thread = Thread::start(
        [] {
            // The overflow yields the same code as a null write, and a second guard on the same
            // thread still works.
            const uint32_t overflow = guarded([] { return recurse(0); });
            const uint32_t after = guarded([] { return 11u; });
            // 7 means both checks passed; otherwise the thread returns the overflow code for the
            // failure message.
            return overflow == 0xC0000005u && after == 11u ? 7u : overflow;
        },
        ThreadOptions{256 * 1024, false, "overflow"});
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->wait(30000), 0u);
    EXPECT_EQ(thread->exitCode(), 7u);
    // Read on the main thread, lastFault reports the overflow thread's fault and thread id.
    EXPECT_EQ(lastFault().code, 0xC0000005u);
    EXPECT_EQ(lastFault().threadId, thread->id());
}

using FaultGuardDeathTest = testing::Test;

TEST_F(FaultGuardDeathTest, FaultOutsideAnyGuardStillEndsTheProcess)
{
    // The threadsafe style runs the death test in a fresh process, which suits code that starts
    // threads and installs signal handlers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto faultAfterACaughtOne = [] {
        installFaultHandlers();
        // Exit codes 3 and 4 mark the paths where the guarded fault was not caught or the
        // unguarded one did not end the process.
        if (runGuarded(writeThroughNull, nullptr) != 0xC0000005u)
            _exit(3);
        writeThroughNull(nullptr);
        _exit(4);
    };
#ifdef WH2_UNDER_ASAN
    // The sanitizer's own handler still reports faults that no guard covers.
    EXPECT_DEATH(faultAfterACaughtOne(), "AddressSanitizer: SEGV");
#else
    EXPECT_EXIT(faultAfterACaughtOne(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

TEST_F(FaultGuardDeathTest, FaultOutsideAnyGuardOnAnotherThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto faultOnThread = [] {
        installFaultHandlers();
        std::thread other([] {
            // Even though this thread has been inside a guard before, the unguarded divide
            // afterwards must still end the process with SIGFPE.
            guarded([] { return 0u; }); // the thread has been inside a guard before
            divideByZero(nullptr);
        });
        other.join();
        _exit(4);
    };
#ifdef WH2_UNDER_ASAN
    EXPECT_DEATH(faultOnThread(), "AddressSanitizer: FPE");
#else
    EXPECT_EXIT(faultOnThread(), testing::KilledBySignal(SIGFPE), "");
#endif
}
