// The program's GET and POST to a camera named by its number (its CamWin), and the alarm
// clear (message 0x91F9 to a CamWin).
//
// The camera's template gives the target: "Camera IP addr" (capacity 100 bytes), "Port" (16),
// "Authentication" (16), "User name" (100) and "Password" (100), each with room for its
// terminating NUL. The requests themselves are net/camera_request.h.
//
// Results besides those of net/camera_request.h: 87 for a camera number outside 1 to 25 or a
// camera without a template; 2 for a key missing from the template; 111 for a value too long
// for its capacity. A request asks to stop (result 1 at its next challenge) while the camera
// is being closed or the program is shutting down.
//
// Threads: any thread. The camera records and templates are read without locks, as the
// camera threads read them: the main thread changes them only while no camera runs on them.
#pragma once

#include "camera/camdrv.h"
#include "net/camera_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {
struct TemplateRecord;
}

namespace services {

// The value of the first item named `name` (A-Z ignoring case) of the template, trimmed,
// never changing the record: 0, 2 when there is no such item, 5 without a record.
uint32_t readTemplateItem(const config::TemplateRecord *record, std::string_view name, std::string *value);

// The five keys of a camera template, each within its capacity.
uint32_t cameraTargetOf(const config::TemplateRecord *record, net::CameraTarget *target);

// GET and POST to camera 1..25 (net::cameraGet, net::cameraPost).
uint32_t CameraGet(uint32_t camera, const char *path, char *out, uint32_t *outLength);
uint32_t CameraPost(uint32_t camera, const char *path, const char *body, uint32_t bodyLength);

inline constexpr const char *kAlarmClearPath = "/api/alarmstsapi.html?misc_4=0&clear&ok=dummy.html";
inline constexpr size_t kMaxAlarmPath = 1000;

// Message 0x91F9 to window `window` (main thread). wParam 1 starts a thread that sends the
// alarm-clear GET (no output) to the camera whose CamWin that window is; other values do
// nothing. Returns nullopt when the window is no camera's CamWin (default processing), 0 when
// handled, or the system's error when the thread could not start. The thread's exit code is
// the request's result; nobody waits for it.
std::optional<uint32_t> handleAlarmNotice(CamdrvWindow window, uintptr_t wParam);

} // namespace services
