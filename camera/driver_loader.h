// The driver loader: brings a camera's driver library into the process, fills the camera's
// operation table, asks the stream format, loads the motion-detect library once per process,
// and hands the driver the host service table. Also the host's reading of what a driver
// leaves in its driver context (messages, the frame-too-large report) and the sizes it asks.
//
// Threads: LoadDriver runs on the thread that starts or closes the camera (the main thread
// or the group start thread); two cameras may load at the same time. The motion-detect
// library's handle and entry are process-wide and taken under a lock: the first camera to
// need the library loads it.
//
// Log lines (PostErrorLog, wParam 0), texts exact:
//   "  Camera driver failed to load, rc= %u  " (+ " Camera driver was not found  " for 126)
//   "  Camera MD driver failed to load, rc= %u  " (+ "  nCamera MD driver was not found  ")
//   "  Camera MD driver's mddrv_Process is not exported, rc= %u  "
// A load failure is followed by a second line with the system's own text ("  dlopen: ...  "),
// which names the missing file or symbol.
#pragma once

#include "camera/camdrv.h"
#include "platform/library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {
struct TemplateRecord;
}

namespace camera {

inline constexpr uint32_t kLoadDriver = 0;
inline constexpr uint32_t kUnloadDriver = 1;

inline constexpr const char *kCamerasFolder = "cameras";

// The loader's part of a camera record.
struct DriverBinding {
    platform::Library library; // not loaded: no driver
    CamdrvDriverOps ops{};     // zero while no driver is loaded
    uint32_t streamKind = 0;   // from QueryFormat at load time; 0 while not loaded
    uint32_t pictureFormat = 0;
    std::vector<CamdrvTemplateItem> items; // the template as drivers see it, built at load

    bool loaded() const { return library.loaded(); }
};

// code 0: loads the camera's driver unless one is loaded (then 0 at once); code 1: unloads
// it; any other code: 0, nothing done. record: the camera's template.
//
// Load results: 0; the item lookup's code when "Camera driver" is missing (2) or there is no
// record (5); 0 with nothing loaded when the value is empty or starts with a blank or a
// control character; the library's code (126 missing, 193 not a library, 1 when the system
// gave none) with a log line; 87 without a camdrv_GetVectors export, without a QueryFormat
// slot, or for a stream kind other than 1, 2, 4, 5; the driver's code when GetVectors or
// QueryFormat fails or faults (the exception code). Every failure so far leaves the driver
// unloaded and the table zero. Motion-detect failures (the system's code, or 120 without
// mddrv_Process, each with a log line) leave the camera driver loaded with its table filled:
// the caller closes the camera. A missing camdrv_SetVectors is no failure; a fault inside it
// is swallowed.
//
// Unload results: 0, or 6 when the system refused to unload (the handle is cleared anyway).
// The table, the stream kind and the picture format are zero afterwards.
uint32_t LoadDriver(uint32_t code, DriverBinding &driver, config::TemplateRecord *record);

// The template's items as drivers see them: names cut to 40 and values to 260 UTF-16 units
// (never half a surrogate pair), zero-filled.
std::vector<CamdrvTemplateItem> driverItems(const config::TemplateRecord &record);

// A "Camera driver" / "Camera MD driver" value cut after its first ".dll" (any case), as the
// loader uses it.
std::string cutAfterDll(std::string_view name);

// The process's motion-detect entry (null until a camera loaded the library).
CamdrvMdProcess motionDetectEntry();
// Tests: forget the motion-detect library (it stays mapped) so the next camera loads it.
void forgetMotionDetectForTests();

// ---- What the host reads back from a driver --------------------------------------------

bool validStreamKind(uint32_t kind);

// The driver's message text (up to its first NUL) when the context carries the marker 0xE55E,
// a length of 1 to 1023 and an offset whose text lies inside the private area. area and
// areaSize are the host's own record of the area: a driver may have scribbled over the
// context's copies.
std::optional<std::string_view> driverMessage(const CamdrvDriverContext &context, const uint8_t *area,
                                              uint32_t areaSize);
// The driver's message, else the host's generic text.
std::string_view messageOrGeneric(const CamdrvDriverContext &context, const uint8_t *area, uint32_t areaSize,
                                  std::string_view generic);

// After a failed GetFrame: the frame size the driver needs, when the private area holds 111
// at offset 12 (the size is at offset 8); nullopt otherwise or for an area under 16 bytes.
std::optional<uint32_t> frameTooLargeNeed(const uint8_t *area, uint32_t areaSize);

// Buffer sizes for a run from the driver's format answer.
inline constexpr uint32_t kDefaultFrameBuffer = 262144;
inline constexpr uint32_t kDefaultPrivateArea = 65536;
inline constexpr uint32_t kRecordIndexExtra = 1468800;

struct RunSizes {
    uint32_t result = 0;       // 0, or 8 when a size the driver asked does not fit 32 bits
    uint32_t frameBuffer = 0;  // bytes per frame buffer
    uint32_t privateBase = 0;  // the driver context's size field
    uint32_t privateTotal = 0; // bytes to allocate (with the record-index area)
};
// frameBuffer: the size already chosen (restart size, the template's "BUFFER=", or the
// default); templateSetSize: the template fixed it, so the driver's largest frame is not
// used. A largest frame of 16384 or more gives (largest + 128) rounded up to 1 KB; a private
// size of 65536 or more is rounded up to 1 KB; recording adds the record-index area. Sizes
// are worked out in 64 bits, and one that does not fit the 32-bit fields gives 8 instead of
// wrapping round to a small buffer.
RunSizes planRunSizes(const CamdrvFormatDesc &format, uint32_t frameBuffer, bool templateSetSize, bool recordFolder);

} // namespace camera
