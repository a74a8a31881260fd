// The fault guard: runs a call so that a hardware fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or a
// C++ exception inside it returns an exception code instead of ending the process.
//
// How: sigsetjmp at the guard, siglongjmp from the signal handler, which runs on a per-thread
// alternate signal stack (so a stack overflow is caught too). Guards nest; the innermost one
// catches. The signal mask is restored on the way out. Faults outside any guard go to the
// handler that was installed before ours (or the default action), so they crash as usual.
//
// Codes: 0xC0000005 access violation (SIGSEGV, SIGBUS), 0xC0000094 integer divide by zero,
// 0xC000008E floating-point divide by zero, 0xC0000095 integer overflow, 0xC000001D illegal
// instruction, 0xE06D7363 a C++ exception.
//
// A fault unwinds by siglongjmp: destructors of C++ frames between the guard and the fault do
// not run. Guard calls into C code (drivers, libraries) and keep owned objects outside them.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace platform {

struct FaultRecord {
    uint32_t code = 0;     // exception code as above; 0 when no fault has been caught
    uint32_t flags = 0;    // always 0: every fault is handled
    uintptr_t address = 0; // the faulting data address (si_addr), where the system gives one
    uintptr_t pc = 0;      // the instruction pointer at the fault
    int signal = 0;        // the signal number; 0 for a C++ exception
    uint64_t threadId = 0; // kernel id of the thread that faulted
};

// The last fault caught by any guard of the process.
FaultRecord lastFault();

// Installs the signal handlers (done by the first guard too); call early on the main thread
// so no thread races the installation.
void installFaultHandlers();

using GuardedFn = uint32_t (*)(void *context);

// Runs fn(context) under the guard: fn's result, or the exception code when it faulted or threw.
uint32_t runGuarded(GuardedFn fn, void *context);

// Convenience: guarded([&]{ return driver->call(...); }). The callable returns uint32_t (or
// void, giving 0).
template <class F>
uint32_t guarded(F &&fn)
{
    using Fn = std::remove_reference_t<F>;
    return runGuarded(
        [](void *ctx) -> uint32_t {
            Fn &f = *static_cast<Fn *>(ctx);
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                return 0;
            } else {
                return static_cast<uint32_t>(f());
            }
        },
        const_cast<void *>(static_cast<const void *>(&fn)));
}

} // namespace platform
