/*
 * Builds the item list of a camera template that reads the simulator through the jpgfeed driver,
 * then renders such a list as template text. jpgfeedTemplate takes the address, port, mode, video
 * form and credentials from the CamSim's options and the names and values from the caller's
 * settings. templateText then writes each pair, in list order, as an "i:" line followed by a "v:"
 * line.
 */
#include "tools/camsim/camera_template.h"

namespace camsim {

TemplateItems jpgfeedTemplate(const CamSim &sim, const TemplateSettings &settings)
{
    const Options &o = sim.options();
    std::string special;
    std::string startup = "/video.cgi";
    // Single-picture mode fetches /image.jpg at start-up, and form 301 keeps /video.cgi and only
    // sets Special. Any other mode leaves Special empty.
    if (o.mode == Mode::SinglePicture) {
        special = "TREND=201";
        startup = "/image.jpg";
    } else if (o.mode == Mode::Form301) {
        special = o.video == Video::Mpeg4 ? "TREND=301,VIDEO=MPEG4" : "TREND=301";
    }
    // The comma goes in only when Special already holds something: "TREND=301" plus "X=1" gives
    // "TREND=301,X=1", while an empty Special takes "X=1" as it is.
    if (!settings.extraSpecial.empty())
        special += (special.empty() ? "" : ",") + settings.extraSpecial;
    // Without authentication the user and password items are still written, only empty, so every
    // item keeps its place in the list.
    const bool credentials = o.auth != Auth::None;
    TemplateItems items = {
        {"Camera name", settings.name},
        {"Camera driver", settings.driver},
        {"Camera IP addr", o.address},
        {"Port", std::to_string(sim.port())},
        {"Authentication", settings.authentication},
        {"User name", credentials ? o.user : ""},
        {"Password", credentials ? o.password : ""},
        {"setup command", ""},
        {"startup command", startup},
        {"getframe command", "/image.jpg"},
        {"shutdown command", ""},
        {"FPS", settings.fps},
        {"Record folder", ""},
        {"Record parameters", ""},
        {"Special", special},
    };
    // The auto-restart item is the only optional one, and it always comes last.
    if (!settings.autoRestart.empty())
        items.emplace_back("Auto-restart camera", settings.autoRestart);
    return items;
}

std::string templateText(const TemplateItems &items)
{
    std::string text;
    for (const auto &[name, value] : items)
        text += "i:" + name + "\nv:" + value + "\n";
    return text;
}

} // namespace camsim
