// The demo: four simulated cameras on loopback with their own data folder, group and run
// record, so that one command shows live cameras without touching the user's own setup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {
class CamSim;
class RtspSim;
} // namespace camsim

namespace app {

// Points this process at the demo's own folders: data, run record and runtime folder all live
// under "<data home>/Tallpines/Wardhouse2_RAVO-demo". Call before anything reads the XDG
// folders (it sets XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for this process).
void useDemoFolders();

class Demo {
public:
    Demo();
    ~Demo(); // stops the cameras
    Demo(const Demo &) = delete;
    Demo &operator=(const Demo &) = delete;

    // Starts the simulated cameras: a multipart stream with Content-Length, one without, one
    // behind Digest authorization, one in single-picture mode, and an H.264 camera over RTSP
    // with a sub-stream. 0 or the first failure.
    uint32_t start();
    // Writes a template per camera, the group "Demo" and open_groups.txt into the data folder,
    // and installs the driver (driverPath) in its cameras folder, with the RTSP driver built
    // beside it (../rtspfeed/rtspfeed.so from its folder) when there is one. Each camera has a "Record
    // folder" below the group's "Record base path" (<data folder>/recordings) holding about
    // three days of generated recordings up to an hour ago. 0 or the first failure.
    uint32_t writeFiles(const std::string &dataFolder, const std::string &driverPath) const;
    void stop();

    std::vector<uint16_t> ports() const;

private:
    std::vector<std::unique_ptr<camsim::CamSim>> m_cameras;
    std::unique_ptr<camsim::RtspSim> m_rtsp;
};

// The jpgfeed driver built next to this program (../drivers/jpgfeed/jpgfeed.so from the
// program's own folder), or empty.
std::string builtDriverPath();

} // namespace app
