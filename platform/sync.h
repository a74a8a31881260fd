// Semaphore with a maximum count and auto-reset event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu; // wait without time-out

// Counting semaphore with a maximum. wait() results: 0 when a count was taken, 258 on time-out.
class Semaphore {
public:
    Semaphore(uint32_t initial, uint32_t maximum); // an initial count above maximum is clamped
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Adds count; 298 (count unchanged) when that would pass the maximum, 87 for count 0.
    // previous, when given, receives the count before the call.
    uint32_t release(uint32_t count = 1, uint32_t *previous = nullptr);
    uint32_t wait(uint32_t timeoutMs = kInfinite);
    uint32_t count() const;
    uint32_t maximum() const { return m_max; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    uint32_t m_count;
    const uint32_t m_max;
};

// Auto-reset event: set() wakes one waiter (or the next one to wait) and clears itself.
class Event {
public:
    explicit Event(bool initiallySet = false) : m_set(initiallySet) {}
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();
    uint32_t wait(uint32_t timeoutMs = kInfinite); // 0 when signalled, 258 on time-out

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
};

// Sleeps the calling thread for ms milliseconds.
void sleepMs(uint32_t ms);

} // namespace platform
