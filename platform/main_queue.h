// The main thread's queue. The main thread owns configuration records, CamWin records and
// all UI; other threads reach it only by posting messages (thread-safe, never blocks) and
// through timers. Two implementations: the plain EventLoop (headless and tests) and the Qt
// one (ui/).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Message identifiers (fixed numbers: drivers and libraries post some of them).
namespace msg {
inline constexpr uint32_t kClose = 0x0010;    // close request; lParam 0x6640 = forced
inline constexpr uint32_t kTimer = 0x0113;    // wParam = timer identifier
inline constexpr uint32_t kFrame = 0x913C;    // a frame is ready for a CamWin
inline constexpr uint32_t kSnapshot = 0x913E; // one snapshot request
inline constexpr uint32_t kErrorLog = 0x9140; // block = one log text
inline constexpr uint32_t kNotice = 0x9138;   // network start failure, list ready
inline constexpr uint32_t kDriverNotice = 0x91F8;
inline constexpr uint32_t kAlarmNotice = 0x91F9;
inline constexpr uint32_t kStartupContinuation = 0x9387; // lParam = the show command
inline constexpr uint32_t kRaiseWindow = 0x9390;         // another instance asked us to come forward
} // namespace msg

inline constexpr intptr_t kForcedCloseLParam = 0x6640; // close without the exit question
inline constexpr uint32_t kHousekeepingTimer = 8000;   // every 9999 ms
inline constexpr uint32_t kMaxRingTimer = 8002;

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::unique_ptr<char[]> block; // payload owned by the message (e.g. a log text)
};

class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Any thread. Queues the message for the main thread; false (message dropped, block
    // freed) when the queue no longer runs.
    virtual bool post(Message message) = 0;
    bool post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0)
    {
        Message m;
        m.id = id;
        m.wParam = wParam;
        m.lParam = lParam;
        return post(std::move(m));
    }

    // Main thread only. A timer posts msg::kTimer with wParam = id every periodMs; starting an
    // id again restarts it.
    virtual void startTimer(uint32_t id, uint32_t periodMs) = 0;
    virtual void stopTimer(uint32_t id) = 0;

    // Any thread: ends the loop with code once the current message is handled.
    virtual void quit(int code) = 0;

    virtual bool isMainThread() const = 0;
};

// The process's main queue (null before start-up and after the loop ends). Thread-safe.
void setMainQueue(MainQueue *queue);
MainQueue *mainQueue();

} // namespace platform
