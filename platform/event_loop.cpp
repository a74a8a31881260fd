/*
 * A mutex-guarded message queue plus a map of periodic timers, which any thread may post to,
 * change or quit, each waking the condition variable. run() on the main thread takes queued
 * messages before due timers, calls the idle hook when nothing is due, then sleeps until the
 * earliest timer or a notify. It hands each message to the handler outside the lock.
 */
#include "event_loop.h"

#include "clock.h"

#include <chrono>

namespace platform {

EventLoop::EventLoop() = default;

EventLoop::~EventLoop()
{
    // Unregisters only itself, so a different loop registered later stays the main queue.
    if (mainQueue() == this)
        setMainQueue(nullptr);
}

bool EventLoop::post(Message message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_queue.push_back(std::move(message));
    m_cv.notify_one();
    return true;
}

void EventLoop::startTimer(uint32_t id, uint32_t periodMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A zero period would leave the timer due on every pass, so it becomes 1 ms; restarting an id
    // replaces its schedule.
    if (periodMs == 0)
        periodMs = 1;
    m_timers[id] = Timer{periodMs, monotonicMs() + periodMs};
    m_cv.notify_one();
}

void EventLoop::stopTimer(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

void EventLoop::quit(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first quit's code is kept.
    if (!m_quit) {
        m_quit = true;
        m_code = code;
    }
    m_cv.notify_one();
}

bool EventLoop::isMainThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainThread == std::this_thread::get_id();
}

// Takes the next queued message, or else a due timer (as msg::kTimer). Timers that fell
// behind fire once and are rescheduled from now, as window timers coalesce.
bool EventLoop::takeDue(Message &out, std::unique_lock<std::mutex> &)
{
    if (!m_queue.empty()) {
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }
    const uint64_t now = monotonicMs();
    for (auto &[id, timer] : m_timers) {
        // With period 100, due 1000 and now 1350, the timer fires once and is next due at 1450.
        // The map runs in id order, so the lowest due id goes first.
        if (timer.dueMs <= now) {
            timer.dueMs = now + timer.periodMs;
            out = Message{};
            out.id = msg::kTimer;
            out.wParam = id;
            return true;
        }
    }
    return false;
}

int EventLoop::run()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mainThread = std::this_thread::get_id();
        m_closed = false;
    }
    for (;;) {
        Message message;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_quit && !takeDue(message, lock)) {
                if (m_idle) {
                    // The hook may post; it runs without the lock held.
                    lock.unlock();
                    m_idle();
                    lock.lock();
                    if (m_quit || takeDue(message, lock))
                        break;
                }
                uint64_t wakeAt = UINT64_MAX;
                for (const auto &entry : m_timers)
                    wakeAt = std::min(wakeAt, entry.second.dueMs);
                // No timers means waiting until a notify; after a spurious or timed wake the loop
                // checks again.
                if (wakeAt == UINT64_MAX) {
                    m_cv.wait(lock);
                } else {
                    const uint64_t now = monotonicMs();
                    if (wakeAt > now)
                        m_cv.wait_for(lock, std::chrono::milliseconds(wakeAt - now));
                }
            }
            // A message taken before quit was seen is still handled, and the next pass returns.
            // Resetting m_quit lets run() be called again, while m_closed makes post() refuse
            // messages until then.
            if (m_quit && message.id == 0) {
                m_closed = true;
                m_queue.clear();
                m_timers.clear();
                m_quit = false;
                return m_code;
            }
        }
        // Called without the lock, so the handler can post or start timers without deadlocking.
        if (m_handler)
            m_handler(message);
    }
}

void EventLoop::pump()
{
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the queue at once, so messages posted by the handlers wait for a later
        // pump or run; timers are not fired here.
        batch.swap(m_queue);
    }
    for (auto &message : batch)
        if (m_handler)
            m_handler(message);
}

} // namespace platform
