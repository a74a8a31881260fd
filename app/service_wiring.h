// The services of a run, wired to the cameras and the main thread: snapshots (the frame
// handler's hand-over, message 0x913E), the alarm clear (0x91F9 to a CamWin), the schedule
// lists and macros, and the housekeeping tick (timer 8000) that keeps the session awake,
// fires the schedules and starts the daily expunge job. The same with windows and headless.
//
// Order of a run: made after the cameras' wiring (and the windows, which may ask it for the
// macro menu); at the end of the run the exit-time clean-up stops the cameras, then waits for
// the macro and snapshot threads before the templates go; destroyed before the cameras'
// wiring.
//
// Threads: the main thread, except the snapshot hand-over (the frame handler's thread) and the
// host's any-thread questions (templateOf, closing, camWinCount).
#pragma once

#include "camera_wiring.h"

#include "camera/frame_handler.h"
#include "services/automation.h"
#include "services/session_awake.h"

#include <memory>

namespace app {

class ServiceWiring final : public services::AutomationHost, public camera::SnapshotTaker {
public:
    static constexpr uint32_t kExitWaitMs = 3000;

    // keepAwake: the tick holds the session's screensaver and sleep inhibit (desktop runs).
    ServiceWiring(Application &application, CameraWiring &cameras, bool keepAwake);
    ~ServiceWiring() override;
    ServiceWiring(const ServiceWiring &) = delete;
    ServiceWiring &operator=(const ServiceWiring &) = delete;

    services::Automation &automation() { return *m_automation; }

    // A main-thread message for the services (0x913E; 0x91F9 is seen and passed on, so the
    // CamWin still repaints its inputs). True when handled.
    bool handleMessage(platform::Message &message);
    // The housekeeping timer.
    void tick();
    // The end of the run: waits for the macro and snapshot threads (bounded).
    void waitForThreads();

    // services::AutomationHost
    uint32_t camWinCount() const override;
    const config::TemplateRecord *templateOf(uint32_t camWin) const override;
    bool schedulable(uint32_t camWin) const override;
    bool closing(uint32_t camWin) const override;
    void startExpunge() override;
    void keepAwake() override;

    // camera::SnapshotTaker
    bool pending(uint32_t camWin) override;
    void takeJpeg(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *jpeg, size_t length,
                  int width, int height) override;
    void takeBitmap(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes,
                    const media::Surface &picture) override;

private:
    Application &m_application;
    CameraWiring &m_cameras;
    const bool m_keepAwake;
    std::unique_ptr<services::SessionAwake> m_awake; // made at the first tick that asks
    std::unique_ptr<services::Automation> m_automation;
};

} // namespace app
