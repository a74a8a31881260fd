/*
 * Turns a camera number into its record and template, reads the five connection keys from that
 * template into a target, and hands GET and POST to the net layer. Each request also gets a stop
 * question tied to the camera's close flag and to program exit. The alarm notice finds the camera
 * whose CamWin owns the window and, for wParam 1, sends the alarm-clear GET on a service thread.
 */
#include "camera_requests.h"

#include "service_threads.h"

#include "camera/camera_record.h"
#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/process_state.h"
#include "platform/rc.h"

namespace services {

namespace {

struct Key {
    const char *name;
    size_t capacity; // bytes, the terminating NUL included
};
constexpr Key kAddress{"Camera IP addr", 100};
constexpr Key kPort{"Port", 16};
constexpr Key kAuthentication{"Authentication", 16};
constexpr Key kUser{"User name", 100};
constexpr Key kPassword{"Password", 100};

uint32_t readKey(const config::TemplateRecord *record, const Key &key, std::string *out)
{
    if (const uint32_t r = readTemplateItem(record, key.name, out))
        return r;
    // The length plus its NUL must fit: a 15-character port needs 16 bytes and passes capacity 16,
    // while 16 characters need 17 and give BufferOverflow.
    return out->size() + 1 > key.capacity ? rc::BufferOverflow : 0;
}

// The camera's target and its stop question, or 87 for a number that names no camera.
uint32_t targetOfCamera(uint32_t camera, net::CameraTarget *target, net::CameraRequestOptions *options)
{
    camera::CameraRecord *record = camera::cameraRecords().record(camera);
    if (!record || !record->templateRecord)
        return rc::InvalidParameter;
    if (const uint32_t r = cameraTargetOf(record->templateRecord, target))
        return r;
    // The lambda keeps the record pointer and reads the close flag each time the request asks, so
    // a close that starts mid-request is still seen.
    options->stopRequested = [record] { return record->closeFlag.load() != 0 || platform::exiting(); };
    return 0;
}

} // namespace

uint32_t readTemplateItem(const config::TemplateRecord *record, std::string_view name, std::string *value)
{
    if (!record)
        return rc::AccessDenied;
    for (const config::TemplateItem &item : record->items) {
        // Items with empty names are skipped, and the first match wins, so a later duplicate name
        // is never read.
        if (!item.name.empty() && config::equalsIgnoringCase(item.name, name)) {
            *value = std::string(config::trimBlanks(item.value));
            return 0;
        }
    }
    return rc::FileNotFound;
}

uint32_t cameraTargetOf(const config::TemplateRecord *record, net::CameraTarget *target)
{
    // Keys are read in this order and the loop stops at the first missing or too-long one, leaving
    // the fields before it already filled.
    for (const auto &[key, out] : {std::pair{&kAddress, &target->address}, std::pair{&kPort, &target->port},
                                   std::pair{&kAuthentication, &target->authentication},
                                   std::pair{&kUser, &target->user}, std::pair{&kPassword, &target->password}}) {
        if (const uint32_t r = readKey(record, *key, out))
            return r;
    }
    return 0;
}

uint32_t CameraGet(uint32_t camera, const char *path, char *out, uint32_t *outLength)
{
    if (!path)
        return rc::InvalidParameter;
    net::CameraRequestOptions options;
    options.startTick = platform::tickMs();
    net::CameraTarget target;
    if (const uint32_t r = targetOfCamera(camera, &target, &options))
        return r;
    return net::cameraGet(target, path, out, outLength, options);
}

uint32_t CameraPost(uint32_t camera, const char *path, const char *body, uint32_t bodyLength)
{
    if (!path)
        return rc::InvalidParameter;
    net::CameraRequestOptions options;
    options.startTick = platform::tickMs();
    net::CameraTarget target;
    if (const uint32_t r = targetOfCamera(camera, &target, &options))
        return r;
    return net::cameraPost(target, path, body, bodyLength, options);
}

std::optional<uint32_t> handleAlarmNotice(CamdrvWindow window, uintptr_t wParam)
{
    // Every camera record is searched, the 25th included.
    uint32_t camera = 0;
    // The loop stops at the first match; camera stays 0 only when no record's CamWin is this
    // window, since numbers start at 1.
    for (uint32_t k = 1; k <= camera::kCameraCount && camera == 0; ++k) {
        const camera::CameraRecord *record = camera::cameraRecords().record(k);
        if (record && record->camWinWindow() == window)
            camera = k;
    }
    if (camera == 0)
        return std::nullopt;
    // The window is a CamWin, so the message counts as handled even though no request is sent.
    if (wParam != 1)
        return 0;
    // The request record: the camera and its path, owned by the thread.
    std::string path(kAlarmClearPath);
    uint32_t result = 0;
    // The thread owns the moved path; nothing joins it, and result receives the system's error
    // only when the start fails.
    const auto thread = startServiceThread(
        [camera, path = std::move(path)]() { return CameraGet(camera, path.c_str(), nullptr, nullptr); }, "wh2-alarm",
        &result);
    return thread ? 0 : result;
}

} // namespace services
