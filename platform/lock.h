// The program's lock type and the error log's hand-over lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

// Lock operation codes.
inline constexpr uint32_t kLockAcquire = 10; // wait until acquired; result 0
inline constexpr uint32_t kLockTry = 13;     // acquire only when free; 0, or 170 when busy
inline constexpr uint32_t kLockRelease = 11; // release by the holder; 0
inline constexpr uint32_t kLockDestroy = 12; // drop; the next operation creates it anew; 0

// Owner tags written by a holder (diagnostic only).
inline constexpr uint32_t kOwnerCameraThread = 2;
inline constexpr uint32_t kOwnerTimeStamps = 6;
inline constexpr uint32_t kOwnerDisplay = 7;
inline constexpr uint32_t kOwnerDisplayDispatch = 9;

// A mutual-exclusion lock embedded in the structure it protects. A value-initialised Lock
// is usable without set-up: every operation first creates the lock when it has not been
// created yet (or was destroyed with code 12). Creation is not itself locked: a lock is
// first used, or prepared with prepare(), before a second thread can reach it.
// Counters survive a destroy; the owner tag is cleared by it.
//
// The lock is not re-entrant: its holder must not acquire it again (a try by the holder gets
// 170). A release from a thread that does not hold the lock does nothing. A destroy by the
// holder also lets go; a destroy while another thread holds the lock leaves that hold in
// place (its release still works), so a destroy never pulls a lock from under its holder.
class Lock {
public:
    Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    // One entry for all operations: 10, 13, 11, 12 as above; any other code returns 0 and
    // does nothing (after creating the lock when needed).
    uint32_t op(uint32_t code, uint32_t ownerTag = 0);

    uint32_t acquire(uint32_t ownerTag = 0) { return op(kLockAcquire, ownerTag); }
    uint32_t tryAcquire(uint32_t ownerTag = 0) { return op(kLockTry, ownerTag); }
    uint32_t release() { return op(kLockRelease); }
    uint32_t destroy() { return op(kLockDestroy); }
    void prepare() { op(0); }

    bool initialised() const { return m_initialised.load(std::memory_order_acquire); }
    uint32_t acquireCount() const { return m_acquired.load(std::memory_order_relaxed); }
    uint32_t contendedCount() const { return m_contended.load(std::memory_order_relaxed); }
    uint32_t owner() const { return m_owner.load(std::memory_order_relaxed); }

private:
    void ensureCreated();

    std::mutex m_mutex;
    std::atomic<bool> m_initialised{false};
    std::atomic<uint32_t> m_acquired{0};
    std::atomic<uint32_t> m_contended{0};
    std::atomic<uint32_t> m_owner{0};
    std::atomic<std::thread::id> m_holder{}; // the thread inside the lock; empty when free
};

// RAII holder for code 10 / 11.
class LockHolder {
public:
    explicit LockHolder(Lock &lock, uint32_t ownerTag = 0) : m_lock(lock) { m_lock.acquire(ownerTag); }
    ~LockHolder() { m_lock.release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

private:
    Lock &m_lock;
};

// A lock that any thread may release and that its holding thread may take again while it
// is held (each take counts; each release, from any thread, uncounts). The error log uses it
// to hand a message to its writer thread: the main thread takes it, the writer releases it
// once the line is written, and meanwhile the main thread may take it again for the next
// message. Another thread waits (or gets 170 on try) until the count is back to zero.
class HandoverLock {
public:
    uint32_t acquire();    // 0
    uint32_t tryAcquire(); // 0, or 170 when another thread holds it
    uint32_t release();    // 0; a release with nothing held does nothing
    void reset();          // drops every pending hold (used when the lock is destroyed)
    uint32_t holds() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::thread::id m_owner;
    uint32_t m_count = 0;
};

} // namespace platform
