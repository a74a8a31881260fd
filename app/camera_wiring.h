// The camera side of the application: the camera records as the host services' registry,
// the start/stop controller, and the application hooks that reach it (auto-start once the
// groups are open, the ordinary close with its exit question, the end-of-run notices, the
// stop flags at exit).
#pragma once

#include "application.h"

#include "camera/camera_control.h"
#include "platform/event_loop.h"

#include <atomic>
#include <memory>

namespace app {

class CameraWiring {
public:
    // After initApp (the groups exist). The loop, prompt and application must outlive this.
    CameraWiring(Application &application, platform::EventLoop &loop, platform::Prompt &prompt);
    ~CameraWiring();
    CameraWiring(const CameraWiring &) = delete;
    CameraWiring &operator=(const CameraWiring &) = delete;

    camera::CameraControl &cameras() { return *m_cameras; }

    // The ordinary close (main window close request): ignored while a stop pumps messages or
    // a close runs; otherwise saving the groups, the exit question, then every camera stopped
    // and closed and the loop ended.
    void closeRequest(intptr_t lParam);
    // A main-thread message for the cameras (0x9138 to a CamWin or the notify window).
    bool handleMessage(platform::Message &message);

private:
    Application &m_application;
    platform::EventLoop &m_loop;
    std::unique_ptr<camera::CameraControl> m_cameras;
    std::atomic<bool> m_closing{false};
};

} // namespace app
