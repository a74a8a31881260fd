#include "fault_guard.h"

#include "rc.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <cxxabi.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

// Windows codes for the floating-point faults that the header does not list; the FPU masks
// them by default, so they only appear when a driver unmasks them.
constexpr uint32_t kExcFltDenormal = 0xC000008D;
constexpr uint32_t kExcFltInexact = 0xC000008F;
constexpr uint32_t kExcFltInvalid = 0xC0000090;
constexpr uint32_t kExcFltOverflow = 0xC0000091;
constexpr uint32_t kExcFltUnderflow = 0xC0000093;

constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct GuardFrame {
    sigjmp_buf env;
    GuardFrame *prev;
    volatile uint32_t code;
};

// The innermost guard of this thread. Read by the signal handler, so it is plain data with
// the initial-exec model (no lazy TLS allocation inside the handler).
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame *t_innermost = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_altStackChecked = false;

// An alternate signal stack we allocated for this thread, freed when the thread ends. Its
// lowest page is a guard, so a handler that overflows it ends the process instead of
// writing over whatever lies below.
struct OwnedAltStack {
    void *memory = nullptr; // the whole mapping, guard page included
    size_t size = 0;
    void *stack = nullptr; // what the system was given

    ~OwnedAltStack()
    {
        if (!memory)
            return;
        stack_t current{};
        // Only disable it when it is still the one in use (nobody replaced it since).
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack && !(current.ss_flags & SS_ONSTACK)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory, size);
    }
};
thread_local OwnedAltStack t_ownedAltStack;

// The last fault, written by any thread (also from the signal handler): a sequence lock of
// atomics, so the handler stays async-signal-safe and readers never see a torn record.
struct LastFaultStore {
    std::atomic<uint64_t> sequence{0}; // odd while a writer is inside
    std::atomic<uint32_t> code{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<uintptr_t> address{0};
    std::atomic<uintptr_t> pc{0};
    std::atomic<int> signal{0};
    std::atomic<uint64_t> threadId{0};
};
LastFaultStore g_lastFault;

struct sigaction g_previous[NSIG];
std::once_flag g_installOnce;

uint64_t currentTid()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

void recordFault(uint32_t code, uintptr_t address, uintptr_t pc, int signal)
{
    // Take the writer side; give up after a bounded spin rather than hang a faulting thread
    // should a writer have been interrupted on this very thread.
    uint64_t seq = g_lastFault.sequence.load(std::memory_order_relaxed);
    for (int attempt = 0;; ++attempt) {
        if (!(seq & 1) && g_lastFault.sequence.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire,
                                                                     std::memory_order_relaxed))
            break;
        if (attempt > (1 << 20))
            return;
        seq = g_lastFault.sequence.load(std::memory_order_relaxed);
    }
    // The acquiring exchange above keeps the stores below from moving ahead of it.
    g_lastFault.code.store(code, std::memory_order_relaxed);
    g_lastFault.flags.store(0, std::memory_order_relaxed);
    g_lastFault.address.store(address, std::memory_order_relaxed);
    g_lastFault.pc.store(pc, std::memory_order_relaxed);
    g_lastFault.signal.store(signal, std::memory_order_relaxed);
    g_lastFault.threadId.store(currentTid(), std::memory_order_relaxed);
    g_lastFault.sequence.store(seq + 2, std::memory_order_release);
}

uint32_t codeForSignal(int sig, const siginfo_t *info)
{
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        return rc::ExcAccessViolation;
    case SIGILL:
        return rc::ExcIllegalInstruction;
    case SIGFPE:
        switch (info ? info->si_code : 0) {
        case FPE_INTOVF:
            return rc::ExcIntOverflow;
        case FPE_FLTDIV:
            return rc::ExcFltDivideByZero;
        case FPE_FLTOVF:
            return kExcFltOverflow;
        case FPE_FLTUND:
            return kExcFltUnderflow;
        case FPE_FLTRES:
            return kExcFltInexact;
        case FPE_FLTINV:
            return kExcFltInvalid;
        case FPE_FLTSUB:
            return kExcFltDenormal;
        default:
            return rc::ExcIntDivideByZero; // FPE_INTDIV, and a SIGFPE sent by kill
        }
    default:
        return rc::ExcAccessViolation;
    }
}

uintptr_t faultPc(const void *uctx)
{
    if (!uctx)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(uctx);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// A fault outside any guard goes to whoever handled the signal before us (a sanitizer, a
// crash reporter) or gets the default action, so the process ends as it would without us.
void chainToPrevious(int sig, siginfo_t *info, void *uctx)
{
    const struct sigaction &previous = g_previous[sig];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, uctx);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // Default action (an ignored hardware fault is not ignorable either): reinstate it and
    // return. A real fault re-executes the instruction and ends the process; a signal sent
    // by kill would not come back, so raise it again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (!info || info->si_code <= 0)
        raise(sig);
}

void faultHandler(int sig, siginfo_t *info, void *uctx)
{
    GuardFrame *frame = t_innermost;
    if (!frame) {
        chainToPrevious(sig, info, uctx);
        return;
    }
    const uint32_t code = codeForSignal(sig, info);
    const uintptr_t address = (info && sig != SIGFPE && sig != SIGILL) ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    recordFault(code, address, faultPc(uctx), sig);
    // Pop the frame here so a guard around this one is in charge again after the jump.
    t_innermost = frame->prev;
    frame->code = code;
    siglongjmp(frame->env, 1);
}

void installOnce()
{
    for (int sig : kGuardedSignals) {
        struct sigaction action {};
        action.sa_sigaction = faultHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &g_previous[sig]);
    }
}

// Gives this thread an alternate signal stack, so the handler also runs after a stack
// overflow. A stack the thread already has (a sanitizer sets its own) is kept.
void ensureAltStack()
{
    if (t_altStackChecked)
        return;
    t_altStackChecked = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp)
        return;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t total = kAltStackSize + guard;
    void *memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return; // faults are still caught, only a stack overflow is not
    mprotect(memory, guard, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char *>(memory) + guard;
    ours.ss_size = kAltStackSize;
    if (sigaltstack(&ours, nullptr) != 0) {
        munmap(memory, total);
        return;
    }
    t_ownedAltStack.memory = memory;
    t_ownedAltStack.size = total;
    t_ownedAltStack.stack = ours.ss_sp;
}

} // namespace

FaultRecord lastFault()
{
    FaultRecord record;
    for (;;) {
        const uint64_t before = g_lastFault.sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        // Acquiring loads keep the second look at the sequence behind them.
        record.code = g_lastFault.code.load(std::memory_order_acquire);
        record.flags = g_lastFault.flags.load(std::memory_order_acquire);
        record.address = g_lastFault.address.load(std::memory_order_acquire);
        record.pc = g_lastFault.pc.load(std::memory_order_acquire);
        record.signal = g_lastFault.signal.load(std::memory_order_acquire);
        record.threadId = g_lastFault.threadId.load(std::memory_order_acquire);
        if (g_lastFault.sequence.load(std::memory_order_relaxed) == before)
            return record;
    }
}

void installFaultHandlers()
{
    std::call_once(g_installOnce, installOnce);
}

// The forced unwind of pthread_exit has no exception object, so catching it binds a null
// reference by design: keep the sanitizer's null check out of this function.
__attribute__((no_sanitize("null"))) uint32_t runGuarded(GuardedFn fn, void *context)
{
    installFaultHandlers();
    ensureAltStack();

    GuardFrame frame;
    frame.prev = t_innermost;
    frame.code = 0;
    // savemask 1: the jump back restores the signal mask the guard started with.
    if (sigsetjmp(frame.env, 1) != 0)
        return frame.code; // the handler has already popped the frame

    t_innermost = &frame;
    uint32_t result;
    try {
        result = fn(context);
    } catch (abi::__forced_unwind &) {
        // Thread cancellation and pthread_exit unwind with this; it must go on.
        t_innermost = frame.prev;
        throw;
    } catch (...) {
        recordFault(rc::ExcCpp, 0, 0, 0);
        result = rc::ExcCpp;
    }
    t_innermost = frame.prev;
    return result;
}

} // namespace platform
