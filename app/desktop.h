// What the desktop windows give the application shell, without naming the toolkit: the main
// queue and the prompt of the GUI thread, the windows' creation at start-up, the main loop,
// and their end. tpwh2 gets one from ui/ (main.cpp); without one, or with --headless, the
// program runs headless on the plain EventLoop.
//
// Threads: every call on the main (GUI) thread. Order of a run: open (the opener) ->
// createWindows (InitApp, after the preferences) -> run -> exit-time clean-up -> shutdown.
#pragma once

#include "options.h"

#include "platform/main_queue.h"
#include "platform/prompt.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace app {

class Application;
class CameraWiring;
class ServiceWiring;

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual platform::MainQueue &queue() = 0;
    virtual platform::Prompt &prompt() = 0;
    // Handles the messages queued now (a camera stop that waits keeps the windows answering).
    virtual void pump() = 0;
    // InitApp's window step: the main window, the tree pane, the CamWins and the tool windows
    // (most hidden). 0, or the failure's code after its named message box.
    virtual uint32_t createWindows(Application &application, CameraWiring &cameras) = 0;
    // The main loop: messages go to application.dispatch, the first idle moment to
    // application.onIdle. Returns the loop's code.
    virtual int run(Application &application) = 0;
    // The services of the run (snapshots, macros) once they are wired; null before the windows
    // go.
    virtual void attachServices(ServiceWiring *services) { (void)services; }
    // After the exit-time clean-up (workers stopped): keeps the layout, detaches the video
    // sinks and destroys the windows.
    virtual void shutdown() = 0;
};

// Opens the display for a run. Null, with one line saying why in *why, when there is none.
using DesktopOpener =
    std::function<std::unique_ptr<Desktop>(int &argc, char **argv, const Options &options, std::string *why)>;

} // namespace app
