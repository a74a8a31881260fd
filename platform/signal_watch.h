// Turns SIGINT, SIGTERM and SIGHUP into a callback on a thread of its own, so that Ctrl+C,
// kill and logout end the program through its ordinary close. blockTerminationSignals() must
// run on the main thread before any other thread starts, so every thread inherits the mask
// and only the watcher receives these signals.
#pragma once

#include <functional>
#include <thread>

namespace platform {

void blockTerminationSignals();

class SignalWatcher {
public:
    // onSignal runs on the watcher's thread with the signal number.
    explicit SignalWatcher(std::function<void(int)> onSignal);
    ~SignalWatcher(); // stops and joins the watcher
    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

    bool running() const { return m_fd >= 0; }

private:
    void watch();

    std::function<void(int)> m_onSignal;
    int m_fd = -1; // signalfd
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace platform
