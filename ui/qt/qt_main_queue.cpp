/*
 * Runs posted messages on the GUI thread. post appends under the mutex and wakes the WakePipe only
 * when the queue was empty, and the wake callback drains as many messages as were queued at that
 * moment. run wraps QCoreApplication::exec, opening the queue on entry and closing and clearing it
 * on exit. quit records its code and ends the loop only if it is running. Timers are QTimers keyed
 * by identifier that call the handler directly with msg::kTimer.
 */
#include "ui/qt/qt_main_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace ui {

QtMainQueue::QtMainQueue() : m_context(std::make_unique<QObject>()), m_guiThread(QThread::currentThreadId())
{
    m_wake = std::make_unique<WakePipe>([this] {
        // Handle what is queued now; a message that keeps posting cannot starve painting.
        size_t queued;
        {
            std::lock_guard lock(m_mutex);
            queued = m_queue.size();
        }
        drain(queued);
    });
}

QtMainQueue::~QtMainQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Closing first makes posts from other threads fail from here on.
        m_closed = true;
        m_queue.clear();
    }
    // The timers are destroyed here, so none of them calls the handler afterwards.
    m_timers.clear();
    // The global registration is cleared only if it points to this queue.
    if (platform::mainQueue() == this)
        platform::setMainQueue(nullptr);
}

bool QtMainQueue::post(platform::Message message)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        // Only the first post of a burst wakes; later posts find the queue non-empty and rely on
        // the drain already signalled.
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(message));
    }
    if (wasEmpty)
        m_wake->wake();
    return true;
}

void QtMainQueue::drain(size_t limit)
{
    // Each message is popped under the lock but handled outside it, so a handler may post without
    // deadlock.
    for (size_t handled = 0; handled < limit; ++handled) {
        platform::Message message;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty() || m_closed)
                return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (m_handler)
            m_handler(message);
    }
    std::lock_guard lock(m_mutex);
    // Messages left over, including ones posted during handling, get another wake, because those
    // posts saw a non-empty queue and did not wake.
    if (!m_queue.empty() && !m_closed)
        m_wake->wake();
}

void QtMainQueue::pump()
{
    size_t queued;
    {
        std::lock_guard lock(m_mutex);
        queued = m_queue.size();
    }
    drain(queued);
}

int QtMainQueue::run()
{
    {
        std::lock_guard lock(m_mutex);
        // A quit before run makes run return its code at once and clears the request.
        if (m_quitAsked) {
            // Asked to end before the loop ran.
            m_closed = true;
            m_queue.clear();
            m_quitAsked = false;
            return m_quitCode;
        }
        m_closed = false;
        m_running = true;
    }
    // A zero timer fires once the window system's pending events have been handled.
    QTimer::singleShot(0, [this] {
        if (m_idle)
            m_idle();
    });
    int code = QCoreApplication::exec();
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_running = false;
        m_queue.clear();
        // A code given to quit wins over exec's return value.
        if (m_quitAsked)
            code = m_quitCode;
        m_quitAsked = false;
    }
    m_timers.clear();
    return code;
}

void QtMainQueue::startTimer(uint32_t id, uint32_t periodMs)
{
    // operator[] makes an empty slot on first use; the QTimer and its connection are made once per
    // identifier and reused by later starts.
    auto &timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] {
            platform::Message m;
            m.id = platform::msg::kTimer;
            m.wParam = id;
            if (m_handler)
                m_handler(m);
        });
    }
    // A zero period becomes 1 ms; starting an active timer restarts it with the new period.
    timer->start(static_cast<int>(std::max<uint32_t>(periodMs, 1)));
}

void QtMainQueue::stopTimer(uint32_t id)
{
    auto it = m_timers.find(id);
    // Unknown identifiers are ignored; a stopped timer stays for a later start.
    if (it != m_timers.end())
        it->second->stop();
}

void QtMainQueue::quit(int code)
{
    bool running;
    {
        std::lock_guard lock(m_mutex);
        // Only the first quit counts until run clears the request.
        if (m_quitAsked)
            return;
        m_quitAsked = true;
        m_quitCode = code;
        running = m_running;
    }
    // Only a running loop is told: an exit() outside it would make every later nested loop (a
    // message box) return at once. exit() from the GUI thread; from another through a queued call.
    if (!running)
        return;
    if (isMainThread())
        QCoreApplication::exit(code);
    else
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, code] {
                bool stillRunning;
                {
                    std::lock_guard lock(m_mutex);
                    stillRunning = m_running;
                }
                if (stillRunning)
                    QCoreApplication::exit(code);
            },
            Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const
{
    // m_guiThread is the thread that constructed the queue.
    return QThread::currentThreadId() == m_guiThread;
}

size_t QtMainQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace ui
