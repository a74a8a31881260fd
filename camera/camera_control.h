// Camera start, stop and close: puts a camera of an open group into a CamWin (load the driver,
// choose the display format, start the camera thread) and takes it out again; the group start
// thread that fills free CamWins with a group's cameras; the auto-start of the open groups at
// start-up; the end-of-run notices (0x9138) the camera threads post; and the exit question.
//
// Threads: everything runs on the main thread except the group start thread, which calls
// CC_StartCamera and CloseCamera (never asking). The per-CamWin start/stop and close guards
// are atomic words taken with a compare-exchange, so a second request for the same camera
// returns at once (CC_StartCamera takes the start/stop guard too, and gives 6667 while a stop
// or another start of that CamWin runs). CamWin assignments (group index, camera slot) are kept under one lock.
//
// Whether a camera sits in a CamWin is decided by these assignments alone. A camera given a
// CamWin is also written into its group's CamWin entry (what open_groups.txt keeps); a close
// clears that entry, except while the program ends and when an auto-start failed (the camera
// keeps its CamWin for the next run).
//
// A camera thread that does not end in time and that the user agrees to end cannot be killed
// safely on Linux: it is left running on its own (its handle dropped), its driver stays
// loaded and its record is unusable (starting that CamWin is refused with 170) until the
// thread has ended; the line "CC_StopCamera, camera routine not responding - left running,
// camera unusable until it ends  cw#= %u" is logged.
#pragma once

#include "camera/camera_record.h"
#include "platform/prompt.h"
#include "platform/thread.h"
#include "platform/rc.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace config {
class GroupSlots;
struct GroupRecord;
} // namespace config

namespace camera {

inline constexpr uint32_t kStopBusy = rc::RequestDeclined;          // start/stop running, or the user said no
inline constexpr uint32_t kStopNotResponding = rc::ThreadDidNotEnd; // the user declined to end the thread
inline constexpr uint32_t kBadCamWin = rc::InvalidParameter;
// The open group: the group slot whose cameras start by themselves at program start.
inline constexpr uint32_t kOpenGroup = 0;
// Posted by the group start thread to the main queue: the next camera of the group start is
// due (the main thread answers through CameraControl::serveGroupStart).
inline constexpr uint32_t kGroupStartStep = 0x9393;
inline constexpr uint32_t kFormatRefused = rc::NotSupported;
inline constexpr uint32_t kNoFreeCamWin = rc::Busy; // group start: no free CamWin left
inline constexpr uint32_t kGroupStartDelayMs = 1000;
inline constexpr uint32_t kResumeSpacingMs = 30;
inline constexpr uint32_t kStopSliceMs = 100;
inline constexpr uint32_t kPumpAfterSlices = 5;
inline constexpr uint32_t kMinAlertIntervalSeconds = 15;
// The window the program gives camera threads for 0x9138 (101): the main window.
inline constexpr CamdrvWindow kMainNotifyWindow = 0x10000;

// Display formats chosen at start.
inline constexpr uint32_t kDisplayMpeg4 = 0;
inline constexpr uint32_t kDisplayYuy2 = 1;
inline constexpr uint32_t kDisplayRgb32 = 2;
inline constexpr uint32_t kDisplayRgb24 = 3;
inline constexpr uint32_t kDisplayH264 = 4; // kind 5 decoded as H.264 (picture format "H264" or "YV12")
inline constexpr uint32_t kDisplayH265 = 5; // kind 5 decoded as H.265 (picture format "H265")
inline constexpr uint32_t kDisplayNone = 0xFFFFFFFFu;

// The display format for a driver's format answer; kDisplayNone when it is refused (120).
// pictureFormat is the FOURCC (kinds 2 and 5) or the bits per pixel (kinds 1 and 5). Kind 5
// takes the bit depths 24 and 32 as before, and our extension's "H264", "H265" and "YV12"
// (docs/driver_contract.md); the frame handler decodes every kind-5 stream.
uint32_t displayFormatFor(uint32_t streamKind, uint32_t pictureFormat);

// The stream a CamWin wants of a camera that has a sub-stream (the driver's Tell code 2, see
// docs/driver_contract.md): the sub-stream (1) while the picture is shown at Medium size,
// 480 x 360, or smaller; the main stream (0) when it is shown larger in either direction, and
// while the shown size is not known (0 x 0).
inline constexpr int kSubStreamLargestWidth = 480;
inline constexpr int kSubStreamLargestHeight = 360;
uint32_t wantedStreamFor(int shownWidth, int shownHeight);

// How long a stop waits for the camera thread: 1500 ms while the program exits, else by the
// interval frame rate: 3000 ms from 0.5 up, 6000 ms from 0.24, 11000 ms below.
uint32_t stopWaitMs(bool exiting, double intervalFrameRate);

// The exit question for the active cameras; empty when there is none to ask about.
struct ActiveCounts {
    uint32_t active = 0;
    uint32_t stopped = 0;
    uint32_t recording = 0;
    uint32_t paused = 0;
};
std::string exitQuestionText(const ActiveCounts &counts);

// One CamWin's side of the start/stop code.
struct CamWinState {
    int32_t groupIndex = -1; // -1 while free
    int32_t cameraSlot = -1;
    uint32_t displayFormat = kDisplayNone;
    std::atomic<uint32_t> startStopGuard{0};
    std::atomic<uint32_t> closeGuard{0};
    std::shared_ptr<platform::Thread> detached; // a thread left running after a stop
};

class CameraControl {
public:
    struct Settings {
        uint32_t camWinCount = kCameraCount; // CamWins 1..camWinCount exist
        bool serverMode = false;             // viewing disabled in every CamWin
        bool askStopClose = true;            // "Stop camera?", "Close camera?" questions
        bool askTerminate = true;            // the not-responding question
        bool askAtExit = true;               // "Prompt at close if active"
        uint32_t minAlertSeconds = kMinAlertIntervalSeconds;
        CamdrvWindow notifyWindow = 0; // receives 0x9138 (101); 0 = none
    };
    // What the rest of the program does around a start or stop; each may be left empty.
    struct Hooks {
        std::function<void()> pump;                          // dispatch the main thread's queue
        std::function<void(uint32_t camWin)> refresh;        // menus, captions, repaint
        std::function<void(uint32_t camWin)> releaseDisplay; // surfaces and decoder state
        std::function<void()> alert;                         // inputs changed
        std::function<uint32_t()> nowSeconds;                // alert clock (monotonic)
        std::function<void(uint32_t camWin)> started;        // a start succeeded (schedules)
    };

    CameraControl(CameraRecords &records, platform::Prompt &prompt, Settings settings, config::GroupSlots &groups);
    ~CameraControl(); // stops the group start thread (bounded)
    CameraControl(const CameraControl &) = delete;
    CameraControl &operator=(const CameraControl &) = delete;

    Hooks &hooks() { return m_hooks; }
    Settings &settings() { return m_settings; }

    uint32_t CC_StartCamera(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot, bool suspended);
    uint32_t StopCamera(bool ask, uint32_t camWin);
    uint32_t CloseCamera(bool ask, uint32_t camWin);

    // Dropping one camera on a CamWin: 0, the start result, or 170 when the camera is
    // already in a CamWin (logged).
    uint32_t dropCamera(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot);
    // Dropping a whole group on a CamWin: starts the group start thread. 0 or its error.
    // The thread only paces the starts: for each camera it asks the main thread (message
    // kGroupStartStep) to give the camera a free CamWin and start it, waits for the answer
    // and sleeps the delay after a start. Group records are never touched off the main
    // thread, so the tree and the editors may change them meanwhile.
    uint32_t startGroup(uint32_t firstCamWin, uint32_t groupIndex, uint32_t delayMs = kGroupStartDelayMs);
    // Main thread: runs the step the group start thread waits for, if any.
    void serveGroupStart();
    // Main thread: the group start thread's result once it has ended (kStillActive while it
    // runs or when none ran); serves its steps while it waits up to timeoutMs.
    uint32_t waitGroupStart(uint32_t timeoutMs);

    // Start-up: checks the open group's (slot 0) CamWin assignments and starts its cameras
    // suspended, then resumes them in CamWin order. A camera that cannot start keeps its
    // CamWin entry for the next run. Returns the number of cameras started (0 when refused).
    uint32_t autoStart();
    // The resume thread of the last auto-start (null when none ran).
    std::shared_ptr<platform::Thread> resumeThread() const { return m_resumeThread; }

    // 0x9138 from a camera thread (45, 46) or to the notify window (101); true when handled.
    bool handleNotice(uint32_t camWin, uintptr_t wParam);

    // The exit question: counts and, unless forced (lParam 0x6640) or turned off, asks.
    // true: go on with the exit.
    ActiveCounts activeCounts() const;
    bool confirmExit(intptr_t lParam);
    // Exit: every camera's stop flag and ring semaphores, then (after the wait for the
    // workers) every camera of the open groups closed without asking.
    void stopAll();
    void closeAll();

    // A stop is waiting and dispatching messages (the close request is ignored meanwhile).
    bool pumping() const { return m_pumping.load(); }

    // The CamWin's assignment (-1, -1 while free) and state.
    std::pair<int32_t, int32_t> assignment(uint32_t camWin) const;
    uint32_t displayFormat(uint32_t camWin) const;
    bool unusable(uint32_t camWin) const;
    // A start, stop or close of the CamWin is under way, or a stop is dispatching messages.
    bool busy(uint32_t camWin) const;
    // The cameras of a group changed places (a reorder, a camera removed): newIndex[i] is the
    // new place of the camera that was at i, -1 for one that left the group. The CamWins
    // holding cameras of the group follow them. Main thread.
    void renumberGroup(uint32_t groupIndex, const std::vector<int32_t> &newIndex);

private:
    CamWinState *state(uint32_t camWin);
    const CamWinState *state(uint32_t camWin) const;
    platform::Answer ask(uint32_t camWin, const char *question);
    bool assign(uint32_t camWin, uint32_t groupIndex, uint32_t cameraSlot, bool onlyIfFree);
    // The group's own CamWin entry for the camera: cleared when its CamWin is freed, or kept
    // so the camera starts there again at the next run.
    enum class GroupEntry { Clear, Keep };
    void freeCamWin(uint32_t camWin, GroupEntry entry);
    uint32_t closeAndFree(bool ask, uint32_t camWin, GroupEntry entry);
    int32_t camWinOf(uint32_t groupIndex, uint32_t cameraSlot) const;
    uint32_t groupStartBody(uint32_t delayMs);
    // One camera of the group start, on the main thread: finished when no camera is left,
    // else the start's result (170 when no CamWin is free).
    uint32_t groupStartStep(bool *finished);
    void stopGroupStart();
    void refresh(uint32_t camWin);
    // A camera whose template did not load stays in its CamWin: status "No template", the
    // load's result, and a log line saying so.
    void showTemplateMissing(uint32_t camWin, const config::GroupRecord &group, uint32_t cameraSlot);
    std::string cameraName(uint32_t groupIndex, uint32_t cameraSlot) const;

    CameraRecords &m_records;
    platform::Prompt &m_prompt;
    Settings m_settings;
    config::GroupSlots &m_groups;
    Hooks m_hooks;
    std::array<CamWinState, kCameraCount + 1> m_states; // index 0 unused
    mutable std::mutex m_mutex;                         // assignments
    std::atomic<bool> m_pumping{false};
    std::atomic<uint32_t> m_groupStop{0};
    std::shared_ptr<platform::Thread> m_groupThread;
    // The running group start (main thread only).
    struct GroupStart {
        uint32_t groupIndex = 0;
        uint32_t current = 1;  // the CamWin the search for a free one starts at
        uint32_t nextSlot = 0; // the next camera to consider
    } m_groupStart;
    // The step mailbox between the group start thread and the main thread.
    std::mutex m_stepMutex;
    std::condition_variable m_stepChanged;
    uint64_t m_stepsAsked = 0;
    uint64_t m_stepsServed = 0;
    bool m_stepFinished = false;
    uint32_t m_stepResult = 0;
    std::shared_ptr<platform::Thread> m_resumeThread;
    uint32_t m_lastAlert = 0;
    bool m_alerted = false;
};

// The process's controller (null until the program made one). Main thread.
void setCameraControl(CameraControl *control);
CameraControl *cameraControl();

} // namespace camera
