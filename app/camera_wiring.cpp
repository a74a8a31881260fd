/*
 * Builds the camera controller from the options and preferences, makes it the host services'
 * current controller, and plugs it into the application's hook table, so that auto-start, the
 * display pool, the close request, worker stops and camera messages all reach this object. The
 * message hook is chained in front of any earlier handler. The destructor undoes all of this
 * before the pool goes, so no hook can call into a half-destroyed object. An ordinary close runs
 * one at a time and ends in a fixed order: exiting flag, worker stops, a bounded wait, closing the
 * cameras, and quitting the queue.
 */
#include "camera_wiring.h"

#include "camera/frame_handler.h"
#include "camera/host_services.h"
#include "config/groups.h"
#include "config/preferences.h"
#include "platform/error_log_post.h"
#include "platform/process_state.h"
#include "platform/workers.h"

#include <cstdio>
#include <utility>

namespace app {

namespace {

// Upper bound, in milliseconds, on the close's wait for registered worker threads once their stop
// flags are set.
constexpr uint32_t kLongWorkerWaitMs = 9000;

} // namespace

// With windows false, serverMode is always true here. The pump lambda keeps a reference to loop,
// so the loop must outlive this object.
CameraWiring::CameraWiring(Application &application, platform::EventLoop &loop, platform::Prompt &prompt)
    : CameraWiring(
          application, loop, [&loop] { loop.pump(); }, prompt, false)
{
}

CameraWiring::CameraWiring(Application &application, platform::MainQueue &queue, std::function<void()> pump,
                           platform::Prompt &prompt, bool windows)
    : m_application(application), m_queue(queue), m_pump(std::move(pump))
{
    // The same camera records serve as the host services' registry and as the controller's
    // records.
    camera::setCameraRegistry(&camera::cameraRecords());

    camera::CameraControl::Settings settings;
    settings.camWinCount = application.options().maxCamWins;
    // Headless, every CamWin is a record with viewing off, as in server mode.
    settings.serverMode = !windows || application.options().serverMode;
    settings.askAtExit = config::preferences().promptAtClose;
    settings.notifyWindow = camera::kMainNotifyWindow;
    settings.minAlertSeconds = application.options().minAlertIntervalSec;
    m_cameras = std::make_unique<camera::CameraControl>(camera::cameraRecords(), prompt, settings,
                                                        config::GroupSlots::instance());
    // This captures this and calls m_pump only when one was given, so an empty pump makes a
    // waiting stop a no-op here.
    m_cameras->hooks().pump = [this] {
        if (m_pump)
            m_pump();
    };
    // A stopped camera's decoders and crop surface go; the next run makes new ones.
    m_cameras->hooks().releaseDisplay = [](uint32_t camWin) { camera::frameHandler().releaseCamera(camWin); };
    // The BEL character goes straight to stderr and is flushed at once, so the alert does not wait
    // in a buffer.
    m_cameras->hooks().alert = [] {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    };
    camera::setCameraControl(m_cameras.get());

    Hooks &hooks = application.hooks();
    hooks.autoStartCameras = [this] { m_cameras->autoStart(); };
    hooks.closeRequest = [this](intptr_t lParam) { closeRequest(lParam); };
    hooks.createDisplayPool = [this](uint32_t size) { createDisplayPool(size); };
    hooks.stopWorkers = [this] { stopWorkers(); };
    hooks.releaseDisplays = [] {
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w)
            camera::frameHandler().releaseCamera(w);
    };
    // The earlier handler is moved into the capture, so camera messages are tried first. Anything
    // not taken falls through to it, and the result is false when there was none.
    hooks.handleMessage = [this, previous = std::move(hooks.handleMessage)](platform::Message &m) {
        if (handleMessage(m))
            return true;
        return previous && previous(m);
    };
}

CameraWiring::~CameraWiring()
{
    // The control pointer and every hook are cleared before the pool is taken down. Setting
    // handleMessage to null also drops the handler that was chained behind it.
    camera::setCameraControl(nullptr);
    Hooks &hooks = m_application.hooks();
    hooks.autoStartCameras = nullptr;
    hooks.createDisplayPool = nullptr;
    hooks.closeRequest = nullptr;
    hooks.stopWorkers = nullptr;
    hooks.releaseDisplays = nullptr;
    hooks.handleMessage = nullptr;
    // The pool is uninstalled before it is destroyed, so nothing is routed to threads that are
    // stopping.
    if (m_pool)
        m_pool->uninstall();
    // The pool's destructor stops its threads and waits for them (bounded).
    m_pool.reset();
}

void CameraWiring::createDisplayPool(uint32_t size)
{
    // Only the first call with a nonzero size makes a pool. Later calls, and a size of 0, change
    // nothing.
    if (m_pool || size == 0)
        return;
    m_pool = std::make_unique<camera::DisplayPool>(camera::cameraRecords(), camera::frameHandler());
    // Threads that could not be made are logged; the ones made so far do the work, and with
    // none the CamWins show their own pictures.
    if (const uint32_t r = m_pool->start(size); r != 0)
        platform::PostErrorLog(0, "Display thread creation failed (rc= %u) - %u of %u display threads running", r,
                               m_pool->size(), size);
    // A pool with no running thread is kept but never installed.
    if (m_pool->size() > 0)
        m_pool->install();
}

void CameraWiring::stopWorkers()
{
    // The controller's cameras are stopped before the pool's threads.
    m_cameras->stopAll();
    if (m_pool)
        m_pool->stop();
}

bool CameraWiring::handleMessage(platform::Message &message)
{
    if (message.id == camera::kGroupStartStep) {
        m_cameras->serveGroupStart();
        return true;
    }
    const std::optional<camera::WindowPost> post = camera::windowPostOf(message);
    if (!post || post->message != platform::msg::kNotice)
        return false;
    // The notify window maps to CamWin 0. Any other window value is taken as the CamWin number,
    // e.g. window 3 becomes CamWin 3.
    const uint32_t camWin = post->window == camera::kMainNotifyWindow ? 0 : static_cast<uint32_t>(post->window);
    return m_cameras->handleNotice(camWin, post->wParam);
}

void CameraWiring::closeRequest(intptr_t lParam)
{
    // exchange returns the old value, so a second close that arrives during one in progress
    // returns at once. Each early return below resets the flag, so a later request can try again.
    // Once the exit goes ahead, the flag stays set.
    if (m_cameras->pumping() || m_closing.exchange(true))
        return;
    const bool forced = lParam == platform::kForcedCloseLParam;
    // A forced close (signals, failed start-up) leaves the saving to the exit-time clean-up,
    // which asks nothing.
    if (!forced && !m_application.groups().saveAtExit()) {
        m_closing = false;
        return;
    }
    if (!m_cameras->confirmExit(lParam)) {
        m_closing = false;
        return;
    }
    // The exit steps run in this order: the exiting flag is set first, the stop flags come next,
    // and only then comes the bounded wait before the cameras are closed and the loop is told to
    // quit with 0.
    platform::setExiting();
    stopWorkers();
    platform::waitForRegisteredWorkers(kLongWorkerWaitMs);
    m_cameras->closeAll();
    m_queue.quit(0);
}

} // namespace app
