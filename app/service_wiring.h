// The services of a run, wired to the cameras and the main thread: snapshots (the frame
// handler's hand-over, message 0x913E), the alarm clear (0x91F9 to a CamWin), the schedule
// lists and macros, and the housekeeping tick (timer 8000) that keeps the session awake,
// fires the schedules and starts the daily expunge job. The same with windows and headless.
#pragma once

namespace app {

class ServiceWiring;

} // namespace app
