/*
 * Holds the process's 25 camera records and the program-wide hooks that camera threads read. The
 * start side calls prepareRun before each run. The camera thread and the display side then meet
 * through the record's atomics and its ring: frameShown hands a buffer back, and wakeDisplay
 * signals a display thread or posts a frame notice to the CamWin. CameraRecords maps CamWin
 * numbers 1..25 onto array slots and answers the host services' registry queries, finding the
 * caller's camera by its kernel thread id. stopAll wakes every camera thread blocked on a ring
 * semaphore.
 */
#include "camera/camera_record.h"

#include "camera/host_services.h"
#include "platform/rc.h"

#include "platform/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace camera {

namespace {

// These are atomics so a camera thread can read them while the UI or the display pool installs
// them; until installed, the pointers read as null.
std::atomic<CamWinHooks *> g_camWinHooks{nullptr};
std::atomic<DisplayWaker *> g_displayWaker{nullptr};
std::atomic<uint32_t> g_displaySetting{3};

uint64_t callingThreadId()
{
    // This is the same kernel id the camera thread stores in threadId, so cameraOfCallingThread
    // can compare the two directly.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

} // namespace

std::string CameraRecord::logPrefix() const
{
    // For example, an empty group with camera "Front" gives "<groupName?><Front>".
    return "<" + (groupName.empty() ? std::string("groupName?") : groupName) + "><" +
           (cameraName.empty() ? std::string("camName?") : cameraName) + ">";
}

const char *statusWord(uint32_t status)
{
    switch (status) {
    case kStatusConnecting:
        return "Connecting";
    case kStatusSetup:
        return "Setup";
    case kStatusStartup:
        return "Startup";
    case kStatusStream:
        return "Stream";
    case kStatusClosing:
        return "Closing";
    case kStatusStopping:
        return "Stopping";
    case kStatusStopped:
        return "Stopped";
    case kStatusNoTemplate:
        return "No template";
    default:
        // 0, which prepareRun sets, and 4 and 5 have no word, so they paint as empty.
        return "";
    }
}

void setCamWinHooks(CamWinHooks *hooks)
{
    g_camWinHooks.store(hooks);
}
CamWinHooks *camWinHooks()
{
    return g_camWinHooks.load();
}
void setDisplayWaker(DisplayWaker *waker)
{
    g_displayWaker.store(waker);
}
DisplayWaker *displayWaker()
{
    return g_displayWaker.load();
}
void setDisplaySetting(uint32_t setting)
{
    g_displaySetting.store(setting);
}
uint32_t displaySetting()
{
    return g_displaySetting.load();
}

void CameraRecord::prepareRun()
{
    // Only run fields are reset here; autoRestart, the restart buffer fields, the CamWin settings
    // and the ring are left as they are, and the camera thread resets the ring itself in prepare.
    status = 0;
    lastResult = 0;
    stopFlag = kStopRun;
    closeFlag = 0;
    restartRequest = 0;
    firstFrame = 0;
    displayState = kDisplayStateUnknown;
    decoded = 0;
    displayIndex = 0;
    frameSequence = 0;
    droppedFrames = 0;
    displayWaitMs = 5000;
    authKinds[0] = 0;
    authKinds[1] = 0;
    stats.largestPayload = 0;
    stats.keyFrameDistance = 0;
    stats.framesSinceKey = 0;
    stats.utcOffsetMinutes = 0;
    stats.bitRate = 0;
    stats.intervalFrameRate = 30;
    stats.displayFrameRate = 0;
    stats.eventsA = 0;
    stats.eventsB = 0;
    stats.eventsC = 0;
    stats.statesA = 0;
    stats.statesB = 0;
}

// Each bit reflects one shared field at the moment it is read; STOP is set only while the flag is
// 1, so a finished run (2) loses it.
uint32_t CameraRecord::flags() const
{
    uint32_t f = 0;
    if (closeFlag.load())
        f |= CAMDRV_STATUS_CLOSING;
    if (stopFlag.load() == kStopRequested)
        f |= CAMDRV_STATUS_STOP;
    if (displayState.load() != kDisplayStateUnknown)
        f |= CAMDRV_STATUS_SURFACES;
    if (decoded.load())
        f |= CAMDRV_STATUS_DECODED;
    return f;
}

bool CameraRecord::postToWindow(CamdrvWindow target, uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    // The same post a driver makes through its PostToWindow service.
    return postWindowMessage(target, message, wParam, lParam) == rc::Ok;
}

bool CameraRecord::postToCamWin(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    return postToWindow(camWinWindow(), message, wParam, lParam);
}

void CameraRecord::frameShown(uint32_t index, bool taken)
{
    // An index outside the ring is ignored without touching any buffer.
    if (index >= kRingSize)
        return;
    RingBuffer &buffer = ring[index];
    if (taken)
        displayIndex.store((index + 1) % kRingSize);
    buffer.semaphore.release();
    buffer.pending.fetch_sub(1);
    buffer.fillLock.release();
    buffer.shownCount.fetch_add(1);
}

void CameraRecord::wakeDisplay()
{
    DisplayWaker *waker = displayWaker();
    platform::Event *event = waker ? waker->pickDisplayThread() : nullptr;
    // The waker is asked first; with no waker, or no thread to offer, the frame notice goes to the
    // CamWin with the camWin number as wParam.
    if (event)
        event->set();
    else
        postToCamWin(platform::msg::kFrame, camWin, 0);
}

CameraRecords::CameraRecords()
{
    for (uint32_t i = 0; i < kCameraCount; ++i) {
        // Slot i always holds CamWin i+1, and each ring buffer keeps its own index.
        m_records[i].camWin = i + 1;
        for (uint32_t b = 0; b < kRingSize; ++b)
            m_records[i].ring[b].index = b;
    }
}

CameraRecord *CameraRecords::record(uint32_t camWin)
{
    // 0 and anything above 25 give null, so a caller must check the pointer.
    if (camWin < 1 || camWin > kCameraCount)
        return nullptr;
    return &m_records[camWin - 1];
}

uint32_t CameraRecords::cameraOfCallingThread() const
{
    const uint64_t self = callingThreadId();
    for (const CameraRecord &r : m_records) {
        // threadId is 0 between runs, so a thread that is not running a camera matches no record
        // and gets 0.
        if (r.threadId.load() == self)
            return r.camWin;
    }
    return 0;
}

uint32_t CameraRecords::statusFlags(uint32_t camera) const
{
    if (camera < 1 || camera > kCameraCount)
        return 0;
    return m_records[camera - 1].flags();
}

uint32_t CameraRecords::recordingPaused(uint32_t camera) const
{
    if (camera < 1 || camera > kCameraCount)
        return 0;
    return m_records[camera - 1].recordingPaused.load();
}

void CameraRecords::stopAll()
{
    for (CameraRecord &r : m_records) {
        uint32_t running = kStopRun;
        // Only a running flag (0) becomes 1; a finished run's 2 stays, so a stopped camera is not
        // marked as asked to stop.
        r.stopFlag.compare_exchange_strong(running, kStopRequested);
        for (RingBuffer &b : r.ring)
            b.semaphore.release();
    }
}

CameraRecords &cameraRecords()
{
    // A function-local static is built on the first call, and that initialisation is thread-safe.
    static CameraRecords records;
    return records;
}

} // namespace camera
