// The camera thread: one per running camera. It sizes and allocates the frame buffers and the
// driver's private area, runs the driver's QueryFormat, Setup and Startup, loops on Tell and
// GetFrame into a ring of three frame buffers (plus a spare for frames the display is too
// slow for), keeps the camera's statistics and ends the run on a stop request, at program
// exit or when the driver keeps failing. A frame whose header says more is waiting is
// followed at once by the next GetFrame, without the driver's pause: a camera that sends
// faster than asked is drained, never queued.
//
// Threads: the thread body touches only its own camera record; it is started by the camera
// start side, which has loaded the driver (DriverBinding filled) and prepared the record.
// Every driver call runs under the fault guard; a fault ends the run with the exception code
// and the line "CameraThread : EXCEPTION encountered".
//
// End of a run: unless the run was ended on request (stop flag, program exit), the thread
// posts 0x9138 to its CamWin with 45 (close the camera) or 46 (auto-restart on, or a restart
// was asked for by the display side's decoder trouble). Last, the stop flag becomes 2.
//
// Log lines (PostErrorLog, wParam = CamWin number), each starting "<group><camera>":
//   ": OK per video buffer allocation changed to:  BUFFER=%u (KB) in camera template  cw#= %u"
//   ": INVALID per video buffer allocation size:  BUFFER=%u (KB) in camera template (rc= 87)
//      (default size is %u KB)  cw#= %u"
//   ": %s (rc= %d (0x%X)) cw#= %u"   Setup / Startup failures, the first three error limits,
//                                   the exception
//   ":%s (rc= %d [0x%X]) cw#= %u"    Tell came up empty too many times
//   ": No picture from the camera for %u s; the stream has stalled or is too slow (restarting
//      if applicable) (rc= %d (0x%X)) cw#= %u"   no good frame for the receive time-out that
//                                   Tell reports (10 s when none) + the frame interval + 5 s
//   ":%s%s (rc= %d (0x%X))%s cw#= %u"   too many invalid frames (" (DISK IS FULL) " for 39)
//   ": Frame buffer (size= %u KB) is too small - restart will use frame buffer size= %u KB
//      (rc= %d (0x%X)) cw#= %u"
#pragma once

#include "camera/camera_record.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace camera {

inline constexpr size_t kCameraThreadStack = 2 * 1024 * 1024;
inline constexpr uint32_t kDefaultEmptyPollLimit = 2750;
inline constexpr uint32_t kNegotiationStart = 10;
inline constexpr uint32_t kTellWait = 4;
inline constexpr uint32_t kDefaultPause = 30;
inline constexpr uint32_t kMaxRestartBuffer = 4194304;

// The thread body: runs one run of the camera and returns its last result (87 for null).
uint32_t cameraThreadMain(CameraRecord *record);

// Creates the camera thread (2 MB stack) with record as its argument and registers it with
// the worker registry. Null and *rc set when the thread cannot be created.
std::shared_ptr<platform::Thread> startCameraThread(CameraRecord &record, bool suspended, uint32_t *rc = nullptr);

// ---- Pieces of the run, exposed for tests ----------------------------------------------

// The per-buffer size a template's "Special" value asks for through "BUFFER=".
struct BufferRequest {
    enum Log { None, Ok, Invalid };
    uint32_t size = 262144;   // bytes per buffer
    bool templateSet = false; // the template fixed it
    Log log = None;
    uint32_t loggedKb = 0; // the KB figure of the log line
};
BufferRequest bufferFromSpecial(std::string_view special);

// The buffer size for the next run after a frame needed `needed` bytes; *sleepSecond is set
// when the size had to be capped (the thread then waits one second).
uint32_t restartBufferSize(uint32_t needed, bool *sleepSecond);

// How long the camera thread waits for the display side to give a ring buffer back.
uint32_t displayWaitTimeout(bool recording, double displayRate);

} // namespace camera
