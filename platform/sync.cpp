#include "sync.h"

#include "rc.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

// Waits on cv until ready() holds or timeoutMs has passed (kInfinite: no time-out).
// Returns whether ready() holds.
template <class Pred>
bool waitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &guard, uint32_t timeoutMs, Pred ready)
{
    if (timeoutMs == kInfinite) {
        cv.wait(guard, ready);
        return true;
    }
    return cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

} // namespace

// An initial count above the maximum is clamped to it (the system refuses such a semaphore;
// a constructor cannot, and a count above the maximum would break release()).
Semaphore::Semaphore(uint32_t initial, uint32_t maximum)
    : m_count(initial < maximum ? initial : maximum), m_max(maximum)
{
}

uint32_t Semaphore::release(uint32_t count, uint32_t *previous)
{
    if (count == 0)
        return rc::InvalidParameter;
    // Notify under the lock: a woken waiter may destroy the semaphore as soon as it returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (previous)
        *previous = m_count;
    if (count > m_max - m_count)
        return rc::TooManyPosts;
    m_count += count;
    if (count == 1)
        m_cv.notify_one();
    else
        m_cv.notify_all();
    return rc::Ok;
}

uint32_t Semaphore::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!waitFor(m_cv, guard, timeoutMs, [this] { return m_count > 0; }))
        return rc::WaitTimeout;
    --m_count;
    return rc::Ok;
}

uint32_t Semaphore::count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

void Event::set()
{
    // Notify under the lock: the woken waiter may destroy the event as soon as it returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set = true;
    m_cv.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set = false;
}

uint32_t Event::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!waitFor(m_cv, guard, timeoutMs, [this] { return m_set; }))
        return rc::WaitTimeout;
    m_set = false; // auto-reset: this waiter consumes the signal
    return rc::Ok;
}

void sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
