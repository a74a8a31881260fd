// The desktop's entry for the program shell (no Qt in this header: app/main.cpp includes it).
#pragma once

#include "app/desktop.h"

#include <memory>
#include <string>

namespace ui {

// Opens the display: the application object on the platform Qt chooses, and the desktop over
// it. Null, with one line in *why, when there is no display to open (no DISPLAY or
// WAYLAND_DISPLAY, or the X server does not take a connection).
std::unique_ptr<app::Desktop> openDesktop(int &argc, char **argv, const app::Options &options, std::string *why);

// Whether a display can be opened, without opening it: QT_QPA_PLATFORM names a platform, or
// the X server of DISPLAY takes a connection, or WAYLAND_DISPLAY's socket exists. false with
// the reason in *why.
bool displayAvailable(std::string *why);

} // namespace ui
