// The host services: the table of functions the program hands to every camera driver
// (camdrv_SetVectors), and the host-side state behind them.
//
// Every service is a C function that runs its body under the fault guard: a fault inside
// (a bad pointer from a driver, say) returns the exception code (0xC0000005, ...), and no
// exception ever leaves a service. All services may be called from any camera thread at the
// same time.
//
// Which camera calls: StatusFlags and AacDecode need to know the camera whose camera thread
// is calling. The camera records answer through a CameraRegistry the program installs once
// (setCameraRegistry); without one every thread counts as "no camera thread".
#pragma once

#include "camera/camdrv.h"
#include "platform/lock.h"
#include "platform/main_queue.h"
#include "platform/prompt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace camera {

inline constexpr uint32_t kHostVersion = CAMDRV_HOST_VERSION;

// What the host services ask the camera records. Called from camera threads; must be safe
// from any thread and must not call back into the services.
class CameraRegistry {
public:
    virtual ~CameraRegistry() = default;
    // The camera number (1..25) whose camera thread is the calling thread, 0 when none.
    virtual uint32_t cameraOfCallingThread() const = 0;
    // The camera's flags: CAMDRV_STATUS_CLOSING, _STOP, _SURFACES and _DECODED as they stand
    // (the host adds CAMDRV_STATUS_EXITING itself).
    virtual uint32_t statusFlags(uint32_t camera) const = 0;
    // The camera's recording-paused flag: 1 after the recording state was set to paused,
    // 0 after it was set to recording (camera is 1..25).
    virtual uint32_t recordingPaused(uint32_t camera) const = 0;
};

// Installs the registry (null: none). The registry must outlive every camera thread.
void setCameraRegistry(CameraRegistry *registry);
CameraRegistry *cameraRegistry();

// The motion-detect server setting that HostQuery code 1 reports. By default the
// preferences' "MoDetect TCP server addr:port"; tests may put their own source in (an empty
// function restores the default).
using TextSource = std::function<std::string()>;
void setModetectSettingSource(TextSource source);

// Fills table as the host hands it to a driver: size word = size (normally sizeof), slots 0
// and 1 null, slots 2 to 22 the services, slot 18 the motion-detect entry (or null), then
// the two platform slots. Slots the size word does not cover are left zero, so a smaller
// size gives a table as an older host built it.
void buildHostServices(CamdrvHostServices &table, CamdrvMdProcess mdEntry, uint32_t size = sizeof(CamdrvHostServices));

// ---- FrameTime ------------------------------------------------------------------------
// A smooth UTC clock in 100-ns units shared by every caller under one lock: successive
// results follow the millisecond tick from a base, and the base is taken from the system
// time again when the estimate is 32 ms or more away from it, when no base exists yet, or
// when the caller passes all ones and 60 s or more passed since the previous call.
class FrameClock {
public:
    using SystemTime = uint64_t (*)(); // 100-ns units since 1601
    using Tick = uint32_t (*)();       // milliseconds, wrapping

    FrameClock();
    // The next time stamp; request is the value the caller passed in.
    uint64_t next(uint64_t request);
    // Tests: other clocks, and forgetting the base.
    void setSources(SystemTime systemTime, Tick tick);
    void reset();

private:
    platform::Lock m_lock;
    SystemTime m_systemTime;
    Tick m_tick;
    bool m_haveBase = false;
    uint64_t m_base = 0;
    uint32_t m_previousTick = 0;
};

// The process's clock behind the FrameTime service.
FrameClock &frameClock();

// ---- Audio ----------------------------------------------------------------------------
// Frees the AAC decoders that camera's thread created (camera 0: those of threads that
// are no camera thread). The camera thread calls it at the end of every run.
void releaseAudioDecoders(uint32_t camera);
// Frees every AAC decoder (end of the program, tests).
void releaseAllAudioDecoders();
// Decoders held now (tests).
size_t audioDecoderCount();

// ---- Platform slots -------------------------------------------------------------------
// PostToWindow posts kDriverWindowPost to the main queue; its block holds a WindowPost.
// The main thread's handler hands (message, wParam, lParam) to that CamWin's handler.
inline constexpr uint32_t kDriverWindowPost = 0x9391;
struct WindowPost {
    CamdrvWindow window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};
// The post a kDriverWindowPost message carries; nullopt for any other message.
std::optional<WindowPost> windowPostOf(const platform::Message &message);
// Posts kDriverWindowPost as the PostToWindow service does (any thread): 0; 87 for window 0;
// 170 when no main queue runs; 8 when the block cannot be allocated.
uint32_t postWindowMessage(CamdrvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ShowMessage posts kDriverNoticeBox; its block holds the caption, a NUL, the text and a NUL
// (each cut to kMaxNoticeText bytes, never inside a UTF-8 character). The main thread shows it
// with showDriverNotice.
inline constexpr uint32_t kDriverNoticeBox = 0x9392;
inline constexpr size_t kMaxNoticeText = 4096;
inline constexpr const char *kDriverNoticeCaption = "Camera driver"; // for a null caption
struct DriverNotice {
    std::string caption;
    std::string text;
};
std::optional<DriverNotice> driverNoticeOf(const platform::Message &message);
// Main thread: shows a kDriverNoticeBox message (exclamation icon, OK button). False for
// any other message.
bool showDriverNotice(const platform::Message &message, platform::Prompt &prompt);

} // namespace camera
