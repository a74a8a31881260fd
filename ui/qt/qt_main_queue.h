// The main queue on the Qt GUI thread: MainQueue::post from any thread puts the message in a
// queue and wakes the GUI thread (one wake for a burst of posts); the GUI thread hands each
// message to the handler. Timers are QTimers on the GUI thread posting msg::kTimer.
//
// Threads: construct, setHandler, setIdleHook, run, pump, startTimer and stopTimer on the GUI
// thread; post, quit and isMainThread from any thread. After run() returns, post() refuses
// (false, the message and its block dropped).
#pragma once

#include "platform/main_queue.h"
#include "ui/qt/wake_pipe.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QObject;
class QTimer;

namespace ui {

class QtMainQueue final : public platform::MainQueue {
public:
    using Handler = std::function<void(platform::Message &)>;
    using IdleHook = std::function<void()>;

    QtMainQueue();
    ~QtMainQueue() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Called once the window system's first events have been handled (the start-up
    // continuation is posted from it).
    void setIdleHook(IdleHook hook) { m_idle = std::move(hook); }

    // The GUI event loop until quit(); returns the code given to quit().
    int run();
    // Handles the messages queued now (a stop that waits keeps the program answering).
    void pump();

    using MainQueue::post;
    bool post(platform::Message message) override;
    void startTimer(uint32_t id, uint32_t periodMs) override;
    void stopTimer(uint32_t id) override;
    void quit(int code) override;
    bool isMainThread() const override;

    // Messages waiting now (tests).
    size_t pending() const;

private:
    void drain(size_t limit);

    mutable std::mutex m_mutex;
    std::deque<platform::Message> m_queue;
    bool m_closed = false;
    bool m_quitAsked = false;
    bool m_running = false;
    int m_quitCode = 0;
    Handler m_handler;
    IdleHook m_idle;
    std::map<uint32_t, std::unique_ptr<QTimer>> m_timers;
    std::unique_ptr<WakePipe> m_wake;
    std::unique_ptr<QObject> m_context; // queued calls die with the queue
    Qt::HANDLE m_guiThread = nullptr;
};

} // namespace ui
