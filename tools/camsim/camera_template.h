// The template of a camera that reads a simulator through the jpgfeed driver, as the demo, the
// runtime tests and the benchmarks write it: every item in the order the template editor
// keeps, the simulator's address, port and credentials, and the stream form its mode needs
// (single picture: "TREND=201" with the picture path as startup command; form 301:
// "TREND=301", with ",VIDEO=MPEG4" for MPEG-4 video).
#pragma once

#include "tools/camsim/camsim.h"

#include <string>
#include <utility>
#include <vector>

namespace camsim {

struct TemplateSettings {
    std::string name;           // "Camera name"
    std::string driver;         // "Camera driver": a path or a library name
    std::string authentication; // "", "basic", "digest" or "best"
    std::string fps = "15";
    std::string extraSpecial; // added to the "Special" value, after a comma
    std::string autoRestart;  // "Auto-restart camera", left out when empty
};

using TemplateItems = std::vector<std::pair<std::string, std::string>>;

TemplateItems jpgfeedTemplate(const CamSim &sim, const TemplateSettings &settings);

// The items as template file text ("i:" name, "v:" value lines).
std::string templateText(const TemplateItems &items);

} // namespace camsim
