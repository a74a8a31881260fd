/*
 * Wires the services into the application and camera hooks. Each existing hook is wrapped in a
 * lambda that handles its own case and hands the rest to the hook it replaced. The housekeeping
 * timer drives Automation's tick, and main-thread messages reach snapshot and alarm handling
 * first. The stop-workers hook waits for the macro and service threads after the earlier clean-up,
 * and each camera start reloads that camera's schedule. As AutomationHost it answers from camera
 * records and camera control; as SnapshotTaker it forwards pictures to the snapshot service.
 */
#include "service_wiring.h"

#include "camera/camera_record.h"
#include "camera/host_services.h"
#include "config/preferences.h"
#include "platform/process_state.h"
#include "recordings/expunge.h"
#include "services/camera_requests.h"
#include "services/service_threads.h"
#include "services/snapshot.h"

namespace app {

ServiceWiring::ServiceWiring(Application &application, CameraWiring &cameras, bool keepAwake)
    : m_application(application), m_cameras(cameras), m_keepAwake(keepAwake),
      m_automation(std::make_unique<services::Automation>(*this))
{
    Hooks &hooks = application.hooks();
    // The replaced handler is moved into the lambda, so other timer ids still reach whatever was
    // installed before.
    hooks.timer = [this, previous = std::move(hooks.timer)](uint32_t id) {
        if (id == platform::kHousekeepingTimer) {
            tick();
            return;
        }
        if (previous)
            previous(id);
    };
    hooks.handleMessage = [this, previous = std::move(hooks.handleMessage)](platform::Message &m) {
        // A message counts as handled if either this object or the earlier handler takes it.
        if (handleMessage(m))
            return true;
        return previous && previous(m);
    };
    // The clean-up stops the cameras first (a macro stops before its next line once the run
    // is ending), then the services' threads end before the templates are released.
    hooks.stopWorkers = [this, previous = std::move(hooks.stopWorkers)] {
        // The earlier clean-up runs first so the cameras are stopped before the threads are
        // awaited.
        if (previous)
            previous();
        waitForThreads();
    };
    // A camera's schedule list is read again each time it starts.
    camera::CameraControl::Hooks &control = cameras.cameras().hooks();
    control.started = [this, previous = std::move(control.started)](uint32_t camWin) {
        // The earlier started hook runs first, then the schedule is loaded for that CamWin.
        if (previous)
            previous(camWin);
        m_automation->loadSchedule(camWin);
    };
    camera::frameHandler().setSnapshotTaker(this);
}

ServiceWiring::~ServiceWiring()
{
    // The frame handler's thread may call pending or take*, so the taker is removed before
    // anything else goes.
    camera::frameHandler().setSnapshotTaker(nullptr);
    m_cameras.cameras().hooks().started = nullptr;
    Hooks &hooks = m_application.hooks();
    hooks.timer = nullptr;
    hooks.handleMessage = nullptr;
    hooks.stopWorkers = nullptr;
    // This waits again, in case stopWorkers never ran; each of the two waits is given kExitWaitMs.
    waitForThreads();
}

void ServiceWiring::waitForThreads()
{
    m_automation->waitForMacros(kExitWaitMs);
    services::waitForServiceThreads(kExitWaitMs);
}

bool ServiceWiring::handleMessage(platform::Message &message)
{
    if (services::handleSnapshotMessage(message))
        return true;
    if (const std::optional<camera::WindowPost> post = camera::windowPostOf(message);
        post && post->message == platform::msg::kAlarmNotice)
        services::handleAlarmNotice(post->window, post->wParam);
    return false;
}

void ServiceWiring::tick()
{
    m_automation->tick();
}

uint32_t ServiceWiring::camWinCount() const
{
    return m_cameras.cameras().settings().camWinCount;
}

const config::TemplateRecord *ServiceWiring::templateOf(uint32_t camWin) const
{
    const camera::CameraRecord *r = camera::cameraRecords().record(camWin);
    return r ? r->templateRecord : nullptr;
}

bool ServiceWiring::schedulable(uint32_t camWin) const
{
    const camera::CameraRecord *r = camera::cameraRecords().record(camWin);
    // A CamWin is schedulable only with a template, a running thread, no close flag and no stop
    // under way.
    if (!r || !r->templateRecord || !r->thread || r->closeFlag.load() != 0 || r->stopping())
        return false;
    camera::CameraControl &control = m_cameras.cameras();
    // It must also have an assignment (first not negative) and not be busy.
    return control.assignment(camWin).first >= 0 && !control.busy(camWin);
}

bool ServiceWiring::closing(uint32_t camWin) const
{
    // Once the process is exiting, every camera counts as closing.
    if (platform::exiting())
        return true;
    const camera::CameraRecord *r = camera::cameraRecords().record(camWin);
    // A CamWin without a record also counts as closing.
    return !r || r->closeFlag.load() != 0;
}

void ServiceWiring::startExpunge()
{
    recordings::startExpungeJob(config::preferences());
}

void ServiceWiring::keepAwake()
{
    // Without keepAwake from the constructor the tick never touches the session; otherwise
    // SessionAwake is made at the first call.
    if (!m_keepAwake)
        return;
    if (!m_awake)
        m_awake = std::make_unique<services::SessionAwake>();
    m_awake->keepAwake();
}

bool ServiceWiring::pending(uint32_t camWin)
{
    return services::snapshotPending(camWin);
}

void ServiceWiring::takeJpeg(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *jpeg,
                             size_t length, int width, int height)
{
    services::takeJpegSnapshot(camWin, frameTime, utcOffsetMinutes, jpeg, length, width, height);
}

void ServiceWiring::takeBitmap(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes,
                               const media::Surface &picture)
{
    // The surface is passed with its own stride and 32 bits per pixel.
    services::takeBitmapSnapshot(camWin, frameTime, utcOffsetMinutes, picture.pixels(), picture.width(),
                                 picture.height(), picture.stride(), 32);
}

} // namespace app
