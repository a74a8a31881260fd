// Headless status: one line per running camera, printed every second by `tpwh2 --status`
// (and by default when standard output is a terminal).
#pragma once

#include <cstdint>
#include <string>

namespace app {

// "CW  3  <Front><Gate>  Stream     frames 1520  10.0 fps  1.23 Mbps  last 41230 B  rc 0\n" for
// each camera with a status; empty when none runs. A result other than 0 is followed by its
// meaning: "rc 10061 connection refused".
std::string cameraStatusLines();

// A few words for a result code from the program's one code list ("connection refused" for
// 10061); "HTTP status" for another number a camera may answer with (100 to 599); "" for 0
// and for a number without a meaning.
std::string resultMeaning(uint32_t code);

} // namespace app
