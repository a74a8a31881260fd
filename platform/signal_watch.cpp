/*
 * Blocks SIGINT, SIGTERM and SIGHUP and reads them from a non-blocking signalfd on a watcher
 * thread, which passes each signal number to the callback. A pipe written by the destructor wakes
 * the poll so the thread returns before the descriptors are closed.
 */
#include "signal_watch.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void blockTerminationSignals()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
{
    const sigset_t set = terminationSignals();
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // On failure no thread starts, m_fd stays -1 and running() reports false.
    if (m_fd < 0)
        return;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] ssize_t n = write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_fd, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

void SignalWatcher::watch()
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        // A failed poll, such as one interrupted, is retried.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        signalfd_siginfo info;
        // Drains every queued signal; the non-blocking read ends the loop once none remain.
        while (read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (m_onSignal)
                m_onSignal(static_cast<int>(info.ssi_signo));
    }
}

} // namespace platform
