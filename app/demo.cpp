/*
 * Runs simulated cameras on loopback (four JPEG streams from CamSim and one H.264 RTSP camera) and
 * writes a complete data folder that points at them. That folder holds the templates, the group
 * "Demo", generated recordings, a macros folder, the open-groups list and copies of the drivers.
 * Demo::start must succeed before writeFiles, because the templates are built from the running
 * simulators and their ports. The kCameras table, demoOptions' index cases and the CamWin numbers
 * all follow the same order, with the RTSP camera last. useDemoFolders redirects the XDG variables
 * so all of this stays apart from the user's own folders.
 */
#include "demo.h"

#include "config/groups.h"
#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "recordings/record_folder.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"
#include "tools/camsim/rtsp_server.h"
#include "tools/recgen/recgen.h"

#include <utility>

#include <cstdlib>
#include <unistd.h>

namespace app {

namespace {

// Per camera: the template file name, the name shown, the authentication setting for the template,
// and the record folder name.
struct DemoCamera {
    const char *file;
    const char *name;
    const char *authentication;
    const char *recordFolder; // below the group's record base path
};

// One entry per simulated camera, in CamWin order.
const DemoCamera kCameras[] = {
    {"demo_gate.txt", "Gate", "", "gate"},
    {"demo_yard.txt", "Yard", "", "yard"},
    {"demo_door.txt", "Door - Digest", "digest", "door"},
    {"demo_lobby.txt", "Lobby - single picture", "", "lobby"},
};

// The H.264 camera over RTSP, after the others: a main stream and a sub-stream.
const DemoCamera kRtspCamera = {"demo_street.txt", "Street - H.264", "", "street"};

// The main stream is 640x360 and the sub-stream 320x180, both at 15 frames per second. A GOP of 15
// puts one key frame in every second of video.
camsim::RtspOptions rtspOptions()
{
    camsim::RtspOptions o;
    o.width = 640;
    o.height = 360;
    o.subStream = true;
    o.subWidth = 320;
    o.subHeight = 180;
    o.fps = 15;
    o.gop = 15;
    return o;
}

// The RTSP driver built beside the JPEG one (../rtspfeed/rtspfeed.so from jpgfeed's folder), or "".
std::string builtRtspDriverPath(const std::string &jpgfeedPath)
{
    // Trace for "/x/drivers/jpgfeed/jpgfeed.so": slash is the last '/', parent is the '/' before
    // "jpgfeed", and the result is "/x/drivers/rtspfeed/rtspfeed.so". With fewer than two slashes,
    // or a path whose only slash is at position 0, the result is empty.
    const size_t slash = jpgfeedPath.find_last_of('/');
    const size_t parent =
        slash == std::string::npos || slash == 0 ? std::string::npos : jpgfeedPath.find_last_of('/', slash - 1);
    if (parent == std::string::npos)
        return {};
    const std::string path = jpgfeedPath.substr(0, parent) + "/rtspfeed/rtspfeed.so";
    // The path is returned only when this process can read the file.
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// The index follows kCameras: 0 is a plain stream, 1 omits Content-Length, 2 asks for Digest, and
// 3 serves single pictures. All of them are 640x480 at 10 fps with quality 75.
camsim::Options demoOptions(size_t index)
{
    camsim::Options o;
    o.width = 640;
    o.height = 480;
    o.fps = 10;
    o.quality = 75;
    switch (index) {
    case 1:
        o.contentLength = false;
        break;
    case 2:
        o.auth = camsim::Auth::Digest;
        o.user = "demo";
        o.password = "demo";
        break;
    case 3:
        o.mode = camsim::Mode::SinglePicture;
        break;
    default:
        break;
    }
    return o;
}

} // namespace

namespace {

// Recordings as a recorder would have left them: kDemoRecordings per camera, one every
// kDemoRecordingHours hours back from at least an hour ago (about three days), each with a few
// motion-detect and input events, so the tree lists them and the recording views show them.
constexpr const char *kDemoRecordBase = "recordings";
constexpr uint32_t kDemoRecordings = 15;
constexpr uint32_t kDemoRecordingHours = 5;

uint32_t writeDemoRecordings(const std::string &recordFolder, const std::string &cameraName, size_t camera)
{
    // The values are in file-time units, so an hour is 3600 seconds times the units per second.
    constexpr uint64_t kHour = 3600ULL * platform::kFileTimePerSecond;
    constexpr uint64_t kStep = kDemoRecordingHours * kHour;
    // On a fixed grid of whole hours: a later start writes the same files again and adds one
    // only when the grid moves on, as a recorder would.
    const uint64_t newest = (platform::fileTimeNow() - kHour) / kStep * kStep;
    for (uint32_t k = 0; k < kDemoRecordings; ++k) {
        platform::CalendarTime start;
        // A failed conversion stops the loop, and recordings already written stay.
        if (!platform::fileTimeToCalendar(newest - k * kStep, start))
            return rc::InvalidParameter;
        recgen::Recording r;
        r.year = start.year;
        r.month = start.month;
        r.day = start.day;
        r.hour = start.hour;
        r.minute = 0;
        r.second = 0;
        r.cameraName = cameraName;
        r.cameraIp = "127.0.0.1";
        r.spanSeconds = 1800;
        // At 10 frames per second, 1800 s gives 18000 frames. Event frame numbers below use the
        // same rate (time * 10).
        r.videoFrames = r.spanSeconds * 10;
        r.eventLines.push_back(recgen::eventLine(r, 0, "BEG,EVENT", 0) + " local(log started)");
        // Each recording gets (k + camera) % 3 + 1 motion events. For example, k = 4 and camera =
        // 1 give three events, at 60, 360 and 660 s, in areas 1, 2 and 3. Each ends 20 s later at
        // 20%, 50% and 80%.
        for (uint32_t j = 0; j <= (k + camera) % 3; ++j) {
            const std::string area = std::to_string((k + j) % 4 + 1);
            const uint32_t at = 60 + j * 300;
            r.eventLines.push_back(recgen::eventLine(r, at, "BEG,MD:" + area, at * 10));
            r.eventLines.push_back(recgen::eventLine(
                r, at + 20, "END,MD:" + area + ",{" + std::to_string(20 + 30 * j) + "%}", (at + 20) * 10));
        }
        // Every odd recording also gets one input toggle at 1000 s.
        if (k % 2 == 1)
            r.eventLines.push_back(recgen::eventLine(r, 1000, "TGL,DI:1", 10000) + " local(door contact)");
        r.eventLines.push_back(recgen::eventLine(r, r.spanSeconds, "END,EVENT", r.videoFrames) + " local(log ended)");
        if (const uint32_t code = recgen::writeRecording(recordFolder, r); code != rc::Ok)
            return code;
    }
    return rc::Ok;
}

constexpr const char *kDemoMacrosFolder = "demo";
// Macros and a schedule list for the demo cameras (the simulator echoes them).
constexpr std::pair<const char *, const char *> kDemoMacros[] = {
    {"1pan left.txt", "# Turns the camera to the left\nGET /macro/pan?dir=left&speed=2\nend\n"},
    {"2pan right.txt", "GET /macro/pan?dir=right&speed=2\nend\n"},
    {"3preset home.txt", "POST /macro/preset?home=1\nGET /macro/status\nend\n"},
    {"sch_list.txt", "# hh:mm=macro file, or DAWN=, DAY=, DUSK=, NIGHT= at the times the preferences hold\n"
                     "07:30=3preset home.txt\n"},
};

} // namespace

// base is read from the current data home before it is overridden. Calling this a second time in
// one process would therefore nest the demo folder inside the first one.
void useDemoFolders()
{
    const std::string base =
        platform::xdgDataHome() + "/" + platform::kVendorFolder + "/" + platform::kProductName + "-demo";
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
}

std::string builtDriverPath()
{
    // readlink does not end the text with a zero, so the length it returns is used directly. One
    // byte of the buffer is kept back. An error or an empty result gives an empty path.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<size_t>(n));
    // This removes the program's own file name and keeps its folder.
    path = path.substr(0, path.find_last_of('/'));
    path += "/../drivers/jpgfeed/jpgfeed.so";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

Demo::Demo() = default;

Demo::~Demo()
{
    stop();
}

uint32_t Demo::start()
{
    // The first failing simulator's code is returned at once. Cameras started before it stay in
    // m_cameras, and stop or the destructor ends them.
    for (size_t i = 0; i < std::size(kCameras); ++i) {
        auto cam = std::make_unique<camsim::CamSim>(demoOptions(i));
        if (const uint32_t r = cam->start(); r != 0)
            return r;
        m_cameras.push_back(std::move(cam));
    }
    auto rtsp = std::make_unique<camsim::RtspSim>(rtspOptions());
    if (const uint32_t r = rtsp->start(); r != 0)
        return r;
    // m_rtsp is set only after the RTSP simulator started. writeFiles checks for it.
    m_rtsp = std::move(rtsp);
    return 0;
}

void Demo::stop()
{
    // Every simulator is stopped before its object is destroyed.
    for (auto &cam : m_cameras)
        cam->stop();
    m_cameras.clear();
    if (m_rtsp)
        m_rtsp->stop();
    m_rtsp.reset();
}

// The ports come in CamWin order, with the RTSP port last when it runs.
std::vector<uint16_t> Demo::ports() const
{
    std::vector<uint16_t> ports;
    for (const auto &cam : m_cameras)
        ports.push_back(cam->port());
    if (m_rtsp)
        ports.push_back(m_rtsp->port());
    return ports;
}

uint32_t Demo::writeFiles(const std::string &dataFolder, const std::string &driverPath) const
{
    // This needs a data folder, every JPEG simulator and the RTSP one, i.e. a start that succeeded
    // fully.
    if (dataFolder.empty() || m_cameras.size() != std::size(kCameras) || !m_rtsp)
        return rc::InvalidParameter;
    for (const char *sub : {"/templates", "/groups", "/ini", "/cameras"})
        if (const uint32_t r = platform::MakeFolder(dataFolder + sub); r != 0)
            return r;

    // An empty driverPath skips both driver copies. Each copy reads at most 64 MiB and writes the
    // file user-only and executable (0700).
    if (!driverPath.empty()) {
        std::string driver;
        if (const uint32_t r = platform::readWholeFile(driverPath, driver, 64u << 20); r != 0)
            return r;
        if (const uint32_t r = platform::writeFileAtomic(dataFolder + "/cameras/jpgfeed.so", driver, 0700); r != 0)
            return r;
        // The RTSP driver is copied only when a readable one sits beside the jpgfeed build. The
        // driver buffer is reused for it.
        if (const std::string rtspfeed = builtRtspDriverPath(driverPath); !rtspfeed.empty()) {
            if (const uint32_t r = platform::readWholeFile(rtspfeed, driver, 64u << 20); r != 0)
                return r;
            if (const uint32_t r = platform::writeFileAtomic(dataFolder + "/cameras/rtspfeed.so", driver, 0700); r != 0)
                return r;
        }
    }

    config::GroupRecord group;
    group.name = "Demo";
    group.keepDays = 0;
    group.basePath = dataFolder + "/" + kDemoRecordBase;
    std::string camWins;
    // The loop runs once more than kCameras holds. The extra index is the RTSP camera, which
    // becomes CamWin 5.
    for (size_t i = 0; i <= std::size(kCameras); ++i) {
        const bool rtsp = i == std::size(kCameras);
        const DemoCamera &c = rtsp ? kRtspCamera : kCameras[i];
        camsim::TemplateSettings settings;
        settings.name = c.name;
        settings.driver = rtsp ? "rtspfeed.dll" : "jpgfeed.dll";
        settings.authentication = c.authentication;
        settings.fps = "10";
        config::TemplateRecord t;
        // The template items come from the running simulator, so they carry its port. "Macros
        // folder" is added afterwards, and "Record folder" is replaced by the camera's relative
        // folder name.
        for (auto &[name, value] :
             rtsp ? camsim::rtspfeedTemplate(*m_rtsp, settings) : camsim::jpgfeedTemplate(*m_cameras[i], settings))
            t.items.push_back(config::TemplateItem{name, value});
        t.items.push_back(config::TemplateItem{"Macros folder", kDemoMacrosFolder});
        for (config::TemplateItem &item : t.items)
            if (item.name == "Record folder")
                item.value = c.recordFolder;
        if (const uint32_t r = config::saveTemplate(c.file, t); r != 0)
            return r;
        // The recordings go where the template's relative record folder resolves against the
        // group's base path.
        const std::string recordFolder = recordings::resolveRecordFolder(c.recordFolder, group.basePath);
        if (const uint32_t r = writeDemoRecordings(recordFolder, c.name, i); r != 0)
            return r;
        config::GroupCamera camera;
        camera.templateFile = c.file;
        camera.camWin = static_cast<uint32_t>(i + 1);
        group.cameras.push_back(camera);
        // After the loop, camWins reads "1,2,3,4,5".
        camWins += (i ? "," : "") + std::to_string(i + 1);
    }
    // The CamWins' "Exec. macro" menu: a few macros the simulated cameras answer.
    const std::string macros = dataFolder + "/macros/" + kDemoMacrosFolder;
    if (const uint32_t r = platform::MakeFolder(dataFolder + "/macros"); r != 0)
        return r;
    if (const uint32_t r = platform::MakeFolder(macros); r != 0)
        return r;
    // Macro files are written 0600, not executable like the drivers. The first failed write ends
    // writeFiles.
    for (const auto &[file, text] : kDemoMacros)
        if (const uint32_t r = platform::writeFileAtomic(macros + "/" + file, text, 0600); r != 0)
            return r;
    if (const uint32_t r = config::writeGroupFile(dataFolder + "/groups/demo.txt", group, 0); r != 0)
        return r;
    // With five cameras the text is "*cw=5:1,2,3,4,5" followed by "demo.txt" on the next line.
    const std::string openGroups = "*cw=" + std::to_string(group.cameras.size()) + ":" + camWins + "\ndemo.txt\n";
    return config::writeSettingsFile(dataFolder + "/ini/open_groups.txt", openGroups);
}

} // namespace app
