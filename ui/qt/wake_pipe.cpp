#include "ui/qt/wake_pipe.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ui {

WakePipe::WakePipe(std::function<void()> onWake) : m_onWake(std::move(onWake))
{
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { activated(); });
}

WakePipe::~WakePipe()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakePipe::wake()
{
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the pipe readable: the wake is not lost.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void WakePipe::activated()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
    if (m_onWake)
        m_onWake();
}

} // namespace ui
