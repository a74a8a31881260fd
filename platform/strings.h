// Small text helpers shared by the modules that compose messages.
#pragma once

#include <string>

namespace platform {

// printf-style formatting into a string of whatever length the text needs.
std::string formatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
