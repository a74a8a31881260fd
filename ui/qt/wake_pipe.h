// Waking the GUI thread from any thread without allocating: an eventfd the GUI thread's event
// loop watches. wake() may be called any number of times; the wakes merge until the GUI
// thread has run the callback once.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ui {

class WakePipe {
public:
    // GUI thread, with the application object alive. onWake runs on the GUI thread.
    explicit WakePipe(std::function<void()> onWake);
    ~WakePipe();
    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    // Any thread; never blocks, never allocates.
    void wake();
    bool valid() const { return m_fd >= 0; }

private:
    void activated();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onWake;
};

} // namespace ui
