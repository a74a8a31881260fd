// Keeping the session awake while the program runs: the housekeeping tick asks every 10 s; the
// first ask takes a screensaver inhibit on the session D-Bus
// (org.freedesktop.ScreenSaver.Inhibit, which desktops also honour as an idle-sleep inhibit)
// and holds it on its own bus connection until the program ends.
//
// The D-Bus library (libdbus-1, which the Qt desktop already brings) is loaded at run time, so
// a headless machine without it or without a session bus simply has no inhibit: nothing is
// reported. A failed attempt is tried again after kRetryTicks asks (a bus or a screensaver
// that comes up later).
//
// Threads: the main thread (the tick). The first ask waits at most kCallTimeoutMs for the bus.
#pragma once

#include <cstdint>
#include <memory>

namespace services {

class SessionAwake {
public:
    static constexpr uint32_t kRetryTicks = 60;
    static constexpr int kCallTimeoutMs = 1000;

    SessionAwake();
    ~SessionAwake(); // releases the inhibit (closes its bus connection)
    SessionAwake(const SessionAwake &) = delete;
    SessionAwake &operator=(const SessionAwake &) = delete;

    // One tick's ask. True while the inhibit is held.
    bool keepAwake();
    bool held() const;
    // Attempts made so far (tests).
    uint32_t attempts() const;

    struct Bus;

private:
    std::unique_ptr<Bus> m_bus;
};

} // namespace services
