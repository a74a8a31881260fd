// Headless status: one line per running camera, printed every second by `tpwh2 --status`
// (and by default when standard output is a terminal).
#pragma once

#include <string>

namespace app {

// "CW  3  <Front><Gate>  stream  frames 1520  10.0 fps  1.23 Mbps  last 41230 B  rc 0\n" for
// each camera with a status; empty when none runs.
std::string cameraStatusLines();

} // namespace app
