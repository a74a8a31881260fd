// Camera records: one per CamWin slot (1..25), holding what a camera's run shares between its
// camera thread, the display side and the start/stop side.
//
// Ownership and threads:
// - The start/stop side (main thread or group start thread) fills the identity fields, the
//   template pointer and the driver binding before it starts the camera thread, and touches
//   them again only after the thread has ended (stop flag 2).
// - The camera thread owns the run fields (context, frame block, private area, statistics
//   writers). Fields other threads read or write while a run goes on are atomics.
// - The ring's semaphores and locks live as long as the record; a run resets them at its start,
//   so a shutdown that releases every ring semaphore never meets a destroyed one.
// - The CamWin side (the UI) installs CamWinHooks once; the display pool installs a
//   DisplayWaker once. Both must outlive every camera thread.
#pragma once

#include "camera/camdrv.h"
#include "camera/driver_loader.h"
#include "camera/host_services.h"
#include "platform/lock.h"
#include "platform/sync.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace config {
struct TemplateRecord;
}

namespace camera {

inline constexpr uint32_t kCameraCount = 25;
inline constexpr uint32_t kRingSize = 3; // display ring; buffer 3 is the spare
inline constexpr uint32_t kSpareBuffer = 3;

// Camera status (painted by the CamWin with statusWord()).
inline constexpr uint32_t kStatusConnecting = 1;
inline constexpr uint32_t kStatusSetup = 2;
inline constexpr uint32_t kStatusStartup = 3;
inline constexpr uint32_t kStatusStream = 6;
inline constexpr uint32_t kStatusClosing = 7;
inline constexpr uint32_t kStatusStopping = 8;
inline constexpr uint32_t kStatusStopped = 9;
// Not a run state: the CamWin holds a camera whose template did not load (its last result
// says why); the camera starts there once the template loads.
inline constexpr uint32_t kStatusNoTemplate = 10;

// The display side's state of a run: no decodable picture yet; the first picture's size was
// read but there is nothing to show (an empty view); pictures are being shown.
inline constexpr int32_t kDisplayStateUnknown = 0;
inline constexpr int32_t kDisplayStateNoPicture = -1;
inline constexpr int32_t kDisplayStateShowing = 1;

// Recording state of a CamWin (set by the CamWin).
inline constexpr uint32_t kNotRecording = 0;
inline constexpr uint32_t kRecording = 1;
inline constexpr uint32_t kRecordingPaused = 2;

// The word a CamWin shows for a status; "" for a value that is no status.
const char *statusWord(uint32_t status);

// Stop flag values.
inline constexpr uint32_t kStopRun = 0;
inline constexpr uint32_t kStopRequested = 1;
inline constexpr uint32_t kStopFinished = 2;

// Ring buffer states.
inline constexpr int32_t kBufferIdle = 0;
inline constexpr int32_t kBufferFilling = 1;
inline constexpr int32_t kBufferReady = 2;
inline constexpr int32_t kBufferShown = -1;

// CamWin messages the camera thread posts (numbers of the CamWin's handler).
inline constexpr uint32_t kNoticeRunEnded = 45;       // 0x9138: close the camera
inline constexpr uint32_t kNoticeRestart = 46;        // 0x9138: close and start again
inline constexpr uint32_t kNoticeInputsChanged = 101; // 0x9138 to the notify window

// One buffer of the display ring. The camera thread fills it under the fill lock (owner tag 2);
// the display side shows it under the fill lock (tag 7) after taking the dispatch lock (tag 9),
// then releases the semaphore so the camera thread may fill it again.
struct RingBuffer {
    uint32_t index = 0;
    uint8_t *frame = nullptr; // inside the frame block; null between runs
    platform::Semaphore semaphore{1, 1};
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> state{kBufferIdle};
    std::atomic<uint32_t> sequence{0};
    platform::Lock fillLock;
    platform::Lock dispatchLock;
    std::atomic<uint32_t> shownCount{0};
    std::atomic<uint32_t> fillCount{0};
};

// Statistics of the current run: written by the camera thread, read by anyone.
struct CameraStatistics {
    std::atomic<uint32_t> largestPayload{0};
    std::atomic<uint32_t> lastPayload{0};      // bytes of the newest frame's payload
    std::atomic<uint64_t> framesReceived{0};   // frames taken from the driver since the program started
    std::atomic<uint32_t> keyFrameDistance{0}; // frames between the last two key frames
    std::atomic<uint32_t> framesSinceKey{0};
    std::atomic<int32_t> utcOffsetMinutes{0};
    std::atomic<double> bitRate{0};            // bits per second over the last 30 frames
    std::atomic<double> intervalFrameRate{30}; // from the header intervals of the last 30
    std::atomic<double> displayFrameRate{0};   // measured arrival rate over the last 128
    // Event counters and their reset requests (set by the UI, served by the camera thread).
    std::atomic<uint32_t> eventsA{0}, eventsB{0}, eventsC{0};
    std::atomic<bool> resetA{false}, resetB{false}, resetC{false};
    std::atomic<uint8_t> statesA{0}, statesB{0};
};

// What the camera thread asks of the camera's CamWin. Called on the camera thread; every
// method returns at once (posting to the main thread as needed) and never calls back.
class CamWinHooks {
public:
    virtual ~CamWinHooks() = default;
    virtual void repaint(uint32_t camWin) = 0;
    virtual void setTitle(uint32_t camWin, const std::string &title) = 0;
};
void setCamWinHooks(CamWinHooks *hooks);
CamWinHooks *camWinHooks();

// The display pool's side of waking a display thread: the event of a thread picked to show
// a frame, or null when there is none (the camera thread then posts 0x913C to the CamWin).
class DisplayWaker {
public:
    virtual ~DisplayWaker() = default;
    virtual platform::Event *pickDisplayThread() = 0;
};
void setDisplayWaker(DisplayWaker *waker);
DisplayWaker *displayWaker();

// The program-wide display setting D of the CamWin settings (default 3).
void setDisplaySetting(uint32_t setting);
uint32_t displaySetting();

struct CameraRecord {
    CameraRecord() = default;
    CameraRecord(const CameraRecord &) = delete;
    CameraRecord &operator=(const CameraRecord &) = delete;

    // ---- identity (set by the start side before the thread starts) ---------------------
    uint32_t camWin = 0;    // 1..25
    std::string groupName;  // "" shows as "groupName?" in log lines
    std::string cameraName; // "" shows as "camName?"
    std::string baseTitle;  // the CamWin's base title
    config::TemplateRecord *templateRecord = nullptr;
    DriverBinding driver;
    CamdrvWindow window = 0;       // the CamWin (0: the CamWin number is used)
    CamdrvWindow notifyWindow = 0; // receives 0x9138 (101); 0 = none
    std::array<uint16_t, 4> dayParts{7, 8, 17, 19};
    // Sleeps of the camera thread; tests put in one that records instead of sleeping.
    std::function<void(uint32_t)> sleep;

    // ---- run state shared with the start/stop side and the display side ----------------
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> lastResult{0};
    std::atomic<uint32_t> stopFlag{kStopRun};
    std::atomic<uint32_t> closeFlag{0};
    std::atomic<uint32_t> restartRequest{0}; // set by the display side: end the run with 555
    std::atomic<uint32_t> autoRestart{1};
    std::atomic<uint32_t> restartBufferSize{0};
    std::atomic<bool> restartBufferValid{false};
    std::atomic<uint32_t> firstFrame{0}; // 1 once a frame of this run passed the kind check
    std::atomic<uint64_t> activitySeconds{0};
    std::atomic<uint32_t> recordingState{kNotRecording}; // kRecording, kRecordingPaused (CamWin)
    std::atomic<uint32_t> recordingPaused{0};
    std::atomic<uint64_t> threadId{0};               // kernel id of the running camera thread, 0 none
    std::shared_ptr<platform::Thread> thread;        // the start/stop side's handle
    std::array<std::atomic<uint8_t>, 2> authKinds{}; // private-area bytes 16 and 17

    // CamWin settings the UI keeps current (the display decision reads them).
    std::atomic<bool> viewingDisabled{false};
    std::atomic<bool> minimised{false};
    std::atomic<bool> visibleAreaEmpty{false};
    std::atomic<bool> ordinaryDisplayState{true};
    // The stream the CamWin wants of a camera that has two (0 main, 1 the smaller sub-stream),
    // passed on to the driver by the camera thread (Tell code 2).
    std::atomic<uint32_t> wantedStream{0};

    // Display side (filled in by the decode and display code).
    std::atomic<int32_t> displayState{kDisplayStateUnknown};
    std::atomic<uint32_t> decoded{0};
    std::atomic<uint32_t> decoderResets{0}; // the camera thread asked for a decoder reset
    std::atomic<uint32_t> decoderResetKind{0};

    // ---- the frame ring ----------------------------------------------------------------
    std::array<RingBuffer, kRingSize> ring{};
    uint8_t *spareFrame = nullptr;
    std::atomic<uint32_t> displayIndex{0}; // next ring buffer the display side shows
    std::atomic<uint32_t> frameSequence{0};
    std::atomic<uint32_t> droppedFrames{0};
    std::atomic<uint32_t> displayWaitMs{5000};

    // ---- owned by the camera thread during a run ---------------------------------------
    CamdrvDriverContext context{};
    uint32_t frameBufferSize = 0;  // per buffer
    uint8_t *frameBlock = nullptr; // four buffers
    uint8_t *privateArea = nullptr;
    uint32_t privateBase = 0;       // the context's size field
    uint32_t privateTotal = 0;      // allocated, record-index area included
    uint8_t *recordIndex = nullptr; // 16-byte entries above the base; null if none
    uint32_t recordIndexEntries = 0;

    CameraStatistics stats;

    // "<group><camera>", the start of every log line about this camera ("groupName?" and
    // "camName?" standing in for names not known).
    std::string logPrefix() const;

    // The start side's reset of the run fields before a new run (not identity, template,
    // driver or the restart buffer size).
    void prepareRun();
    // StatusFlags bits as they stand (the host services add the exiting bit).
    uint32_t flags() const;
    // The display side's hand-back after showing (or skipping) ring buffer `index`, called
    // while it holds the buffer's fill lock: advances the display index when the frame was
    // taken, releases the buffer's semaphore (the pending count drops even when the semaphore
    // was already full), releases the fill lock and counts the buffer as shown.
    void frameShown(uint32_t index, bool taken);
    // Wakes one display thread for this camera, or posts 0x913C to the CamWin.
    void wakeDisplay();
    // Posts (message, wParam, lParam) to the CamWin, or to another window of the camera.
    bool postToWindow(CamdrvWindow target, uint32_t message, uintptr_t wParam, intptr_t lParam) const;
    bool postToCamWin(uint32_t message, uintptr_t wParam, intptr_t lParam) const;
    CamdrvWindow camWinWindow() const { return window ? window : CamdrvWindow(camWin); }
    bool stopping() const { return stopFlag.load() != kStopRun; }
};

// The 25 camera records of the process; the program installs them as the host services'
// registry (setCameraRegistry(&cameraRecords())) before any camera starts.
class CameraRecords final : public CameraRegistry {
public:
    CameraRecords();
    // camWin 1..25; null otherwise.
    CameraRecord *record(uint32_t camWin);

    uint32_t cameraOfCallingThread() const override;
    uint32_t statusFlags(uint32_t camera) const override;
    uint32_t recordingPaused(uint32_t camera) const override;

    // Program shutdown: every camera's stop flag set, every ring semaphore released once.
    void stopAll();

private:
    std::array<CameraRecord, kCameraCount> m_records;
};

CameraRecords &cameraRecords();

} // namespace camera
