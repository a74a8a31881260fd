/*
 * Starts, stops and closes cameras in the numbered CamWins, and paces the start of a whole group.
 * CC_StartCamera records the assignment, loads the driver, picks a display format through
 * displayFormatFor and starts the camera thread. StopCamera signals the thread, waits for it in
 * slices, and then either unloads the driver or detaches the thread. closeAndFree runs that stop,
 * clears the record and frees the CamWin. Assignments live in m_states under m_mutex and are
 * mirrored into each group's camera entries. The group start thread posts kGroupStartStep and
 * waits on a step mailbox guarded by m_stepMutex, which serveGroupStart answers on the main thread
 * by running groupStartStep.
 */
#include "camera/camera_control.h"

#include "camera/camera_thread.h"
#include "camera/frame_handler.h"
#include "config/groups.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/main_queue.h"
#include "platform/process_state.h"
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace camera {

namespace {

using platform::PostErrorLog;

// The wParam and lParam of the driver notice sent to the CamWin. StopCamera posts kStoppedLParam
// and a close posts kClosedLParam, so the receiver can tell a stop from a close.
constexpr uint32_t kStopNoticeWParam = 2;
constexpr intptr_t kStoppedLParam = 64;
constexpr intptr_t kClosedLParam = 128;
// Bounds the waits for the group start thread and for an earlier resume thread, so neither the
// destructor nor autoStart can block without limit.
constexpr uint32_t kGroupStopWaitMs = 1500;

// Set by setCameraControl and read by cameraControl through atomic store and load.
std::atomic<CameraControl *> g_control{nullptr};

// Releases a guard word when the scope ends.
class GuardRelease {
public:
    // Keeps a reference, so the word must outlive the guard. Here the words are members of
    // m_states, which outlive each call.
    explicit GuardRelease(std::atomic<uint32_t> &word) : m_word(word) {}
    ~GuardRelease() { m_word.store(0); }
    GuardRelease(const GuardRelease &) = delete;
    GuardRelease &operator=(const GuardRelease &) = delete;

private:
    std::atomic<uint32_t> &m_word;
};

// Only the caller that turns the word from 0 into 1 gets true. A word already at 1 returns false
// at once, without waiting, so a second start, stop or close of the same CamWin is turned away
// rather than queued.
bool takeGuard(std::atomic<uint32_t> &word)
{
    uint32_t expected = 0;
    return word.compare_exchange_strong(expected, 1);
}

const char *nameOr(const std::string &name, const char *fallback)
{
    return name.empty() ? fallback : name.c_str();
}

} // namespace

// Cameras of the JPEG kind are accepted only with YUY2 pictures, and the MPEG4 kind with any
// picture format. A stream kind of 0, from a blank driver, lands in default and gives
// kDisplayNone.
uint32_t displayFormatFor(uint32_t streamKind, uint32_t pictureFormat)
{
    switch (streamKind) {
    case CAMDRV_KIND_JPEG:
        return pictureFormat == CAMDRV_FORMAT_YUY2 ? kDisplayYuy2 : kDisplayNone;
    case CAMDRV_KIND_MPEG4:
        return kDisplayMpeg4;
    case CAMDRV_KIND_H264:
        if (pictureFormat == kFormatH264 || pictureFormat == CAMDRV_FORMAT_YV12)
            return kDisplayH264;
        if (pictureFormat == kFormatH265)
            return kDisplayH265;
        // An H264-kind stream whose format is neither FOURCC is tested as a bit depth. For
        // example, pictureFormat 32 gives kDisplayRgb32, and any other value gives kDisplayNone.
        [[fallthrough]];
    case CAMDRV_KIND_RAW:
        if (pictureFormat == 24)
            return kDisplayRgb24;
        if (pictureFormat == 32)
            return kDisplayRgb32;
        return kDisplayNone;
    default:
        return kDisplayNone;
    }
}

// Example: 480 x 360 gives 1, while 640 x 360 gives 0 because the width alone is over the limit. A
// negative size is treated like an unknown one.
uint32_t wantedStreamFor(int shownWidth, int shownHeight)
{
    if (shownWidth <= 0 || shownHeight <= 0)
        return 0;
    return shownWidth <= kSubStreamLargestWidth && shownHeight <= kSubStreamLargestHeight ? 1 : 0;
}

// With kStopSliceMs at 100, the 3000 ms limit lets StopCamera make up to 30 wait slices. A rate of
// 0.3 falls into the 6000 ms band.
uint32_t stopWaitMs(bool exiting, double intervalFrameRate)
{
    if (exiting)
        return 1500;
    if (intervalFrameRate >= 0.5)
        return 3000;
    if (intervalFrameRate >= 0.24)
        return 6000;
    return 11000;
}

// With active 3 and stopped 1, the text reads "There are 3 active cameras (1 stopped, 0 recording,
// 0 paused) ...". With only active cameras, the detail part stays empty.
std::string exitQuestionText(const ActiveCounts &counts)
{
    if (counts.active == 0)
        return {};
    char detail[128] = "";
    if (counts.stopped || counts.recording || counts.paused)
        std::snprintf(detail, sizeof detail, "(%u stopped, %u recording, %u paused) ", counts.stopped, counts.recording,
                      counts.paused);
    char text[512];
    std::snprintf(text, sizeof text,
                  "There %s %u active camera%s %s \r\nStop and close all active cameras in all groups and EXIT?  ",
                  counts.active == 1 ? "is" : "are", counts.active, counts.active == 1 ? "" : "s", detail);
    return text;
}

void setCameraControl(CameraControl *control)
{
    g_control.store(control);
}

CameraControl *cameraControl()
{
    return g_control.load();
}

// Clamps camWinCount to 1..kCameraCount, so state() never indexes past m_states; a count of 0
// becomes 1. In server mode, viewing is disabled in every record up to kCameraCount, not just the
// clamped count.
CameraControl::CameraControl(CameraRecords &records, platform::Prompt &prompt, Settings settings,
                             config::GroupSlots &groups)
    : m_records(records), m_prompt(prompt), m_settings(settings), m_groups(groups)
{
    m_settings.camWinCount = std::clamp<uint32_t>(m_settings.camWinCount, 1, kCameraCount);
    for (uint32_t w = 1; w <= kCameraCount; ++w) {
        if (CameraRecord *r = m_records.record(w)) {
            if (m_settings.serverMode)
                r->viewingDisabled = true;
        }
    }
}

// Both waits are bounded. A group start thread that does not end in time is logged and its handle
// is dropped.
CameraControl::~CameraControl()
{
    stopGroupStart();
    if (m_resumeThread)
        m_resumeThread->wait(kGroupStopWaitMs);
}

// Accepts only 1..camWinCount, and index 0 is never handed out. The pointer is returned without
// taking the lock; callers lock m_mutex themselves before reading or writing the assignment
// fields.
CamWinState *CameraControl::state(uint32_t camWin)
{
    if (camWin == 0 || camWin > m_settings.camWinCount)
        return nullptr;
    return &m_states[camWin];
}

const CamWinState *CameraControl::state(uint32_t camWin) const
{
    if (camWin == 0 || camWin > m_settings.camWinCount)
        return nullptr;
    return &m_states[camWin];
}

// Returns a copy taken under the lock. An out-of-range CamWin gives (-1, -1), just like a free
// one.
std::pair<int32_t, int32_t> CameraControl::assignment(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    if (!s)
        return {-1, -1};
    std::lock_guard<std::mutex> lock(m_mutex);
    return {s->groupIndex, s->cameraSlot};
}

uint32_t CameraControl::displayFormat(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    if (!s)
        return kDisplayNone;
    std::lock_guard<std::mutex> lock(m_mutex);
    return s->displayFormat;
}

// True only while a thread detached by a stop is still running. Starting and assigning that CamWin
// are refused during that time.
bool CameraControl::unusable(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    if (!s)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return s->detached && !s->detached->finished();
}

// Scans all kCameraCount states, not just camWinCount. Example: with newIndex {2, -1, 0}, the
// CamWin holding slot 0 moves to slot 2, the one holding slot 1 is freed (groupIndex -1), and
// slots past the vector's end are left as they are.
void CameraControl::renumberGroup(uint32_t groupIndex, const std::vector<int32_t> &newIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t w = 1; w <= kCameraCount; ++w) {
        CamWinState &s = m_states[w];
        if (s.groupIndex != static_cast<int32_t>(groupIndex) || s.cameraSlot < 0 ||
            static_cast<size_t>(s.cameraSlot) >= newIndex.size())
            continue;
        s.cameraSlot = newIndex[static_cast<size_t>(s.cameraSlot)];
        if (s.cameraSlot < 0)
            s.groupIndex = -1;
    }
}

// An out-of-range CamWin counts as busy, so callers refuse it. Only atomics are read, so no lock
// is taken.
bool CameraControl::busy(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    if (!s)
        return true;
    return m_pumping.load() || s->startStopGuard.load() != 0 || s->closeGuard.load() != 0;
}

// Returns the lowest CamWin that holds the camera, or -1 when the camera is in none.
int32_t CameraControl::camWinOf(uint32_t groupIndex, uint32_t cameraSlot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t w = 1; w <= m_settings.camWinCount; ++w) {
        if (m_states[w].groupIndex == static_cast<int32_t>(groupIndex) &&
            m_states[w].cameraSlot == static_cast<int32_t>(cameraSlot))
            return static_cast<int32_t>(w);
    }
    return -1;
}

// Gives the camera the CamWin (and records it in the group). onlyIfFree: refused when the
// CamWin holds a camera or the camera sits in another CamWin.
bool CameraControl::assign(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot, bool onlyIfFree)
{
    CamWinState *s = state(camWin);
    if (!s)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (onlyIfFree) {
        // A CamWin whose detached thread still runs counts as taken even though it has no
        // assignment.
        if (s->groupIndex >= 0 || (s->detached && !s->detached->finished()))
            return false;
        for (uint32_t w = 1; w <= m_settings.camWinCount; ++w) {
            if (m_states[w].groupIndex == static_cast<int32_t>(groupIndex) &&
                m_states[w].cameraSlot == static_cast<int32_t>(cameraSlot))
                return false;
        }
    }
    s->groupIndex = static_cast<int32_t>(groupIndex);
    s->cameraSlot = static_cast<int32_t>(cameraSlot);
    // The assignment is made even when the group or the slot does not exist; only the group's
    // entry is then skipped.
    if (config::GroupRecord *g = m_groups.record(groupIndex)) {
        if (cameraSlot < g->cameras.size())
            g->cameras[cameraSlot].camWin = camWin;
    }
    return true;
}

// The group's entry is cleared only with Clear, and only if it still names this CamWin. A camera
// since given another CamWin keeps that entry. The display format is reset whether or not the
// entry was cleared.
void CameraControl::freeCamWin(uint32_t camWin, GroupEntry entry)
{
    CamWinState *s = state(camWin);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (s->groupIndex >= 0 && entry == GroupEntry::Clear) {
        if (config::GroupRecord *g = m_groups.record(static_cast<uint32_t>(s->groupIndex))) {
            const auto slot = static_cast<uint32_t>(s->cameraSlot);
            if (slot < g->cameras.size() && g->cameras[slot].camWin == camWin)
                g->cameras[slot].camWin = 0;
        }
    }
    s->groupIndex = -1;
    s->cameraSlot = -1;
    s->displayFormat = kDisplayNone;
}

// Reads the "Camera name" item of the camera's template, where a lookupItem result of 0 means
// found. The result is empty when the group, slot, template or item is missing.
std::string CameraControl::cameraName(uint32_t groupIndex, uint32_t cameraSlot) const
{
    const config::GroupRecord *g = m_groups.record(groupIndex);
    if (!g || cameraSlot >= g->cameras.size())
        return {};
    config::TemplateRecord *t = config::TemplateSlots::instance().record(g->cameras[cameraSlot].templateSlot);
    std::string *value = nullptr;
    if (t && config::lookupItem(t, 0, "Camera name", &value) == 0 && value)
        return *value;
    return {};
}

void CameraControl::refresh(uint32_t camWin)
{
    if (m_hooks.refresh)
        m_hooks.refresh(camWin);
}

// For CamWin 3 the text starts "C03: " followed by the camera name. Cancel is the default answer,
// so dismissing the prompt counts as a refusal.
platform::Answer CameraControl::ask(uint32_t camWin, const char *question)
{
    CameraRecord *r = m_records.record(camWin);
    char text[512];
    std::snprintf(text, sizeof text, "C%2.2u: %s\r\n%s", camWin, r ? nameOr(r->cameraName, "camName?") : "camName?",
                  question);
    return m_prompt.ask(platform::kCaption, text, platform::Buttons::OkCancel, platform::Icon::Question,
                        platform::Answer::Cancel);
}

// Returns 0 on success. Every failure after the guards also stores its code in lastResult. The
// assignment is set before the template and driver checks, so callers close the CamWin on a
// non-zero result to free it again.
uint32_t CameraControl::CC_StartCamera(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot, bool suspended)
{
    CamWinState *s = state(camWin);
    CameraRecord *r = m_records.record(camWin);
    if (!s || !r)
        return kBadCamWin;
    // The start shares the stop's guard: the group start thread and the main thread never
    // work on one CamWin at the same time.
    if (!takeGuard(s->startStopGuard))
        return kStopBusy;
    GuardRelease release(s->startStopGuard);
    {
        // A thread left running by an earlier stop still owns the record and its driver.
        std::unique_lock<std::mutex> lock(m_mutex);
        // A detached thread that has finished gives up the driver it kept, which is unloaded here
        // before the fresh run. The lock is dropped before logging and before calling the driver.
        if (s->detached) {
            if (!s->detached->finished()) {
                lock.unlock();
                PostErrorLog(0, "CC_StartCamera, rc= %u  camera routine of an earlier run has not ended  cw#= %u",
                             kNoFreeCamWin, camWin);
                return kNoFreeCamWin;
            }
            s->detached.reset();
            lock.unlock();
            LoadDriver(kUnloadDriver, r->driver, r->templateRecord);
        }
    }
    config::GroupRecord *group = m_groups.record(groupIndex);
    config::TemplateRecord *tmpl = nullptr;
    if (group && cameraSlot < group->cameras.size())
        tmpl = config::TemplateSlots::instance().record(group->cameras[cameraSlot].templateSlot);

    // 1. A fresh record for the run.
    r->thread.reset();
    r->prepareRun();
    r->closeFlag = 0;
    if (m_settings.serverMode)
        r->viewingDisabled = true;
    r->notifyWindow = m_settings.notifyWindow;
    r->camWin = camWin;
    r->groupName = group ? group->name : std::string();
    r->cameraName = cameraName(groupIndex, cameraSlot);
    r->templateRecord = tmpl;
    // Seeding the rate at 30 means a stop made before the thread reports a rate gets the 3000 ms
    // wait from stopWaitMs.
    r->stats.intervalFrameRate = 30;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        s->groupIndex = static_cast<int32_t>(groupIndex);
        s->cameraSlot = static_cast<int32_t>(cameraSlot);
        s->displayFormat = kDisplayNone;
    }
    // No driver has been loaded at this point, so nothing needs unloading.
    if (!tmpl) {
        r->lastResult = kBadCamWin;
        return kBadCamWin;
    }

    // 2. The driver.
    const uint32_t load = LoadDriver(kLoadDriver, r->driver, tmpl);
    if (load != 0) {
        r->lastResult = load;
        return load;
    }
    if (!r->driver.loaded()) {
        // A blank "Camera driver" value: no driver answers, so the stream kind is unknown (0)
        // and refused like any other.
        r->lastResult = kFormatRefused;
        return kFormatRefused;
    }

    // 3. The display format; a refusal leaves the driver loaded until the close.
    const uint32_t format = displayFormatFor(r->driver.streamKind, r->driver.pictureFormat);
    if (format == kDisplayNone) {
        r->lastResult = kFormatRefused;
        return kFormatRefused;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        s->displayFormat = format;
    }

    // 5. The camera thread, suspended until everything is in place.
    uint32_t rc = 0;
    // Started suspended, so r->thread is in place before the thread runs. autoStart passes
    // suspended=true to leave the resume to its resume thread.
    std::shared_ptr<platform::Thread> thread = startCameraThread(*r, true, &rc);
    if (!thread) {
        PostErrorLog(0, "CC_StartCamera, rc= %u  thread failed to start", rc);
        LoadDriver(kUnloadDriver, r->driver, tmpl);
        // A failed start whose rc is 0 is reported as 1, so callers always see a non-zero result.
        r->lastResult = rc ? rc : 1;
        return rc ? rc : 1;
    }
    r->thread = thread;
    if (!suspended)
        thread->resume();

    // 6. The services that follow a running camera (its schedule list), menus and captions.
    if (m_hooks.started)
        m_hooks.started(camWin);
    refresh(camWin);
    return 0;
}

// The question is asked only when firstFrame is non-zero. A refusal sets kStopBusy but still
// reaches step 7, so the stop notice and refresh are sent either way.
uint32_t CameraControl::StopCamera(bool ask, uint32_t camWin)
{
    CamWinState *s = state(camWin);
    CameraRecord *r = m_records.record(camWin);
    if (!s || !r)
        return kBadCamWin;
    if (!takeGuard(s->startStopGuard))
        return kStopBusy;
    GuardRelease release(s->startStopGuard);
    uint32_t result = 0;
    bool leftRunning = false;

    if (ask && m_settings.askStopClose && r->firstFrame.load() != 0 &&
        this->ask(camWin, "Stop camera?") != platform::Answer::Ok) {
        result = kStopBusy;
    } else {
        // 3. Ask the thread to end and free it from any ring wait.
        r->stopFlag.store(kStopRequested);
        // Releasing each ring semaphore once wakes a thread blocked on any ring, so it can see the
        // stop flag.
        for (RingBuffer &b : r->ring)
            b.semaphore.release(); // a full semaphore still counts as released

        // 4. Wait for it in slices, keeping the main queue alive after the first 500 ms.
        bool ended = true;
        if (r->thread) {
            // A thread still suspended (auto-start before its resume) must run to see the flag.
            r->thread->resume();
            const uint32_t limit = stopWaitMs(platform::exiting(), r->stats.intervalFrameRate.load());
            ended = false;
            // Example: a 3000 ms limit gives up to 30 waits of 100 ms. From the fifth failed wait
            // (kPumpAfterSlices 5, about 500 ms), the main queue is pumped after every slice.
            // m_pumping stays true during each pump so that busy() reports it.
            for (uint32_t waited = 0, slice = 0; waited < limit; waited += kStopSliceMs) {
                if (r->thread->wait(kStopSliceMs) == 0) {
                    ended = true;
                    break;
                }
                if (++slice >= kPumpAfterSlices && m_hooks.pump) {
                    m_pumping = true;
                    m_hooks.pump();
                    m_pumping = false;
                }
            }
            // A thread that ends just after the last slice still counts as ended.
            if (!ended && r->thread->finished())
                ended = true;
        }

        // 5. Not ended in time.
        if (!ended) {
            // With askTerminate off, the thread is detached without asking.
            const bool yes =
                !m_settings.askTerminate ||
                this->ask(camWin, "Camera routine is currently not responding.  \r\nTerminate camera routine?") ==
                    platform::Answer::Ok;
            if (!yes) {
                result = kStopNotResponding;
            } else {
                // No safe way to kill one thread: leave it to end on its own; the record and
                // its driver stay with it until it does.
                std::lock_guard<std::mutex> lock(m_mutex);
                // The handle moves to detached under the lock, where assign, unusable and
                // CC_StartCamera look for it. The driver stays loaded because the thread may still
                // use it.
                s->detached = std::move(r->thread);
                r->thread.reset();
                leftRunning = true;
            }
            if (leftRunning)
                PostErrorLog(camWin,
                             "CC_StopCamera, camera routine not responding - left running, camera unusable until it "
                             "ends  cw#= %u",
                             camWin);
        }

        // 6. The driver, the display side.
        if (result == 0) {
            if (!leftRunning) {
                r->thread.reset();
                LoadDriver(kUnloadDriver, r->driver, r->templateRecord);
                r->firstFrame = 0;
                if (m_hooks.releaseDisplay)
                    m_hooks.releaseDisplay(camWin);
            }
            refresh(camWin);
        }
    }

    // 7. Always.
    r->postToCamWin(platform::msg::kDriverNotice, kStopNoticeWParam, kStoppedLParam);
    refresh(camWin);
    return result;
}

uint32_t CameraControl::CloseCamera(bool ask, uint32_t camWin)
{
    return closeAndFree(ask, camWin, GroupEntry::Clear);
}

// closeGuard is separate from startStopGuard, so the close can call StopCamera, which takes the
// start/stop guard. A close already under way, a free CamWin and a refused question all return 0
// without doing anything.
uint32_t CameraControl::closeAndFree(bool ask, uint32_t camWin, GroupEntry entry)
{
    CamWinState *s = state(camWin);
    CameraRecord *r = m_records.record(camWin);
    if (!s || !r)
        return kBadCamWin;
    if (!takeGuard(s->closeGuard))
        return 0;
    GuardRelease release(s->closeGuard);
    if (assignment(camWin).first < 0)
        return 0;
    if (ask && m_settings.askStopClose) {
        const char *question = r->firstFrame.load() != 0 ? "Stop and close camera?" : "Close camera?";
        if (this->ask(camWin, question) != platform::Answer::Ok)
            return 0;
    }
    // ask is false here, so the user is asked only once, by the question above.
    const uint32_t result = StopCamera(false, camWin);
    // After a declined or unanswered stop, the CamWin keeps its assignment and no close notice is
    // posted.
    if (result != kStopNotResponding && result != kStopBusy) {
        bool running;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            running = s->detached && !s->detached->finished();
        }
        // While a detached thread still runs, the record fields it may use are left alone. The
        // CamWin is freed all the same.
        if (!running) {
            r->closeFlag = 1;
            r->templateRecord = nullptr;
            r->status = 0;
            r->firstFrame = 0;
            r->displayState = kDisplayStateUnknown;
            r->decoded = 0;
        }
        // The group keeps the CamWin it names while the program ends, so that the list of
        // open groups written at exit still holds it.
        freeCamWin(camWin, platform::exiting() ? GroupEntry::Keep : entry);
        r->postToCamWin(platform::msg::kDriverNotice, kStopNoticeWParam, kClosedLParam);
        if (m_settings.serverMode)
            r->viewingDisabled = true;
    }
    refresh(camWin);
    return result;
}

// Returns kNoFreeCamWin when the camera already sits in a CamWin. Returns kStopBusy when this
// CamWin holds a camera or a detached thread. A failed start is closed, which frees the CamWin and
// clears the group entry.
uint32_t CameraControl::dropCamera(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot)
{
    if (!state(camWin))
        return kBadCamWin;
    const int32_t holder = camWinOf(groupIndex, cameraSlot);
    if (holder >= 0) {
        const config::GroupRecord *g = m_groups.record(groupIndex);
        const std::string name = cameraName(groupIndex, cameraSlot);
        PostErrorLog(0, "Group : Camera  %s : %s is already in use at CAM %2.2u", g ? g->name.c_str() : "",
                     nameOr(name, "camName?"), static_cast<uint32_t>(holder));
        return kNoFreeCamWin;
    }
    if (!assign(camWin, groupIndex, cameraSlot, true))
        return kStopBusy;
    const uint32_t rc = CC_StartCamera(camWin, groupIndex, cameraSlot, false);
    if (rc != 0)
        CloseCamera(false, camWin);
    return rc;
}

// m_groupStop is set under m_stepMutex so that the thread's check-then-wait cannot miss it.
// notify_all cuts the thread's 50 ms wait short. The handle is dropped even when the thread did
// not end.
void CameraControl::stopGroupStart()
{
    if (!m_groupThread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_stepMutex);
        m_groupStop = 1;
    }
    m_stepChanged.notify_all();
    if (m_groupThread->wait(kGroupStopWaitMs) != 0)
        PostErrorLog(0, "The group start thread did not end in time and was left running");
    m_groupThread.reset();
}

// Any running group start is stopped first. An out-of-range firstCamWin becomes 1; for example, 0
// with 8 CamWins starts the search at 1. The mailbox is reset before the new thread can post.
uint32_t CameraControl::startGroup(uint32_t firstCamWin, uint32_t groupIndex, uint32_t delayMs)
{
    stopGroupStart();
    const uint32_t count = m_settings.camWinCount;
    m_groupStart = GroupStart{groupIndex, firstCamWin >= 1 && firstCamWin <= count ? firstCamWin : 1, 0};
    {
        std::lock_guard<std::mutex> lock(m_stepMutex);
        m_groupStop = 0;
        m_stepsAsked = m_stepsServed = 0;
    }
    uint32_t rc = 0;
    platform::ThreadOptions options;
    options.name = "groupstart";
    m_groupThread = platform::Thread::start([this, delayMs] { return groupStartBody(delayMs); }, options, &rc);
    if (!m_groupThread) {
        PostErrorLog(0, "The group start thread could not start, errno= %u", rc);
        return rc ? rc : 1;
    }
    return 0;
}

// Steps are served while waiting, because the thread blocks until the main thread answers. Slices
// are at most 10 ms; timeoutMs 25 gives slices of 10, 10 and 5 ms, then a final wait of 0 at the
// deadline.
uint32_t CameraControl::waitGroupStart(uint32_t timeoutMs)
{
    if (!m_groupThread)
        return platform::kStillActive;
    const uint64_t deadline = platform::monotonicMs() + timeoutMs;
    for (;;) {
        serveGroupStart();
        const uint64_t now = platform::monotonicMs();
        const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(now < deadline ? deadline - now : 0, 10));
        if (m_groupThread->wait(slice) == 0)
            return m_groupThread->exitCode();
        if (now >= deadline)
            return platform::kStillActive;
    }
}

// The step runs without m_stepMutex held, since starting a camera can take long. When stopping or
// exiting, the step is answered as finished with result 0, so the thread ends instead of waiting.
// Setting m_stepsServed to the copied count marks that request as answered.
void CameraControl::serveGroupStart()
{
    uint64_t asked = 0;
    {
        std::lock_guard<std::mutex> lock(m_stepMutex);
        if (m_stepsServed >= m_stepsAsked)
            return;
        asked = m_stepsAsked;
    }
    bool finished = true;
    uint32_t result = 0;
    if (!m_groupStop.load() && !platform::exiting())
        result = groupStartStep(&finished);
    {
        std::lock_guard<std::mutex> lock(m_stepMutex);
        m_stepsServed = asked;
        m_stepFinished = finished;
        m_stepResult = result;
    }
    m_stepChanged.notify_all();
}

// Skips cameras already in a CamWin. nextSlot advances before the search, so a camera that fails
// is not tried again.
uint32_t CameraControl::groupStartStep(bool *finished)
{
    *finished = false;
    const uint32_t count = m_settings.camWinCount;
    const uint32_t groupIndex = m_groupStart.groupIndex;
    const config::GroupRecord *g = m_groups.record(groupIndex);
    const uint32_t cameras = g ? g->cameraCount() : 0;
    uint32_t slot = m_groupStart.nextSlot;
    while (slot < cameras && camWinOf(groupIndex, slot) >= 0)
        ++slot; // already in a CamWin
    if (slot >= cameras) {
        *finished = true;
        return 0;
    }
    m_groupStart.nextSlot = slot + 1;
    uint32_t found = 0;
    // The search wraps round from current. With 4 CamWins and current 3, the order is 3, 4, 1, 2.
    for (uint32_t i = 0; i < count && !found; ++i) {
        const uint32_t w = (m_groupStart.current - 1 + i) % count + 1;
        if (assign(w, groupIndex, slot, true))
            found = w;
    }
    if (!found)
        return kNoFreeCamWin;
    // The next search starts at the CamWin just filled. That CamWin is now taken, so the search
    // moves on from it.
    m_groupStart.current = found;
    const uint32_t rc = CC_StartCamera(found, groupIndex, slot, false);
    if (rc != 0)
        CloseCamera(false, found);
    return rc;
}

// Requests one step per loop and waits for the answer in 50 ms pieces while watching for a stop.
// The loop ends on finished, on kNoFreeCamWin, or when stopped before an answer arrives. It
// returns the last step result before the end, not the finished step's 0.
uint32_t CameraControl::groupStartBody(uint32_t delayMs)
{
    uint32_t last = 0;
    auto stopping = [this] { return platform::exiting() || m_groupStop.load() != 0; };
    while (!stopping()) {
        uint64_t asked = 0;
        {
            std::lock_guard<std::mutex> lock(m_stepMutex);
            asked = ++m_stepsAsked;
        }
        if (platform::MainQueue *queue = platform::mainQueue())
            queue->post(kGroupStartStep);
        bool finished = false;
        uint32_t result = 0;
        {
            std::unique_lock<std::mutex> lock(m_stepMutex);
            while (m_stepsServed < asked && !stopping())
                m_stepChanged.wait_for(lock, std::chrono::milliseconds(50));
            if (m_stepsServed < asked)
                break; // stopped before the main thread came to it
            finished = m_stepFinished;
            result = m_stepResult;
        }
        if (finished)
            break;
        last = result;
        if (result == kNoFreeCamWin)
            break;
        if (result == 0) {
            // Only a successful start is followed by the delay. The delay is slept in pieces of at
            // most 50 ms, so 1000 ms means 20 sleeps with a stop check between them.
            for (uint32_t waited = 0; waited < delayMs && !stopping(); waited += 50)
                platform::sleepMs(std::min<uint32_t>(50, delayMs - waited));
        }
    }
    return last;
}

// Acts only for a camera with no template slot. The shown name is the file part after the last
// '/', for example "cam1.tpl" from "cfg/cam1.tpl". A templateResult of 0 is shown as kBadCamWin.
void CameraControl::showTemplateMissing(uint32_t camWin, const config::GroupRecord &group, uint32_t cameraSlot)
{
    const config::GroupCamera &camera = group.cameras[cameraSlot];
    CameraRecord *r = m_records.record(camWin);
    if (!r || camera.templateSlot != config::kNoTemplateSlot)
        return;
    const size_t cut = camera.templateFile.find_last_of('/');
    const std::string file = cut == std::string::npos ? camera.templateFile : camera.templateFile.substr(cut + 1);
    const uint32_t rc = camera.templateResult != 0 ? camera.templateResult : kBadCamWin;
    r->groupName = group.name;
    r->cameraName = file;
    r->lastResult = rc;
    r->status = kStatusNoTemplate;
    PostErrorLog(camWin,
                 "<%s><%s>: Camera template did not load; the camera keeps this CamWin and starts in it once its "
                 "template loads (rc= %d (0x%X)) cw#= %u",
                 nameOr(group.name, "groupName?"), nameOr(file, "camName?"), static_cast<int>(rc), rc, camWin);
    refresh(camWin);
}

uint32_t CameraControl::autoStart()
{
    // Only the open group (slot 0) starts by itself. Other open groups keep their CamWin
    // entries (open_groups.txt writes them) and never block the open group's start.
    config::GroupRecord *g = m_groups.record(kOpenGroup);
    if (!g)
        return 0;
    const uint32_t count = m_settings.camWinCount;
    uint32_t missing = 0;
    std::array<uint32_t, kCameraCount + 1> named{};
    // Every check runs before any camera starts. Entries naming a CamWin above the count are
    // cleared in the group even when the start is then refused.
    for (config::GroupCamera &c : g->cameras) {
        if (c.camWin == 0)
            continue;
        if (c.camWin > count) {
            ++missing;
            c.camWin = 0;
            continue;
        }
        ++named[c.camWin];
    }
    if (missing != 0) {
        PostErrorLog(0,
                     "%u camera(s) assigned to a non-existent camera window - There are %u camera windows available - "
                     "Not auto-starting cameras",
                     missing, count);
        return 0;
    }
    // named holds one count per CamWin. Two cameras both naming CamWin 3 give named[3] = 2, and
    // the whole auto-start is refused.
    if (std::any_of(named.begin(), named.end(), [](uint32_t n) { return n >= 2; })) {
        PostErrorLog(0, "Two or more cameras are using the same camera window - Not auto-starting cameras");
        return 0;
    }

    std::vector<std::pair<uint32_t, std::shared_ptr<platform::Thread>>> started;
    for (uint32_t slot = 0; slot < g->cameras.size() && !platform::exiting(); ++slot) {
        const uint32_t w = g->cameras[slot].camWin;
        // onlyIfFree is false, because the checks above already make each named CamWin unique.
        if (w == 0 || !assign(w, kOpenGroup, slot, false))
            continue;
        if (CC_StartCamera(w, kOpenGroup, slot, true) == 0) {
            if (CameraRecord *r = m_records.record(w); r && r->thread)
                started.emplace_back(w, r->thread);
        } else {
            // A camera that cannot start now (its template or driver missing, say) keeps its
            // CamWin: it starts there at the next run, once what it lacks is back.
            closeAndFree(false, w, GroupEntry::Keep);
            showTemplateMissing(w, *g, slot);
        }
    }
    // Sorting by CamWin makes the resumes follow CamWin order. Cameras named to CamWins 4, 1 and 2
    // resume as 1, 2, 4, with kResumeSpacingMs between them.
    std::sort(started.begin(), started.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const auto n = static_cast<uint32_t>(started.size());
    if (m_resumeThread)
        m_resumeThread->wait(kGroupStopWaitMs);
    uint32_t rc = 0;
    platform::ThreadOptions options;
    options.name = "resume";
    m_resumeThread = platform::Thread::start(
        [list = started] {
            for (const auto &entry : list) {
                entry.second->resume();
                platform::sleepMs(kResumeSpacingMs);
            }
            return 0u;
        },
        options, &rc);
    // If the resume thread cannot start, all cameras are resumed at once on this thread.
    if (!m_resumeThread) {
        for (const auto &entry : started)
            entry.second->resume();
    }
    // The count includes cameras whose resume is still pending on the resume thread.
    return n;
}

bool CameraControl::handleNotice(uint32_t camWin, uintptr_t wParam)
{
    switch (wParam) {
    case kNoticeRunEnded:
        CloseCamera(false, camWin);
        return true;
    case kNoticeRestart: {
        CameraRecord *r = m_records.record(camWin);
        if (!r || !state(camWin))
            return true;
        // The assignment and the names are copied first because the close clears them.
        const auto [groupIndex, slot] = assignment(camWin);
        const std::string groupName = r->groupName;
        const std::string camName = r->cameraName;
        uint32_t rc = CloseCamera(false, camWin);
        // A busy or unanswered close is logged as 0.
        if (rc == kStopNotResponding || rc == kStopBusy)
            rc = 0;
        PostErrorLog(camWin, "<%s><%s>: %s (close cam rc= %u (0x%X)) cw#= %u", nameOr(groupName, "groupName?"),
                     nameOr(camName, "camName?"), "Auto-restarting camera", rc, rc, camWin);
        // The restart happens only when the camera is in no other CamWin and this CamWin is free.
        // A detached thread that is still running makes assign fail, so no restart is tried.
        if (groupIndex >= 0 && slot >= 0 && camWinOf(groupIndex, slot) < 0 &&
            assign(camWin, static_cast<uint32_t>(groupIndex), static_cast<uint32_t>(slot), true)) {
            if (CC_StartCamera(camWin, static_cast<uint32_t>(groupIndex), static_cast<uint32_t>(slot), false) != 0)
                CloseCamera(false, camWin);
        }
        return true;
    }
    case kNoticeInputsChanged: {
        const uint32_t now =
            m_hooks.nowSeconds ? m_hooks.nowSeconds() : static_cast<uint32_t>(platform::monotonicMs() / 1000);
        // The first notice always alerts. After that, with minAlertSeconds 15 and the last alert
        // at 100, a notice at 115 is dropped and one at 116 alerts.
        if (!m_alerted || now - m_lastAlert > m_settings.minAlertSeconds) {
            m_alerted = true;
            m_lastAlert = now;
            if (m_hooks.alert)
                m_hooks.alert();
        }
        return true;
    }
    default:
        return false;
    }
}

// Counts the assigned CamWins. Recording and paused are exclusive per camera; stopped is counted
// independently of them.
ActiveCounts CameraControl::activeCounts() const
{
    ActiveCounts counts;
    for (uint32_t w = 1; w <= m_settings.camWinCount; ++w) {
        if (assignment(w).first < 0)
            continue;
        const CameraRecord *r = m_records.record(w);
        ++counts.active;
        if (r->status.load() == kStatusStopped)
            ++counts.stopped;
        if (r->recordingState.load() == kRecording)
            ++counts.recording;
        else if (r->recordingState.load() == kRecordingPaused)
            ++counts.paused;
    }
    return counts;
}

// A forced close or askAtExit off goes on without asking, and so does having no active camera. No
// is the default answer, so dismissing the prompt cancels the exit.
bool CameraControl::confirmExit(intptr_t lParam)
{
    if (lParam == platform::kForcedCloseLParam || !m_settings.askAtExit)
        return true;
    const std::string text = exitQuestionText(activeCounts());
    if (text.empty())
        return true;
    return m_prompt.ask(platform::kCaption, text, platform::Buttons::YesNo, platform::Icon::Question,
                        platform::Answer::No) == platform::Answer::Yes;
}

// Only raises the group stop flag and does not wait for the group thread; closeAll later stops and
// waits for it.
void CameraControl::stopAll()
{
    m_groupStop = 1;
    m_records.stopAll();
}

// Stops the group start first, so it cannot start cameras while they are being closed. CamWins
// that are free return 0 at the assignment check in closeAndFree.
void CameraControl::closeAll()
{
    stopGroupStart();
    for (uint32_t w = 1; w <= m_settings.camWinCount; ++w)
        CloseCamera(false, w);
}

} // namespace camera
