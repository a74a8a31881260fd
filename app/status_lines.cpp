/*
 * Builds the headless status text: every CamWin slot from 1 to kCameraCount that has a record and
 * a non-zero status gets one line from its atomic counters, and resultMeaning appends words for a
 * non-zero last result.
 */
#include "status_lines.h"

#include "camera/camera_record.h"
#include "platform/rc.h"
#include "platform/strings.h"

namespace app {

std::string resultMeaning(uint32_t code)
{
    if (code == 0)
        return {};
    const std::string text = rc::describe(code);
    // rc::describe answers "unknown result" for codes it lacks; only then is the HTTP range tried,
    // so a listed code between 100 and 599 keeps its own words.
    if (text != "unknown result")
        return text;
    // A camera's HTTP answer passes through as its status number.
    if (code >= 100 && code <= 599)
        return "HTTP status";
    return {};
}

std::string cameraStatusLines()
{
    std::string lines;
    camera::CameraRecords &records = camera::cameraRecords();
    for (uint32_t camWin = 1; camWin <= camera::kCameraCount; ++camWin) {
        camera::CameraRecord *r = records.record(camWin);
        if (!r)
            continue;
        const uint32_t status = r->status.load();
        if (status == 0)
            continue;
        const std::string group = r->groupName.empty() ? "groupName?" : r->groupName;
        const std::string name = r->cameraName.empty() ? "camName?" : r->cameraName;
        const uint32_t result = r->lastResult.load();
        const std::string meaning = resultMeaning(result);
        // The bit rate is divided by 1e6, so 1230000 prints as 1.23 Mbps. The space before the
        // meaning is added only when there is one.
        lines += platform::formatText(
            "CW %2u  <%s><%s>  %-9s  frames %llu  %.1f fps  %.2f Mbps  last %u B  rc %u%s%s\n", camWin, group.c_str(),
            name.c_str(), camera::statusWord(status), static_cast<unsigned long long>(r->stats.framesReceived.load()),
            r->stats.displayFrameRate.load(), r->stats.bitRate.load() / 1e6, r->stats.lastPayload.load(), result,
            meaning.empty() ? "" : " ", meaning.c_str());
    }
    return lines;
}

} // namespace app
