// The Qt-free main loop: a message queue with a condition variable and timers.
#pragma once

#include "main_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

class EventLoop final : public MainQueue {
public:
    using Handler = std::function<void(Message &)>;
    using IdleHook = std::function<void()>;

    EventLoop();
    ~EventLoop() override;

    // Main thread, before run(). The handler receives every message, timers included.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Called before each wait while the queue is empty (the hook may post).
    void setIdleHook(IdleHook hook) { m_idle = std::move(hook); }

    // Runs on the calling thread, which becomes the main thread, until quit(); returns its code.
    // Messages still queued at the end are dropped.
    int run();

    // Main thread: handles the messages queued now (not those they post), then returns.
    void pump();

    using MainQueue::post;
    bool post(Message message) override;
    void startTimer(uint32_t id, uint32_t periodMs) override;
    void stopTimer(uint32_t id) override;
    void quit(int code) override;
    bool isMainThread() const override;

private:
    struct Timer {
        uint32_t periodMs;
        uint64_t dueMs;
    };
    bool takeDue(Message &out, std::unique_lock<std::mutex> &lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Message> m_queue;
    std::map<uint32_t, Timer> m_timers;
    Handler m_handler;
    IdleHook m_idle;
    std::thread::id m_mainThread;
    bool m_quit = false;
    bool m_closed = false;
    int m_code = 0;
};

} // namespace platform
