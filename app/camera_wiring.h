// The camera side of the application: the camera records as the host services' registry,
// the start/stop controller, the display pool, and the application hooks that reach them
// (auto-start once the groups are open, the display pool after it, the ordinary close with its
// exit question, the end-of-run notices, the stop flags at exit, the decoders released after
// the workers have ended).
#pragma once

#include "application.h"

#include "camera/camera_control.h"
#include "camera/display_pool.h"
#include "platform/event_loop.h"

#include <atomic>
#include <functional>
#include <memory>

namespace app {

class CameraWiring {
public:
    // After initApp (the groups exist). The queue, prompt and application must outlive this.
    // pump handles the main queue's waiting messages (a stop that waits calls it). With
    // windows, CamWins that show video run with viewing on (off in server mode); without, every
    // CamWin is a record with viewing off, as in server mode.
    CameraWiring(Application &application, platform::MainQueue &queue, std::function<void()> pump,
                 platform::Prompt &prompt, bool windows);
    // Headless, on the plain loop.
    CameraWiring(Application &application, platform::EventLoop &loop, platform::Prompt &prompt);
    ~CameraWiring();
    CameraWiring(const CameraWiring &) = delete;
    CameraWiring &operator=(const CameraWiring &) = delete;

    camera::CameraControl &cameras() { return *m_cameras; }
    // The display pool once the start-up continuation made it (null before, and with "-pool=-1").
    camera::DisplayPool *displayPool() { return m_pool.get(); }

    // The ordinary close (main window close request): ignored while a stop pumps messages or
    // a close runs; otherwise saving the groups, the exit question, then every camera stopped
    // and closed and the loop ended.
    void closeRequest(intptr_t lParam);
    // A main-thread message for the cameras (0x9138 to a CamWin or the notify window).
    bool handleMessage(platform::Message &message);

private:
    void createDisplayPool(uint32_t size);
    void stopWorkers();

    Application &m_application;
    platform::MainQueue &m_queue;
    std::function<void()> m_pump;
    std::unique_ptr<camera::CameraControl> m_cameras;
    std::unique_ptr<camera::DisplayPool> m_pool;
    std::atomic<bool> m_closing{false};
};

} // namespace app
