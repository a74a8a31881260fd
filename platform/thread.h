// Worker threads with a chosen stack size, optionally started suspended, whose entry runs
// under the fault guard, and which can be waited for with a time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform {

inline constexpr uint32_t kStillActive = 259; // exitCode() of a thread that has not ended

struct ThreadOptions {
    size_t stackSize = 0;       // bytes; 0 = the system default
    bool suspended = false;     // the body runs only after resume()
    const char *name = nullptr; // shown by debuggers (at most 15 characters are kept)
};

// A handle to one thread. The thread itself keeps its state alive, so the handle may be
// dropped at any time; a thread dropped while still suspended ends without running its body.
class Thread {
public:
    using Body = std::function<uint32_t()>;

    // Starts body on a new detached thread. The body's result becomes the exit code; a fault
    // or a C++ exception inside it becomes the exception code (see fault_guard.h).
    // Returns null and sets *rc (the system error: 8 when the system lacks the resources)
    // when the thread cannot be created; *rc is 0 on success. The stack size is rounded up
    // to whole pages and at least the system minimum. A body that leaves by pthread_exit
    // ends the thread with exit code 0.
    static std::shared_ptr<Thread> start(Body body, const ThreadOptions &options = {}, uint32_t *rc = nullptr);

    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    void resume();                     // lets a suspended thread run; no effect otherwise
    uint32_t wait(uint32_t timeoutMs); // 0 when it has ended, 258 on time-out
    bool finished() const;
    uint32_t exitCode() const; // kStillActive until it has ended
    uint64_t id() const;       // kernel thread id; known once start() returns
    bool isCurrent() const;    // the calling thread is this thread

    struct State;

private:
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Waits until every thread has ended or timeoutMs has passed: 0, or 258 on time-out.
// Null entries are skipped.
uint32_t waitForAll(std::span<Thread *const> threads, uint32_t timeoutMs);

} // namespace platform
